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
  throw EInstallationSecretsError("Installation secrets file \"" + path + "\": " + problem);
}

// The file's content, nullopt when there is no file. The checks run on the
// opened descriptor, so the file that is checked is the file that is read.
std::optional<std::string> ReadSecretsFile(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open; it is
  // refused below as not a regular file.
  TFileHandle f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.Get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    RaiseFileProblem(path, std::string("cannot be opened (") + std::strerror(err) + ")");
  }
  struct stat st;
  if (fstat(f.Get(), &st) != 0)
    RaiseFileProblem(path, std::string("cannot be examined (") + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) RaiseFileProblem(path, "is not a regular file");
  if (st.st_uid != geteuid())
    RaiseFileProblem(path, "is owned by user " + std::to_string(st.st_uid) +
                               ", not by the user running this program (" +
                               std::to_string(geteuid()) + ")");
  if ((st.st_mode & 077) != 0)
    RaiseFileProblem(path, "must not be readable or writable by group or others (chmod 600)");
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(f.Get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileProblem(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    text.append(buf, static_cast<size_t>(n));
  }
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
  std::string_view body(*text);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a UTF-8 byte-order mark
  const TMemIniFile ini(SplitLines(body));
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
    throw EInstallationSecretsError("The installation secret \"" + std::string(name) +
                                    "\" is not set: add it to the [" + kSection +
                                    "] section of \"" + FilePath() + "\"");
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
