#include "log/uLogIni.h"

#include "log/uKvPaths.h"
#include "log/uLogIniHelp.h"
#include "platform/fileutils.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

namespace {

void SaveLines(const std::string& file, const std::vector<std::string>& lines) {
  WriteFileBytes(file, Utf8ToAnsi(JoinLines(lines)));
}

}  // namespace

TLogIni::TLogIni(const std::string& aProcessName, const std::string& aProcessID)
    : FProcessName(aProcessName), FProcessID(aProcessID) {
  // No maker's folder (it cannot be created): no file, rather than a
  // Log.Ini in whatever the current directory is.
  const std::string folder = TKvPaths::ApplicationData_Korvex("");
  if (!folder.empty()) FConfigFile = folder + "Log.Ini";
}

std::vector<std::string> TLogIni::HelpLines() {
  return std::vector<std::string>(std::begin(kLogIniHelpLines), std::end(kLogIniHelpLines));
}

std::vector<std::string> TLogIni::DefaultGlobalSection() const {
  std::vector<std::string> lines = {"[GLOBAL]", "Debug_Activo=1"};
  if (FOnGetDefConf) {
    std::string config;
    FOnGetDefConf(config);
    for (auto& l : SplitLines(config)) lines.push_back(std::move(l));
  }
  return lines;
}

void TLogIni::CreateFile() {
  std::vector<std::string> lines = HelpLines();
  for (auto& l : DefaultGlobalSection()) lines.push_back(std::move(l));
  SaveLines(FConfigFile, lines);
}

void TLogIni::Complete(const std::vector<std::string>& fileLines, bool hasHelp, bool hasGlobal) {
  std::vector<std::string> lines = fileLines;
  if (!hasHelp) {
    std::vector<std::string> withHelp = HelpLines();
    withHelp.insert(withHelp.end(), lines.begin(), lines.end());
    lines = std::move(withHelp);
    SaveLines(FConfigFile, lines);
  }
  if (!hasGlobal) {
    for (auto& l : DefaultGlobalSection()) lines.push_back(std::move(l));
    SaveLines(FConfigFile, lines);
  }
}

std::string TLogIni::ReadIni() {
  std::vector<std::string> result;
  if (FConfigFile.empty()) return {};
  try {
    if (!FileExists(FConfigFile)) {
      try {
        CreateFile();
      } catch (...) {
        // A folder we cannot write: the defaults apply.
      }
    }
    if (!FileExists(FConfigFile)) return {};

    const std::vector<std::string> fileLines = SplitLines(AnsiToUtf8(ReadFileBytes(FConfigFile)));
    const TMemIniFile ini(fileLines);
    try {
      Complete(fileLines, ini.SectionExists("LogFileHelp"), ini.SectionExists("GLOBAL"));
    } catch (...) {
      // The file stays as it was.
    }

    auto append = [&](const std::string& section) {
      for (auto& l : ini.ReadSectionValues(section)) result.push_back(std::move(l));
    };
    append("GLOBAL");
    if (!FProcessName.empty()) {
      append(FProcessName);
      if (!FProcessID.empty()) append(FProcessName + "_" + FProcessID);
    }
  } catch (...) {
    return {};
  }
  std::string text;
  for (size_t i = 0; i < result.size(); ++i) {
    if (i) text += "\r\n";
    text += result[i];
  }
  return text;
}

}  // namespace kv
