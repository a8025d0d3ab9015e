#include "sysinfo/uKvSysInfoStub.h"
#include "sysinfo/uKvWinUser.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/uKvPaths.h"
#include "log/uKvWriteToLog.h"
#include "platform/datetime.h"
#include "platform/fileutils.h"
#include "platform/format.h"
#include "platform/inifile.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "platform/win/services.h"
#include "sysinfo/Lib_SysInfo_Intf.h"
#include "sysinfo/uKvSysInfoGW.h"

namespace kv {

namespace {

const char* const kSection = "SysInfoService";
const char* const kReattemptsSleep = "ReattemptsSleep";
const char* const kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 9097;
constexpr int kDefaultSleepSeconds = 2;

const char* const kNotInstalled =
    "No fue posible evaluar el estado del Servicio de Información del Sistema. \r\n"
    "Es necesario instalar y activar el servicio para que esta aplicación funcione \r\n"
    "adecuadamente.";
const char* const kNotRunning =
    "El Servicio de Información del Sistema se encuentra en estado %s. \r\n"
    "Es necesario activar el servicio para que esta aplicación funcione adecuadamente.";

// ---- Settings -----------------------------------------------------------------

struct TServicesIni {
  std::optional<TRegularFile> File;  // nullopt: no file (or none we may read)
  TMemIniFile Ini;
};

TServicesIni ReadServicesIni() {
  TServicesIni s;
  s.File = ReadRegularFile(TKvSysInfoStub::ServicesIniPath());
  if (s.File) s.Ini.LoadFromLines(SplitLines(AnsiToUtf8(s.File->Bytes)));
  return s;
}

// The trimmed name of the section that `line` opens; nullopt for any other
// line.
std::optional<std::string> SectionOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return Trim(t.substr(1, t.size() - 2));
}

// `bytes` (the file's text) with "ReattemptsSleep=2" in section
// "SysInfoService": the key's line replaced, else a line added after the
// section's header, else the section added at the end. Other lines stay as
// they were.
std::string WithDefaultSleep(const std::string& bytes) {
  std::vector<std::string> lines = SplitLines(bytes);
  const std::string entry = std::string(kReattemptsSleep) + "=" + IntToStr(kDefaultSleepSeconds);
  size_t header = 0;
  while (header < lines.size() && !SameText(SectionOf(lines[header]).value_or(""), kSection))
    ++header;
  if (header == lines.size()) {
    lines.push_back(std::string("[") + kSection + "]");
    lines.push_back(entry);
    return JoinLines(lines);
  }
  size_t at = header + 1;
  for (; at < lines.size() && !SectionOf(lines[at]); ++at) {
    if (lines[at].find('=') != std::string::npos &&
        SameText(Trim(NameOfLine(lines[at])), kReattemptsSleep)) {
      lines[at] = entry;
      return JoinLines(lines);
    }
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header) + 1, entry);
  return JoinLines(lines);
}

// ---- Service check and channel ---------------------------------------------------

std::mutex gSleepLock;
std::function<void(int)> gSleep;  // guarded by gSleepLock

void Pause(int milliseconds) {
  std::function<void(int)> sleep;
  {
    std::lock_guard<std::mutex> guard(gSleepLock);
    sleep = gSleep;
  }
  if (sleep)
    sleep(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string StateWord(uint32_t state) {
  switch (state) {
    case SERVICE_RUNNING:
      return {};
    case SERVICE_STOPPED:
      return "detenido";
    case SERVICE_START_PENDING:
      return "pendiente de inicio";
    case SERVICE_STOP_PENDING:
      return "pendiente de detenerse";
    case SERVICE_CONTINUE_PENDING:
      return "pendiente de continuar";
    case SERVICE_PAUSE_PENDING:
      return "pendiente de pausado";
    case SERVICE_PAUSED:
      return "pausado";
    default:
      return "desconocido";
  }
}

// Up to four checks; only a stopped service is waited for, with a pause
// after each of its checks, the fourth included.
void CheckService() {
  int pause = -1;
  std::string word;
  for (int counter = 1;;) {
    const auto state = QueryServiceState(TKvSysInfoStub::kServiceName);
    if (!state) throw Exception(kNotInstalled);
    word = StateWord(*state);
    if (*state != SERVICE_STOPPED) break;
    if (pause < 0) pause = TKvSysInfoStub::ReadReattemptsSleep();
    Pause(pause);
    if (++counter >= 5) break;
  }
  if (!word.empty()) throw Exception(Format(kNotRunning, {word}));
}

struct TServiceChannel {
  std::shared_ptr<TROBinMessage> Message;
  std::shared_ptr<IROTransportChannel> Channel;
};

TServiceChannel OpenServiceChannel() {
  const std::string host = TKvSysInfoStub::ReadServicesSetting("Host", kDefaultHost);
  const int port = StrToIntDef(TKvSysInfoStub::ReadServicesSetting("Port", ""), kDefaultPort);
  TServiceChannel c;
  c.Message = std::make_shared<TROBinMessage>();
  c.Channel = std::make_shared<TROTcpChannel>(host.empty() ? kDefaultHost : host, port,
                                              SysInfoChannelKey());
  CheckService();
  return c;
}

std::shared_ptr<ISvr_SysInfo> SysInfoService() {
  auto c = OpenServiceChannel();
  return CoSvr_SysInfo::Create(c.Message, c.Channel);
}

std::shared_ptr<ISvc_SysAdmin> SysAdminService() {
  auto c = OpenServiceChannel();
  return CoSvc_SysAdmin::Create(c.Message, c.Channel);
}

// The error line of a failure, on one line.
std::string ExceptionToSysInfo(const std::string& message) {
  return std::string(kSysInfoExceptionKey) + "=" + StringReplace(message, "\r\n", "");
}

// What `get` returns, or the error line of what it raises.
template <typename Get>
std::string GetText(Get get) {
  try {
    return get();
  } catch (const std::exception& e) {
    return ExceptionToSysInfo(e.what());
  } catch (...) {
    return ExceptionToSysInfo("Error desconocido.");
  }
}

// What `ask` answers, false when it raises.
template <typename Ask>
bool AnswerOrFalse(Ask ask) {
  try {
    return ask();
  } catch (...) {
    return false;
  }
}

AnsiString UserName() { return Utf8ToAnsi(TKvWinUser::CurrentUserName_Short()); }

// ---- Caches -----------------------------------------------------------------------

constexpr const char* kLastRead = "LastRead=";

class TStubCache {
 public:
  // The record text of the key's fresh entry; empty when there is none. An
  // entry older than a minute is removed.
  std::string Read(const std::string& key) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = Find(key);
    if (it == FLines.end()) return {};
    const std::string value = ValueOfLine(*it);
    const size_t at = value.find(kLastRead);
    double stored = 0;
    if (at != std::string::npos)
      stored = StrToFloatDef(value.substr(at + std::strlen(kLastRead), 100), 0);
    if (Now() - stored > 1.0 / 1440) {
      FLines.erase(it);
      return {};
    }
    return AnsiToUtf8(HexDecode(value.substr(0, at)));
  }

  // Replaces the key's entry with `text`, unless it reports an error.
  void Store(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = Find(key);
    if (it != FLines.end()) FLines.erase(it);
    if (text.find(kSysInfoExceptionKey) != std::string::npos) return;
    FLines.push_back(key + "=" + HexEncode(Utf8ToAnsi(text)) + kLastRead + FloatToStr(Now()));
  }

  void Remove(const std::string& key) {
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = Find(key);
    if (it != FLines.end()) FLines.erase(it);
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.clear();
  }

 private:
  std::vector<std::string>::iterator Find(const std::string& key) {
    for (auto it = FLines.begin(); it != FLines.end(); ++it)
      if (it->find('=') != std::string::npos && SameText(NameOfLine(*it), key)) return it;
    return FLines.end();
  }

  std::mutex FLock;
  std::vector<std::string> FLines;
};

TStubCache& ClientCache() {
  static TStubCache cache;
  return cache;
}

TStubCache& PlatformCache() {
  static TStubCache cache;
  return cache;
}

}  // namespace

std::string TKvSysInfoStub::ServicesIniPath() {
  return TKvPaths::ApplicationData_Korvex("") + "Services.Ini";
}

std::string TKvSysInfoStub::ReadServicesSetting(const std::string& Key,
                                                const std::string& Default) {
  return Trim(ReadServicesIni().Ini.ReadString(kSection, Key, Default));
}

int TKvSysInfoStub::ReadReattemptsSleep() {
  const TServicesIni s = ReadServicesIni();
  if (!s.File) return kDefaultSleepSeconds * 1000;
  int seconds = StrToIntDef(Trim(s.Ini.ReadString(kSection, kReattemptsSleep, "-1")), -1);
  if (seconds == -1) {
    seconds = kDefaultSleepSeconds;
    try {
      ReplaceFileBytes(ServicesIniPath(), WithDefaultSleep(s.File->Bytes), *s.File);
    } catch (const std::exception& e) {
      // The pause stands all the same; the file stays as it was.
      TManagedLogFile::Write(
          ltFail, "TKvSysInfoStub.ReadReattemptsSleep - (" + std::string(e.what()) + ")");
    }
  }
  if (seconds < 0) seconds = kDefaultSleepSeconds;
  return seconds * 1000;
}

void TKvSysInfoStub::SetSleep(std::function<void(int)> sleep) {
  std::lock_guard<std::mutex> guard(gSleepLock);
  gSleep = std::move(sleep);
}

void TKvSysInfoStub::ClearCaches() {
  ClientCache().Clear();
  PlatformCache().Clear();
}

std::string TKvSysInfoStub::GetServer(const std::string& InstallationNumber,
                                      TServerDataOption DataOption) {
  return GetText([&] {
    return AnsiToUtf8(SysInfoService()->GetServer(Utf8ToAnsi(InstallationNumber), DataOption));
  });
}

std::string TKvSysInfoStub::GetClient(const std::string& InstallationNumber,
                                      TClientDataOption DataOption) {
  if (DataOption == cdoBasic) {
    std::string cached = ClientCache().Read(InstallationNumber);
    if (!cached.empty()) return cached;
  }
  const std::string text = GetText([&] {
    return AnsiToUtf8(
        SysInfoService()->GetClient(Utf8ToAnsi(InstallationNumber), UserName(), DataOption));
  });
  if (DataOption == cdoBasic) ClientCache().Store(InstallationNumber, text);
  return text;
}

std::string TKvSysInfoStub::GetServers(TEnumTypeSystem TypeSystem) {
  return GetText([&] { return AnsiToUtf8(SysInfoService()->GetServers(TypeSystem)); });
}

std::string TKvSysInfoStub::GetClients(TEnumTypeSystem TypeSystem) {
  return GetText([&] { return AnsiToUtf8(SysInfoService()->GetClients(TypeSystem)); });
}

bool TKvSysInfoStub::SetClient(const std::string& InstallationNumber, const std::string& SysInfo) {
  const bool stored = AnswerOrFalse([&] {
    return SysInfoService()->SetClient(Utf8ToAnsi(InstallationNumber), UserName(),
                                       Utf8ToAnsi(SysInfo));
  });
  if (stored) ClientCache().Remove(InstallationNumber);
  return stored;
}

bool TKvSysInfoStub::SetClientCurrentUser(const std::string& InstallationNumber,
                                          const std::string& SysInfo) {
  return AnswerOrFalse([&] {
    return SysInfoService()->SetClientCurrentUser(Utf8ToAnsi(InstallationNumber), UserName(),
                                                  Utf8ToAnsi(SysInfo));
  });
}

bool TKvSysInfoStub::SetServer(const std::string& InstallationNumber, const std::string& SysInfo) {
  return AnswerOrFalse([&] {
    return SysInfoService()->SetServer(Utf8ToAnsi(InstallationNumber), UserName(),
                                       Utf8ToAnsi(SysInfo));
  });
}

std::string TKvSysInfoStub::Execute(const std::string& ProcessLogicalName,
                                    const std::string& InputParams, std::string& OutPutParams) {
  OutPutParams.clear();
  return GetText([&] {
    std::string out;
    std::string result = SysInfoService()->Execute(ProcessLogicalName, InputParams, out);
    OutPutParams = std::move(out);
    return result;
  });
}

std::string TKvSysInfoStub::GetPlatformServer() {
  std::string cached = PlatformCache().Read("Server");
  if (!cached.empty()) return cached;
  const std::string text =
      GetText([] { return AnsiToUtf8(SysInfoService()->GetPlatformServer()); });
  PlatformCache().Store("Server", text);
  return text;
}

bool TKvSysInfoStub::SetPlatformServer(const std::string& SysInfo) {
  const bool stored =
      AnswerOrFalse([&] { return SysInfoService()->SetPlatformServer(Utf8ToAnsi(SysInfo)); });
  if (stored) PlatformCache().Remove("Server");
  return stored;
}

std::string TKvSysInfoStub::GetPlatformClient() {
  std::string cached = PlatformCache().Read("Client");
  if (!cached.empty()) return cached;
  const std::string text =
      GetText([] { return AnsiToUtf8(SysInfoService()->GetPlatformClient()); });
  PlatformCache().Store("Client", text);
  return text;
}

bool TKvSysInfoStub::SetPlatformClient(const std::string& SysInfo) {
  const bool stored =
      AnswerOrFalse([&] { return SysInfoService()->SetPlatformClient(Utf8ToAnsi(SysInfo)); });
  if (stored) PlatformCache().Remove("Client");
  return stored;
}

void TKvSysInfoStub::InterruptServices() {
  try {
    SysAdminService()->InterruptServices();
  } catch (...) {
  }
}

void TKvSysInfoStub::ReleaseServices() {
  try {
    SysAdminService()->ReleaseServices();
  } catch (...) {
  }
}

bool TKvSysInfoStub::ServicesInterruped() {
  return AnswerOrFalse([] { return SysAdminService()->ServicesInterrupted(); });
}

}  // namespace kv
