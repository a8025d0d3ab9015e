#include "log/uLogIni.h"

#include "log/uKvPaths.h"
#include "log/uLogIniHelp.h"
#include "platform/fileutils.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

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
  WriteFileBytes(FConfigFile, Utf8ToAnsi(JoinLines(lines)));
}

void TLogIni::Complete(const TRegularFile& file, const std::vector<std::string>& fileLines,
                       bool hasHelp, bool hasGlobal) {
  if (hasHelp && hasGlobal) return;
  std::vector<std::string> lines;
  if (!hasHelp) lines = HelpLines();
  lines.insert(lines.end(), fileLines.begin(), fileLines.end());
  if (!hasGlobal)
    for (auto& l : DefaultGlobalSection()) lines.push_back(std::move(l));
  // The file is shared by every user's programs: it keeps its owner and mode.
  ReplaceFileBytes(FConfigFile, Utf8ToAnsi(JoinLines(lines)), file);
}

std::string TLogIni::ReadIni() {
  std::vector<std::string> result;
  if (FConfigFile.empty()) return {};
  try {
    // Others may be able to write the folder: a link or a FIFO at the name
    // is not read (nor replaced), and the defaults apply.
    bool missing = false;
    std::optional<TRegularFile> file = ReadRegularFile(FConfigFile, &missing);
    if (!file && missing) {
      try {
        CreateFile();
      } catch (...) {
        // A folder we cannot write: the defaults apply.
      }
      file = ReadRegularFile(FConfigFile);
    }
    if (!file) return {};

    const std::vector<std::string> fileLines = SplitLines(AnsiToUtf8(file->Bytes));
    const TMemIniFile ini(fileLines);
    try {
      Complete(*file, fileLines, ini.SectionExists("LogFileHelp"), ini.SectionExists("GLOBAL"));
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
