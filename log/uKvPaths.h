// The maker's known folders: the common application-data folder and the
// user's documents folder, read from the shell-folder values of the registry,
// with the "Korvex" folder and per-user folders under them.
#pragma once

#include <string>

namespace kv {

// Class operations only. Each returns a folder path ending in "/", created on
// disk, or an empty text when it cannot be created. Never raises.
class TKvPaths {
 public:
  TKvPaths() = delete;

  // Common application-data folder + SubFolder.
  static std::string ApplicationData(const std::string& SubFolder);
  // ApplicationData of "Korvex/" + SubFolder.
  static std::string ApplicationData_Korvex(const std::string& SubFolder);
  // The user's documents folder + SubFolder.
  static std::string MyDocuments(const std::string& SubFolder);
  // ApplicationData_Korvex("") + installation number + "/Usuarios/" + UserName + "/".
  static std::string ApplicationData_CurrentUser(const std::string& InstallationNumber,
                                                 const std::string& UserName);
  static std::string GetCurrentUserPath(const std::string& InstallationNumber,
                                        const std::string& UserName);
  static std::string GetAppDataPath(const std::string& SubFolder);
  static std::string GetAppDataPathKorvex(const std::string& SubFolder);
  static std::string GetMyDocumnetsPath(const std::string& SubFolder);

  // Replaces "*", "?", "\"", "<", ">" and "|" by "-" ("/" is the path
  // delimiter and stays, as do ":" and "\") and adds a trailing "/". An
  // empty path stays empty.
  static void FormatPathFolder(std::string& Path);

  // The common application-data folder is cached for the process once it is
  // known; tests that change the registry clear the cache.
  static void ClearCache();

 private:
  static std::string CommonAppDataFolder();
  static std::string ReadShellFolder(const char* root, const char* valueName);
  static std::string FormatAndCreate(std::string path);
};

}  // namespace kv
