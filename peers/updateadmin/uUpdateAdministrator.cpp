#include "peers/updateadmin/uUpdateAdministrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "logon/uLogueo.h"
#include "platform/com/ComObj.h"
#include "platform/env.h"
#include "platform/fileutils.h"
#include "platform/inifile.h"
#include "platform/text.h"
#include "platform/win/shellapi.h"

namespace kv::peers {

namespace {

constexpr const char* kSection = "UpdateAdministrator";

struct TSettings {
  std::string ProgramsPath;
  std::string RecordFile;
};

std::string SettingsPath() {
  return Env::Current().GetVariable("KV_UPDATEADMIN_SETTINGS").value_or("/etc/korvex/kvupdateadmin.ini");
}

TSettings LoadSettings() {
  const std::string path = SettingsPath();
  bool missing = false;
  const auto file = ReadRegularFile(path, &missing);
  if (!file)
    throw Exception(missing ? "No existe el archivo de configuración del administrador de actualizaciones " + path
                            : "El archivo de configuración del administrador de actualizaciones " + path +
                                  " no es un archivo común");
  std::string text = file->Bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const TMemIniFile ini(SplitLines(text));
  TSettings s;
  s.ProgramsPath = Trim(ini.ReadString(kSection, "ProgramsPath"));
  s.RecordFile = Trim(ini.ReadString(kSection, "RecordFile"));
  if (s.ProgramsPath.empty())
    throw Exception("Falta ProgramsPath en [UpdateAdministrator] de " + path);
  return s;
}

std::string Escaped(const std::string& field) {
  std::string out;
  for (unsigned char ch : field) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (ch < 0x20 || ch == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", ch);
          out += hex;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out;
}

// Appends one line to the record file: a regular file, never reached through
// a symbolic link, opened without blocking.
void Record(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd < 0) throw Exception("No se pudo abrir el registro del administrador de actualizaciones " + path);
  TFileHandle handle(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw Exception("El registro del administrador de actualizaciones " + path + " no es un archivo común");
  const std::string bytes = line + "\n";
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw Exception("No se pudo escribir el registro del administrador de actualizaciones " + path);
}

std::vector<std::string> ArgumentsOf(const Variant& v) {
  const Variant value = v.Deref();
  if (!VarIsArray(value)) return TAbstractLogueo::SplitParameters(value.AsString());
  std::vector<std::string> args;
  for (int32_t i = VarArrayLowBound(value, 1); i <= VarArrayHighBound(value, 1); ++i)
    args.push_back(VarArrayGet(value, {i}).AsString());
  return args;
}

class TUpdateAdministrator : public TDispatchObject {
 public:
  TUpdateAdministrator() {
    AddMember("ActualizarEjecutable", DISPATCH_METHOD, [](std::span<Variant> a) {
      if (a.size() != 4) throw Exception("ActualizarEjecutable espera 4 argumentos");
      const std::string name = a[0].AsString();
      const std::vector<std::string> args = ArgumentsOf(a[1]);
      const bool flag = a[2].AsBoolean();
      const std::string installation = a[3].AsString();
      const TSettings s = LoadSettings();
      if (!s.RecordFile.empty()) {
        std::string line = "ActualizarEjecutable\t" + Escaped(name) + "\t" + (flag ? "1" : "0") + "\t" +
                           Escaped(installation);
        for (const std::string& arg : args) line += "\t" + Escaped(arg);
        Record(s.RecordFile, line);
      }
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw Exception("Nombre de programa no válido: \"" + name + "\"");
      const int result = ShellExecute("open", IncludeTrailingPathDelimiter(s.ProgramsPath) + name, args,
                                      s.ProgramsPath, SW_SHOW);
      if (result <= 32)
        throw Exception("No se pudo iniciar " + name + ": " + TAbstractLogueo::StartResultText(result));
      return Variant(true);
    });
  }

 protected:
  std::string SourceName() const override { return ProgID_UpdateAdministrator; }
};

}  // namespace

void RegisterUpdateAdministrator() {
  TComClassRegistry::RegisterClass({ProgID_UpdateAdministrator, CLASS_UpdateAdministrator,
                                    [] { return std::make_shared<TUpdateAdministrator>(); }});
}

void UnregisterUpdateAdministrator() { TComClassRegistry::UnregisterClass(CLASS_UpdateAdministrator); }

}  // namespace kv::peers
