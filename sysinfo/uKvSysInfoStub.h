// The local stub of the installation's system-information service: every
// call checks the service "KvSysInfoService", opens an encrypted channel of
// its own to it, calls one operation of the service interface and closes the
// channel again.
//
// Failures never escape: a get operation returns the record text
// "SysInfoException=<message>" (the message on one line), a set operation
// false, Execute that error line as its result.
//
// Settings: "Services.Ini" in the maker's common application-data folder,
// section "SysInfoService" (names in any letter case):
//   ReattemptsSleep  seconds between two checks of a stopped service (2;
//                    written back as 2 when missing or -1; any other
//                    negative value pauses 2 s too)
//   Host, Port       where the service listens (127.0.0.1 and 9097)
//   SurrogateHost    read by the gateway (uKvSysInfoGW.h)
// The channel key is the installation secret SysInfoChannelKey
// (SysInfoChannelKey()). The service's state is what its daemon publishes
// (platform/win/services.h).
//
// Caches. A basic client record (by installation number) and the two
// platform records ("Server", "Client") are kept for one minute after they
// were read; a text with an error line is never kept. A successful SetClient
// drops the installation's entry, SetPlatformServer/SetPlatformClient theirs.
// Each entry is one line: key, "=", the record text in the ANSI code page as
// hexadecimal, "LastRead=" and the local date-time of storing in the
// locale's floating-point text.
//
// Texts are UTF-8 here; they travel to the service in the ANSI code page.
// The caches are guarded by a lock; the rest holds no state.
#pragma once

#include <functional>
#include <string>

#include "sysinfo/uKvSysConstants.h"

namespace kv {

class TKvSysInfoStub {
 public:
  TKvSysInfoStub() = delete;

  // The service the stub checks before every call.
  static constexpr const char* kServiceName = "KvSysInfoService";

  static std::string GetServer(const std::string& InstallationNumber, TServerDataOption DataOption);
  static std::string GetClient(const std::string& InstallationNumber, TClientDataOption DataOption);
  static std::string GetServers(TEnumTypeSystem TypeSystem);
  static std::string GetClients(TEnumTypeSystem TypeSystem);
  static bool SetClient(const std::string& InstallationNumber, const std::string& SysInfo);
  static bool SetClientCurrentUser(const std::string& InstallationNumber,
                                   const std::string& SysInfo);
  static bool SetServer(const std::string& InstallationNumber, const std::string& SysInfo);
  // OutPutParams is cleared first and receives the service's out text.
  static std::string Execute(const std::string& ProcessLogicalName, const std::string& InputParams,
                             std::string& OutPutParams);
  static std::string GetPlatformServer();
  static bool SetPlatformServer(const std::string& SysInfo);
  static std::string GetPlatformClient();
  static bool SetPlatformClient(const std::string& SysInfo);
  static void InterruptServices();
  static void ReleaseServices();
  // False also when the service cannot be asked.
  static bool ServicesInterruped();

  // The full name of "Services.Ini", and one value of its section
  // "SysInfoService" (trimmed; `Default` when the file or key is missing).
  static std::string ServicesIniPath();
  static std::string ReadServicesSetting(const std::string& Key, const std::string& Default);
  // The pause between two checks of a stopped service, in milliseconds
  // (see ReattemptsSleep above).
  static int ReadReattemptsSleep();

  // Test hooks: the pause between checks (nullptr: the thread sleeps) and
  // emptying both caches.
  static void SetSleep(std::function<void(int milliseconds)> sleep);
  static void ClearCaches();
};

}  // namespace kv
