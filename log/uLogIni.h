// Log.Ini: the log configuration shared by every program of the installation
// on this machine, in the maker's common application-data folder.
//
// The file is an INI file in the ANSI code page (Windows-1252) with CR LF line
// ends; section and key names match without regard to letter case and the
// first occurrence wins. A file that an editor saved as UTF-8 is read as such
// and keeps that encoding when it is completed. Sections: [LogFileHelp]
// (help only), [GLOBAL] (every process), [process name] and
// [process name_process id].
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fileutils.h"

namespace kv {

// The encodings Log.Ini is read in: the product writes Windows-1252; an
// editor may have saved the file as UTF-8.
enum class TLogIniEncoding { Ansi, Utf8, Utf8WithBom };

// Log.Ini's bytes as UTF-8 text: UTF-8 after a byte-order mark, or when the
// bytes are well-formed UTF-8 beyond ASCII (Windows-1252 text with accents
// practically never is); Windows-1252 otherwise. `encoding` tells which.
std::string DecodeLogIni(std::string_view bytes, TLogIniEncoding* encoding = nullptr);
// The reverse: EncodeLogIni(DecodeLogIni(b, &e), e) gives b back.
std::string EncodeLogIni(const std::string& text, TLogIniEncoding encoding);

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
  // The file's lines with the missing help and [GLOBAL] sections added in
  // their places.
  std::vector<std::string> Completed(const std::vector<std::string>& fileLines, bool hasHelp,
                                     bool hasGlobal) const;

  std::string FProcessName;
  std::string FProcessID;
  std::string FConfigFile;
  TOnGetDefaultConfigurationEvent FOnGetDefConf;
};

}  // namespace kv
