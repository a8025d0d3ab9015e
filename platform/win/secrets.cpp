#include "platform/win/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/env.h"
#include "platform/fileutils.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr const char* kDefaultSecretsFile = "/etc/korvex/secrets.ini";

struct Overrides {
  std::mutex lock;
  std::map<std::string, std::optional<std::string>> values;  // upper-cased name -> value
};

Overrides& TheOverrides() {
  static Overrides o;
  return o;
}

[[noreturn]] void RaiseFileProblem(const std::string& path, const std::string& problem) {
  throw EInstallationSecretsError("No se puede usar el archivo de claves de la instalación \"" + path + "\" (" +
                                  problem + ")");
}

// The file's content, nullopt when there is no file.
std::optional<std::string> ReadSecretsFile(const std::string& path) {
  std::string problem;
  bool missing = false;
  auto text = ReadPrivateFile(path, problem, &missing);
  if (!text && !missing) RaiseFileProblem(path, problem);
  return text;
}

}  // namespace

std::string TInstallationSecrets::FilePath() {
  const auto v = Env::Current().GetVariable("KV_SECRETS");
  return v && !v->empty() ? *v : std::string(kDefaultSecretsFile);
}

std::optional<std::string> TInstallationSecrets::Read(std::string_view name) {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> guard(o.lock);
    auto it = o.values.find(UpperCase(name));
    if (it != o.values.end()) return it->second;
  }
  const std::string path = FilePath();
  const auto text = ReadSecretsFile(path);
  if (!text) return std::nullopt;
  const TMemIniFile ini(SplitLines(*text));
  if (!ini.ValueExists(kSection, name)) return std::nullopt;
  return ini.ReadString(kSection, name);
}

std::string TInstallationSecrets::ReadString(std::string_view name, std::string_view def) {
  auto v = Read(name);
  return v ? std::move(*v) : std::string(def);
}

std::string TInstallationSecrets::ReadRequired(std::string_view name) {
  auto v = Read(name);
  if (!v || v->empty())
    throw EInstallationSecretsError("Falta la clave de la instalación \"" + std::string(name) +
                                    "\": agréguela a la sección [" + kSection + "] de \"" + FilePath() +
                                    "\".");
  return std::move(*v);
}

void TInstallationSecrets::SetOverride(std::string_view name, std::optional<std::string> value) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> guard(o.lock);
  o.values[UpperCase(name)] = std::move(value);
}

void TInstallationSecrets::ClearOverrides() {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> guard(o.lock);
  o.values.clear();
}

}  // namespace kv
