// Log.Ini: the log configuration shared by every program of the installation
// on this machine, in the maker's common application-data folder.
//
// The file is an INI file in the ANSI code page (Windows-1252) with CR LF line
// ends; section and key names match without regard to letter case and the
// first occurrence wins. Sections: [LogFileHelp] (help only), [GLOBAL] (every
// process), [process name] and [process name_process id].
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/fileutils.h"

namespace kv {

// Supplies the default settings lines (key=value, CR LF separated).
using TOnGetDefaultConfigurationEvent = std::function<void(std::string& aConfig)>;

class TLogIni {
 public:
  // Computes the file's path, which creates the maker's folder if missing;
  // when that folder cannot be created there is no file (ConfigFile empty).
  TLogIni(const std::string& aProcessName, const std::string& aProcessID);
  TLogIni(const TLogIni&) = delete;
  TLogIni& operator=(const TLogIni&) = delete;

  // The settings that apply to the process, as key=value lines joined by
  // CR LF: [GLOBAL], then [process name], then [process name_process id].
  // Creates the file when missing and completes it when it lacks the help or
  // the [GLOBAL] section; additions take effect from the next read. Empty
  // when the file cannot be read. Never raises.
  std::string ReadIni();

  const TOnGetDefaultConfigurationEvent& OnGetDefaultConfiguration() const { return FOnGetDefConf; }
  void SetOnGetDefaultConfiguration(TOnGetDefaultConfigurationEvent Value) {
    FOnGetDefConf = std::move(Value);
  }
  const std::string& ConfigFile() const { return FConfigFile; }

  // The 99 help lines, UTF-8.
  static std::vector<std::string> HelpLines();
  // The default [GLOBAL] section: its header, "Debug_Activo=1" and the lines
  // of OnGetDefaultConfiguration.
  std::vector<std::string> DefaultGlobalSection() const;

 private:
  void CreateFile();
  // Saves the file with the missing sections added, in one piece.
  void Complete(const TRegularFile& file, const std::vector<std::string>& fileLines, bool hasHelp,
                bool hasGlobal);

  std::string FProcessName;
  std::string FProcessID;
  std::string FConfigFile;
  TOnGetDefaultConfigurationEvent FOnGetDefConf;
};

}  // namespace kv
