#include "log/uKvPaths.h"

#include <mutex>

#include "platform/env.h"
#include "platform/fileutils.h"
#include "platform/text.h"
#include "platform/win/registry.h"

namespace kv {

namespace {

std::mutex gCacheLock;
std::string gCommonAppData;  // guarded by gCacheLock

// Expands the first %name% token of `text`: every occurrence of that token
// (letter case ignored) becomes the variable's value, empty when unset.
std::string ExpandFirstVariable(const std::string& text) {
  const size_t open = text.find('%');
  if (open == std::string::npos) return text;
  const size_t close = text.find('%', open + 1);
  if (close == std::string::npos) return text;
  const std::string name = text.substr(open + 1, close - open - 1);
  const std::string value = Env::Current().GetVariable(name).value_or("");
  return StringReplace(text, "%" + name + "%", value, true);
}

// A name that becomes one folder of a path: a "/" in it would be taken for
// the delimiter and "." or ".." would leave the folder, so they become "-".
std::string FolderName(const std::string& name) {
  if (name == "." || name == "..") return std::string(name.size(), '-');
  std::string out = name;
  for (char& c : out)
    if (c == '/') c = '-';
  return out;
}

}  // namespace

std::string TKvPaths::ReadShellFolder(const char* root, const char* valueName) {
  const auto raw = TRegistryStore::ReadString(root, kUserShellFoldersKey, valueName);
  if (!raw) return {};
  std::string folder = ExpandFirstVariable(*raw);
  if (!folder.empty()) folder = IncludeTrailingPathDelimiter(folder);
  return folder;
}

std::string TKvPaths::CommonAppDataFolder() {
  {
    std::lock_guard<std::mutex> guard(gCacheLock);
    if (!gCommonAppData.empty()) return gCommonAppData;
  }
  std::string folder = ReadShellFolder(HKEY_LOCAL_MACHINE, "Common AppData");
  if (!folder.empty()) {
    std::lock_guard<std::mutex> guard(gCacheLock);
    gCommonAppData = folder;
  }
  return folder;
}

void TKvPaths::ClearCache() {
  std::lock_guard<std::mutex> guard(gCacheLock);
  gCommonAppData.clear();
}

void TKvPaths::FormatPathFolder(std::string& Path) {
  if (Path.empty()) return;
  for (char& c : Path)
    if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') c = '-';
  Path = IncludeTrailingPathDelimiter(Path);
}

std::string TKvPaths::FormatAndCreate(std::string path) {
  if (path.empty()) return {};  // no folder known and no sub-folder
  FormatPathFolder(path);
  return ForceDirectories(path) ? path : std::string();
}

std::string TKvPaths::ApplicationData(const std::string& SubFolder) {
  return FormatAndCreate(CommonAppDataFolder() + SubFolder);
}

std::string TKvPaths::ApplicationData_Korvex(const std::string& SubFolder) {
  return ApplicationData("Korvex/" + SubFolder);
}

std::string TKvPaths::MyDocuments(const std::string& SubFolder) {
  return FormatAndCreate(ReadShellFolder(HKEY_CURRENT_USER, "Personal") + SubFolder);
}

std::string TKvPaths::ApplicationData_CurrentUser(const std::string& InstallationNumber,
                                                  const std::string& UserName) {
  return FormatAndCreate(ApplicationData_Korvex("") + FolderName(InstallationNumber) + "/Usuarios/" +
                         FolderName(UserName) + "/");
}

std::string TKvPaths::GetCurrentUserPath(const std::string& InstallationNumber,
                                         const std::string& UserName) {
  return ApplicationData_CurrentUser(InstallationNumber, UserName);
}

std::string TKvPaths::GetAppDataPath(const std::string& SubFolder) { return ApplicationData(SubFolder); }

std::string TKvPaths::GetAppDataPathKorvex(const std::string& SubFolder) {
  return ApplicationData_Korvex(SubFolder);
}

std::string TKvPaths::GetMyDocumnetsPath(const std::string& SubFolder) { return MyDocuments(SubFolder); }

}  // namespace kv
