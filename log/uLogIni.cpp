#include "log/uLogIni.h"

#include "log/uKvPaths.h"
#include "log/uLogIniHelp.h"
#include "platform/fileutils.h"
#include "platform/inifile.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Well-formed UTF-8 holding at least one character beyond ASCII. Text in
// Windows-1252 practically never is: an accented letter there is one byte
// of 0xC0 or more, which UTF-8 requires to be followed by 0x80 to 0xBF.
bool IsUtf8BeyondAscii(std::string_view s) {
  bool beyond = false;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    beyond = true;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += len;
  }
  return beyond;
}

}  // namespace

std::string DecodeLogIni(std::string_view bytes, TLogIniEncoding* encoding) {
  TLogIniEncoding found = TLogIniEncoding::Ansi;
  std::string text;
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    found = TLogIniEncoding::Utf8WithBom;
    text = bytes.substr(kUtf8Bom.size());
  } else if (IsUtf8BeyondAscii(bytes)) {
    found = TLogIniEncoding::Utf8;
    text = bytes;
  } else {
    text = AnsiToUtf8(bytes);
  }
  if (encoding) *encoding = found;
  return text;
}

std::string EncodeLogIni(const std::string& text, TLogIniEncoding encoding) {
  switch (encoding) {
    case TLogIniEncoding::Utf8WithBom:
      return std::string(kUtf8Bom) + text;
    case TLogIniEncoding::Utf8:
      return text;
    case TLogIniEncoding::Ansi:
      break;
  }
  return Utf8ToAnsi(text);
}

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

std::vector<std::string> TLogIni::Completed(const std::vector<std::string>& fileLines,
                                            bool hasHelp, bool hasGlobal) const {
  std::vector<std::string> lines;
  if (!hasHelp) lines = HelpLines();
  lines.insert(lines.end(), fileLines.begin(), fileLines.end());
  if (!hasGlobal)
    for (auto& l : DefaultGlobalSection()) lines.push_back(std::move(l));
  return lines;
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
        WriteFileBytes(FConfigFile, EncodeLogIni(JoinLines(Completed({}, false, false)),
                                                 TLogIniEncoding::Ansi));
      } catch (...) {
        // A folder we cannot write: the defaults apply.
      }
      file = ReadRegularFile(FConfigFile);
    }
    if (!file) return {};

    TLogIniEncoding encoding;
    const std::vector<std::string> fileLines = SplitLines(DecodeLogIni(file->Bytes, &encoding));
    const TMemIniFile ini(fileLines);
    const bool hasHelp = ini.SectionExists("LogFileHelp"), hasGlobal = ini.SectionExists("GLOBAL");
    if (!hasHelp || !hasGlobal) {
      try {
        // The file is shared by every user's programs: it keeps its owner
        // and mode, and the encoding it was saved in.
        ReplaceFileBytes(FConfigFile,
                         EncodeLogIni(JoinLines(Completed(fileLines, hasHelp, hasGlobal)), encoding),
                         *file);
      } catch (...) {
        // The file stays as it was.
      }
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
