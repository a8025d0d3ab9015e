#include "log/uKvWriteToLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "log/uKvPaths.h"
#include "log/uLogIni.h"
#include "log/uVerInfo.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/fileutils.h"
#include "platform/format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr const char* kKeyLevel = "Archivo_Texto_Nivel";
constexpr const char* kKeyShowUser = "Archivo_Texto_Mostrar_Usuario";
constexpr const char* kKeyMaxSize = "Archivo_Texto_Tamaño_Maximo";
constexpr const char* kKeyPath = "Archivo_Texto_Directorio";
constexpr const char* kKeyFileName = "Archivo_Texto_Nombre";
constexpr const char* kKeyTabs = "Archivo_Texto_Identacion";
constexpr const char* kKeyThreadID = "ThreadID";

struct LogTypeInfo {
  int32_t bit;
  const char* tag;
};

constexpr LogTypeInfo kLogTypes[] = {
    {0, "FORZADO"},   {1, "#FALLA"},    {1, "#EXCEP"},    {2, "INICIO"},   {2, "SALIDA"},
    {4, "T_AUDI"},    {8, "T_MNSJ"},    {16, "TCP/IP"},   {32, "T_TECH"},  {64, "T_TIME"},
    {128, "E_TERM"},  {256, "E_APLC"},  {512, "E_USUA"},  {1024, "E_EMPR"}, {1024, "S_EMPR"},
    {512, "S_USUA"},  {256, "S_APLC"},  {128, "S_TERM"},  {2048, ""},
};

const LogTypeInfo& InfoOf(TLogType t) {
  const int i = static_cast<int>(t);
  return kLogTypes[i >= 0 && i <= static_cast<int>(ltEventViewer) ? i : 0];
}

// ---- Appending a line under an exclusive lock -------------------------------

constexpr int kOpenAttempts = 4;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kLockPoll = std::chrono::milliseconds(1);

enum class TryResult { Ok, Busy, Missing, Failed };

// Closes a descriptor on scope exit.
class FileHandle {
 public:
  explicit FileHandle(int fd) : FFd(fd) {}
  ~FileHandle() {
    if (FFd >= 0) close(FFd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens `file` and takes its exclusive lock without waiting. `create` makes a
// missing file. On Ok, `fd` holds the locked descriptor of the file that
// stands at `file` now (not one a rotation has just moved away).
TryResult OpenLocked(const std::string& file, bool create, int& fd) {
  fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return errno == ENOENT && !create ? TryResult::Missing : TryResult::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    fd = -1;
    return err == EWOULDBLOCK ? TryResult::Busy : TryResult::Failed;
  }
  if (!SameFile(fd, file)) {
    // Rotated between our open and our lock: the caller tries again at once.
    close(fd);
    fd = -1;
    return TryResult::Busy;
  }
  return TryResult::Ok;
}

// Runs `action` on the locked file, up to four attempts 100 ms apart. While
// another writer holds the lock (for microseconds, as a rule) the attempt
// looks again every millisecond within its 100 ms instead of sleeping it out.
// `action` returns false when the work failed (a failed attempt). Without
// `create`, a missing file ends it at once with false.
template <typename Action>
bool WithExclusiveFile(const std::string& file, bool create, Action action) {
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const auto slotEnd = start + kRetryPause * (attempt + 1);
    int fd = -1;
    TryResult r = OpenLocked(file, create, fd);
    while (r == TryResult::Busy && std::chrono::steady_clock::now() + kLockPoll < slotEnd) {
      std::this_thread::sleep_for(kLockPoll);
      r = OpenLocked(file, create, fd);
    }
    if (r == TryResult::Missing) return false;
    if (r == TryResult::Ok) {
      FileHandle handle(fd);
      if (action(fd)) return true;
    }
    if (attempt + 1 < kOpenAttempts) std::this_thread::sleep_until(slotEnd);
  }
  return false;
}

bool AppendLine(const std::string& file, const std::string& line) {
  const std::string folder = ExtractFilePath(file);
  if (!folder.empty() && !ForceDirectories(folder)) return false;
  const AnsiString bytes = Utf8ToAnsi(line + "\r\n");
  return WithExclusiveFile(file, true, [&](int fd) { return WriteAll(fd, bytes); });
}

// Moves the log to its ".bak" name when it is larger than maxSizeKB,
// replacing the old backup. The size is checked again under the file's lock,
// so that two writers never both rotate (the second would delete the first's
// backup) and no writer appends to a file that has just been moved away.
bool RotateIfLarger(const std::string& file, int32_t maxSizeKB) {
  if (maxSizeKB <= 0) return true;
  const int64_t size = FileSize(file);
  if (size < 0 || static_cast<double>(size) / 1024.0 <= maxSizeKB) return true;
  const std::string backup = ChangeFileExt(file, ".bak");
  return WithExclusiveFile(file, false, [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (static_cast<double>(st.st_size) / 1024.0 <= maxSizeKB) return true;
    if (FileExists(backup) && !DeleteFile(backup)) return false;
    return RenameFile(file, backup);
  }) || !FileExists(file);
}

std::string HeaderLine(const char* label, const std::string& value) {
  return Format("%-15s %s", {label, value});
}

}  // namespace

int32_t LogTypeBit(TLogType aLogType) { return InfoOf(aLogType).bit; }
const char* LogTypeTag(TLogType aLogType) { return InfoOf(aLogType).tag; }

std::string NewLogThreadID() {
  const double now = Now();
  int64_t id = static_cast<int64_t>((now - std::floor(now)) * 1000000.0);
  if (id < 0) id = 0;
  if (id > 999999) id = 999999;
  return std::to_string(id);
}

// ---- Settings ---------------------------------------------------------------

std::string TPropertyWriter::GetProps() const {
  return std::string(kKeyLevel) + "=" + IntToStr(FLevel) + "\r\n" + kKeyShowUser + "=" +
         (FOSCurrentUser ? "-1" : "0");
}

void TPropertyWriter::SetProps(const std::string& aValue) {
  const std::vector<std::string> lines = SplitLines(aValue);
  FLevel = StrToIntDef(ValueOf(lines, kKeyLevel), 1);
  FOSCurrentUser = StrToBoolDef(ValueOf(lines, kKeyShowUser), false);
  FThreadID = ValueOf(lines, kKeyThreadID);
}

std::string TPropertyTextWriter::DefaultPath() { return TKvPaths::ApplicationData_Korvex("Logs"); }

std::string TPropertyTextWriter::DefaultFileName() {
  return ChangeFileExt(ExtractFileName(Env::Current().ExecutablePath()), ".log");
}

std::string TPropertyTextWriter::Path() const { return FPath.empty() ? DefaultPath() : FPath; }

void TPropertyTextWriter::SetPath(const std::string& Value) {
  FPath = Trim(Value).empty() ? std::string() : Value;
}

std::string TPropertyTextWriter::FileName() const {
  return FFileName.empty() ? DefaultFileName() : FFileName;
}

void TPropertyTextWriter::SetFileName(const std::string& Value) {
  FFileName = Trim(Value).empty() ? std::string() : Value;
}

std::string TPropertyTextWriter::GetProps() const {
  return TPropertyWriter::GetProps() + "\r\n" + kKeyMaxSize + "=" + IntToStr(FMaxSize) + "\r\n" +
         kKeyPath + "=" + Path() + "\r\n" + kKeyFileName + "=" + FileName() + "\r\n" + kKeyTabs +
         "=\"" + FTabs + "\"";
}

void TPropertyTextWriter::SetProps(const std::string& aValue) {
  const std::vector<std::string> lines = SplitLines(aValue);
  FMaxSize = StrToIntDef(ValueOf(lines, kKeyMaxSize), 1024);
  const std::string path = ValueOf(lines, kKeyPath);
  if (!path.empty()) SetPath(path);
  const std::string name = ValueOf(lines, kKeyFileName);
  if (!name.empty()) SetFileName(name);
  FTabs = ValueOf(lines, kKeyTabs);
  TPropertyWriter::SetProps(aValue);
}

std::string TPropertyTextWriter::NextIndentation(TLogType aLogType) {
  if (aLogType == ltStart) ++FTabCount;
  std::string indent;
  if (!FTabs.empty())
    for (int32_t i = 0; i < FTabCount; ++i) indent += FTabs;
  if (aLogType == ltDown) --FTabCount;
  return indent;
}

// ---- Text writer ------------------------------------------------------------

TTextWriter::TTextWriter() : FPropText(std::make_unique<TPropertyTextWriter>()) {}

bool TTextWriter::Write(TLogType aLogType, const std::string& aMessage) {
  try {
    TPropertyTextWriter& p = *FPropText;
    const std::string fullName = p.Path() + p.FileName();

    if (!RotateIfLarger(fullName, p.MaxSize())) return false;

    auto lineOf = [&](TLogType type, const std::string& message) {
      std::string line = FormatDateTime("yyyy/mm/dd hh:mm:ss:zzz", Now()) + " | ";
      if (p.ShowProcessName()) line += ExtractFileName(Env::Current().ExecutablePath()) + " | ";
      if (p.OSCurrentUser() && !FCurrentUserName.empty()) line += FCurrentUserName + " | ";
      line += p.ThreadID() + " | " + LogTypeTag(type) + " | ";
      line += p.NextIndentation(type);
      line += message;
      return line;
    };

    if (!FileExists(fullName)) {
      const std::string exe = Env::Current().ExecutablePath();
      const std::string stars(50, '*');
      const std::string header[] = {
          stars,
          HeaderLine("File:", exe),
          HeaderLine("File Version:", TVersionInfo(exe).FileVersion()),
          HeaderLine("OS Version:", WindowsVersionName(GetWindowsVersion()).substr(2)),
          stars,
      };
      for (const auto& h : header) AppendLine(fullName, lineOf(ltAudit, h));
    }

    if (Trim(aMessage).empty()) return false;
    return AppendLine(fullName, lineOf(aLogType, aMessage));
  } catch (...) {
    return false;
  }
}

// ---- Log files --------------------------------------------------------------

TLogFile::TLogFile() : FTextWriter(std::make_unique<TTextWriter>()) {}

TLogFile::~TLogFile() = default;

std::string TLogFile::Path() const { return FTextWriter->PropText().Path(); }
void TLogFile::SetPath(const std::string& Value) { FTextWriter->PropText().SetPath(Value); }
std::string TLogFile::FileName() const { return FTextWriter->PropText().FileName(); }
void TLogFile::SetFileName(const std::string& Value) { FTextWriter->PropText().SetFileName(Value); }
const std::string& TLogFile::CurrentUserName() const { return FTextWriter->CurrentUserName(); }
void TLogFile::SetCurrentUserName(const std::string& Value) { FTextWriter->SetCurrentUserName(Value); }

std::string TLogFile::DefaultConfiguration() const {
  std::vector<std::string> lines = SplitLines(TPropertyTextWriter().GetProps());
  for (auto& l : lines)
    if (SameText(NameOfLine(l), kKeyFileName)) l = std::string(kKeyFileName) + "= ";
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

void TLogFile::FirstWriteSetUp() {
  if (!FFirstWrite) return;
  FFirstWrite = false;
  const std::string processName = ChangeFileExt(FileName(), "");
  FThreadID = NewLogThreadID();
  TLogIni ini(processName, FIDProceso);
  ini.SetOnGetDefaultConfiguration([this](std::string& aConfig) { aConfig = DefaultConfiguration(); });
  FTextWriter->PropText().SetProps(ini.ReadIni() + "\r\n" + kKeyThreadID + "=" + FThreadID);
}

bool TLogFile::Write(const std::string& aMessage) { return Write(ltAudit, aMessage); }

bool TLogFile::Write(TLogType aLogType, const std::string& aMessage) {
  try {
    FirstWriteSetUp();
    if (!FActive) return false;
    const int32_t bit = LogTypeBit(aLogType);
    if ((FTextWriter->PropText().Level() & bit) != bit) return false;
    return FTextWriter->Write(aLogType, aMessage);
  } catch (...) {
    return false;
  }
}

bool TLogFile::Write(TLogType aLogType, const std::string& aMessage, const std::exception& aExcep) {
  try {
    return Write(aLogType, aMessage + "(Excepción: " + ClassNameOf(aExcep) + " - " + aExcep.what() + ")");
  } catch (...) {
    return false;
  }
}

bool TLogFile::WriteForced(const std::string& aMessage) { return Write(ltForced, aMessage); }

bool TLogFile::WriteResult(TLogType aLogType, const std::string& aMessage, bool aResult) {
  try {
    return Write(aLogType, Format("%s     --> Result = %s", {aMessage, aResult ? "True" : "False"}));
  } catch (...) {
    return false;
  }
}

bool TLogFile::WriteInOtherFile(const std::string& aFileName, const std::string& aMessage) {
  try {
    FirstWriteSetUp();
    TPropertyTextWriter& p = FTextWriter->PropText();
    const std::string savedName = p.FileName();
    const std::string savedPath = p.Path();
    p.SetPath(ExtractFilePath(aFileName));
    p.SetFileName(ExtractFileName(aFileName));
    const bool written = Write(ltAudit, aMessage);
    p.SetPath(savedPath);
    p.SetFileName(savedName);
    return written;
  } catch (...) {
    return false;
  }
}

TParametrizedLogFile::TParametrizedLogFile(const RParamLogFile& aParam) {
  FFirstWrite = false;
  SetPath(Trim(aParam.Path).empty() ? std::string() : IncludeTrailingPathDelimiter(aParam.Path));
  SetFileName(ExtractFileName(aParam.FileName));
  SetIDProceso(aParam.IDProceso);
  SetCurrentUserName(aParam.CurrentUserName);
  FThreadID = aParam.ThreadID;
  FTextWriter->PropText().SetProps(aParam.TextWriter + "\r\n" + kKeyThreadID + "=" + FThreadID);
}

// ---- The process-wide log ---------------------------------------------------

namespace {

// The calling thread's log data. Path, FileName, IDProceso and
// CurrentUserName are never set in this system: the default folder and file
// apply, with [GLOBAL] only and no user name. The settings text is kept as
// lines, so a value holding ";" stays whole.
struct ThreadLogData {
  bool Initialized = false;
  std::string IDProceso;
  std::string FileName;
  std::string Path;
  std::string CurrentUserName;
  std::string TextWriter;
  std::string ThreadID;
};

thread_local ThreadLogData tLogData;

void SetUpThreadData() {
  if (tLogData.Initialized) return;
  TLogFile defaults;
  TLogIni ini(tLogData.FileName, tLogData.IDProceso);
  ini.SetOnGetDefaultConfiguration(
      [&defaults](std::string& aConfig) { aConfig = defaults.DefaultConfiguration(); });
  tLogData.TextWriter = ini.ReadIni();
  tLogData.ThreadID = NewLogThreadID();
  tLogData.Initialized = true;
}

// Runs `write` on a log file made from the thread's data. Never raises.
template <typename F>
bool WithThreadLog(F write) {
  try {
    SetUpThreadData();
    RParamLogFile param;
    param.Path = tLogData.Path;
    param.FileName = tLogData.FileName;
    param.IDProceso = tLogData.IDProceso;
    param.CurrentUserName = tLogData.CurrentUserName;
    param.TextWriter = tLogData.TextWriter;
    param.ThreadID = tLogData.ThreadID;
    param.Inicializado = true;
    TParametrizedLogFile log(param);
    return write(log);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool TManagedLogFile::Write(const std::string& aMessage) { return Write(ltAudit, aMessage); }

bool TManagedLogFile::Write(TLogType aLogType, const std::string& aMessage) {
  return WithThreadLog([&](TLogFile& log) { return log.Write(aLogType, aMessage); });
}

bool TManagedLogFile::Write(TLogType aLogType, const std::string& aMessage,
                            const std::exception& aExcep) {
  return WithThreadLog([&](TLogFile& log) { return log.Write(aLogType, aMessage, aExcep); });
}

bool TManagedLogFile::WriteForced(const std::string& aMessage) { return Write(ltForced, aMessage); }

bool TManagedLogFile::WriteResult(TLogType aLogType, const std::string& aMessage, bool aResult) {
  return WithThreadLog([&](TLogFile& log) { return log.WriteResult(aLogType, aMessage, aResult); });
}

bool TManagedLogFile::WriteInOtherFile(const std::string& aFileName, const std::string& aMessage) {
  return WithThreadLog([&](TLogFile& log) { return log.WriteInOtherFile(aFileName, aMessage); });
}

void TManagedLogFile::ClearThreadData() { tLogData = ThreadLogData{}; }

}  // namespace kv
