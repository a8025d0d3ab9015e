// The stub and the gateway against a service served in this process over
// loopback, with the service's state, the clock, the pauses and the
// executable's name under the test's control.
#include "sysinfo/uKvSysInfoStub.h"

#include <gtest/gtest.h>

#include "sysinfo/uKvWinUser.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "log/uKvPaths.h"
#include "platform/datetime.h"
#include "platform/fileutils.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "platform/win/secrets.h"
#include "platform/win/services.h"
#include "sysinfo/Lib_SysInfo_Intf.h"
#include "sysinfo/uKvSysInfoGW.h"
#include "sysinfo/uKvWinUser.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

using test::ErrorOf;

const char* const kNotInstalledLine =
    "SysInfoException=No fue posible evaluar el estado del Servicio de Información del Sistema. "
    "Es necesario instalar y activar el servicio para que esta aplicación funcione adecuadamente.";

std::string StateLine(const std::string& word) {
  return "SysInfoException=El Servicio de Información del Sistema se encuentra en estado " + word +
         ". Es necesario activar el servicio para que esta aplicación funcione adecuadamente.";
}

// A service that remembers what it was asked. Records are texts by
// installation number; an unknown number raises.
class TFakeService : public ISvr_SysInfo, public ISvc_SysAdmin {
 public:
  std::mutex Lock;
  std::map<std::string, AnsiString> Clients, Servers;
  AnsiString PlatformServer = "SocketPort=211<N>\r\n";
  std::vector<std::string> Calls;    // "GetClient 0001 3" ...
  std::vector<AnsiString> SetTexts;  // what the set operations received
  std::vector<bool> SetAnswers;      // answers of the next set calls (then true)
  bool Interrupted = false;

  int CallsOf(const std::string& prefix) {
    std::lock_guard<std::mutex> g(Lock);
    int n = 0;
    for (const auto& c : Calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  AnsiString GetServers(int32_t t) override {
    return Note("GetServers " + IntToStr(t)), "S1\r\nS2\r\n";
  }
  AnsiString GetClients(int32_t t) override {
    return Note("GetClients " + IntToStr(t)), "0001\r\n";
  }
  AnsiString GetServer(const AnsiString& n, int32_t o) override {
    Note("GetServer " + n + " " + IntToStr(o));
    return Find(Servers, n) + (o == 2 ? "DictionaryCnxnStr=Data Source=x<S>\r\n" : "");
  }
  AnsiString GetClient(const AnsiString& n, const AnsiString& user, int32_t o) override {
    Note("GetClient " + n + " " + IntToStr(o) + " " + user);
    if (o == 3) return "UltimoAccesoEmpresa=7<S>\r\n";
    if (o == 4) return "ExpOption0=COM_Classname=Exp.Uno\r\n";
    return Find(Clients, n);
  }
  bool SetClient(const AnsiString& n, const AnsiString&, const AnsiString& s) override {
    return Set("SetClient " + n, s);
  }
  bool SetServer(const AnsiString& n, const AnsiString&, const AnsiString& s) override {
    return Set("SetServer " + n, s);
  }
  bool SetClientCurrentUser(const AnsiString& n, const AnsiString&, const AnsiString& s) override {
    return Set("SetClientCurrentUser " + n, s);
  }
  std::string Execute(const std::string& name, const std::string& in, std::string& out) override {
    Note("Execute " + name);
    if (name != "Eco") return "SysInfoException=Proceso desconocido: " + name + "\r\n";
    out = in;
    return "ProcessLogicalName=Eco\r\nResult=OK\r\n";
  }
  AnsiString GetPlatformServer() override { return Note("GetPlatformServer"), PlatformServer; }
  bool SetPlatformServer(const AnsiString& s) override { return Set("SetPlatformServer", s); }
  AnsiString GetPlatformClient() override {
    return Note("GetPlatformClient"), "CommonFiles=/c<S>\r\n";
  }
  bool SetPlatformClient(const AnsiString& s) override { return Set("SetPlatformClient", s); }
  bool GetServices(ServiceList&) override { return true; }
  void InterruptServices() override { Interrupted = true; }
  void ReleaseServices() override { Interrupted = false; }
  bool ServicesInterrupted() override { return Interrupted; }

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> g(Lock);
    Calls.push_back(call);
  }
  AnsiString Find(const std::map<std::string, AnsiString>& records, const AnsiString& n) {
    std::lock_guard<std::mutex> g(Lock);
    const auto it = records.find(n);
    if (it == records.end()) throw Exception("La instalación " + n + " no está registrada.");
    return it->second;
  }
  bool Set(const std::string& call, const AnsiString& text) {
    Note(call);
    std::lock_guard<std::mutex> g(Lock);
    SetTexts.push_back(text);
    if (SetAnswers.empty()) return true;
    const bool answer = SetAnswers.front();
    SetAnswers.erase(SetAnswers.begin());
    return answer;
  }
};

// Serves `service` on a free loopback port, one connection at a time.
class TInProcessServer {
 public:
  explicit TInProcessServer(TFakeService& service) : FService(service) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TInProcessServer() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }
  int Port = 0;

 private:
  void Serve() {
    const TRODesKey key("7E3B5C92F4A61E08B7C2E95A3F60D41B");
    TROServeLimits limits;
    limits.IdleTimeoutMs = 2000;
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int s = ::accept(FListen, nullptr, nullptr);
      if (s < 0) continue;
      ROServeConnection(s, key, limits, FService, FService);
      ::close(s);
    }
  }
  TFakeService& FService;
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

class SysInfoStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.SetVariable("KV_RUN_DIR", box.Root() + "run");
    env.SetVariable("KV_SECRETS", box.Root() + "no-secrets.ini");
    env.SetExecutablePath("/opt/korvex/kvwizard");
    TInstallationSecrets::ClearOverrides();
    TKvSysInfoStub::ClearCaches();
    TKvSysInfoGateWay::FreeSharedInstances();
    TKvSysInfoStub::SetSleep([this](int ms) {
      pauses.push_back(ms);
      if (onPause) onPause(static_cast<int>(pauses.size()));
    });
    service.Clients["0001"] =
        Utf8ToAnsi("InstallationNumber=0001<S>\r\nDescription=Puesto Añelo<S>\r\n");
    service.Servers["S1"] = "InstallationNumber=S1<S>\r\nServerSystemDir=/srv/s1<S>\r\n";
    ServicesIni("[SysInfoService]\r\nReattemptsSleep=1\r\nPort=" + IntToStr(server.Port) + "\r\n");
    SetState("Running");
  }
  void TearDown() override {
    TKvSysInfoStub::SetSleep(nullptr);
    TKvSysInfoStub::ClearCaches();
    TKvSysInfoGateWay::FreeSharedInstances();
    TInstallationSecrets::ClearOverrides();
  }

  void ServicesIni(const std::string& text) {
    test::WriteFile(TKvSysInfoStub::ServicesIniPath(), text);
  }
  // Publishes the service's state as its daemon would, for this process.
  void SetState(const std::string& word, int pid = ::getpid()) {
    ::mkdir((box.Root() + "run").c_str(), 0755);
    test::WriteFile(ServiceStateFile(TKvSysInfoStub::kServiceName),
                    "Pid=" + IntToStr(pid) + "\nState=" + word + "\n");
  }

  test::FakeEnv env;
  ScopedEnv scoped{env};
  test::LogSandbox box;
  TFakeService service;
  TInProcessServer server{service};
  std::vector<int> pauses;
  std::function<void(int)> onPause;
};

// ---- The service check ------------------------------------------------------------

TEST_F(SysInfoStubTest, ServiceStatesOtherThanRunningGiveOneErrorLine) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  const struct {
    std::string state;  // empty: no state file
    int pid;
    std::string line;
    size_t pauses;
  } cases[] = {
      {"", 0, kNotInstalledLine, 0},
      {"Stopped", ::getpid(), StateLine("detenido"), 4},
      {"Running", gone, StateLine("detenido"), 4},  // names a process that is gone
      {"StartPending", ::getpid(), StateLine("pendiente de inicio"), 0},
      {"StopPending", ::getpid(), StateLine("pendiente de detenerse"), 0},
      {"ContinuePending", ::getpid(), StateLine("pendiente de continuar"), 0},
      {"PausePending", ::getpid(), StateLine("pendiente de pausado"), 0},
      {"Paused", ::getpid(), StateLine("pausado"), 0},
      {"Confundido", ::getpid(), StateLine("desconocido"), 0},
  };
  for (const auto& c : cases) {
    ::unlink(ServiceStateFile(TKvSysInfoStub::kServiceName).c_str());
    if (!c.state.empty()) SetState(c.state, c.pid);
    pauses.clear();
    EXPECT_EQ(TKvSysInfoStub::GetServer("S1", sdoBasic), c.line) << c.state;
    EXPECT_EQ(pauses, std::vector<int>(c.pauses, 1000)) << c.state;
    EXPECT_FALSE(TKvSysInfoStub::SetServer("S1", "Port=1<N>\r\n")) << c.state;
  }
  EXPECT_EQ(service.CallsOf(""), 0);
}

TEST_F(SysInfoStubTest, AServiceThatStartsWhileWaitedForIsCalled) {
  SetState("Stopped");
  onPause = [this](int n) {
    if (n == 2) SetState("Running");
  };
  EXPECT_EQ(TKvSysInfoStub::GetServer("S1", sdoBasic),
            "InstallationNumber=S1<S>\r\nServerSystemDir=/srv/s1<S>\r\n");
  EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(SysInfoStubTest, ThePauseIsReadFromServicesIniAndWrittenBackWhenMissing) {
  const std::string ini = TKvSysInfoStub::ServicesIniPath();
  const struct {
    const char* before;  // nullptr: no file
    int milliseconds;
    const char* after;
  } cases[] = {
      {nullptr, 2000, nullptr},
      {"[sysinfoservice]\r\nreattemptssleep=3\r\n", 3000,
       "[sysinfoservice]\r\nreattemptssleep=3\r\n"},
      {"; nota\r\n[Otra]\r\nA=1\r\n[SysInfoService]\r\nPort=1\r\n", 2000,
       "; nota\r\n[Otra]\r\nA=1\r\n[SysInfoService]\r\nReattemptsSleep=2\r\nPort=1\r\n"},
      {"[SysInfoService]\r\nReattemptsSleep=-1\r\n", 2000,
       "[SysInfoService]\r\nReattemptsSleep=2\r\n"},
      {"[Otra]\r\nA=1\r\n", 2000, "[Otra]\r\nA=1\r\n[SysInfoService]\r\nReattemptsSleep=2\r\n"},
      {"[SysInfoService]\r\nReattemptsSleep=-5\r\n", 2000,
       "[SysInfoService]\r\nReattemptsSleep=-5\r\n"},
      {"[SysInfoService]\r\nReattemptsSleep=0\r\n", 0, "[SysInfoService]\r\nReattemptsSleep=0\r\n"},
  };
  for (const auto& c : cases) {
    ::unlink(ini.c_str());
    if (c.before) test::WriteFile(ini, c.before);
    EXPECT_EQ(TKvSysInfoStub::ReadReattemptsSleep(), c.milliseconds)
        << (c.before ? c.before : "none");
    if (c.after)
      EXPECT_EQ(test::ReadFile(ini), c.after);
    else
      EXPECT_FALSE(FileExists(ini));
  }
}

TEST_F(SysInfoStubTest, ADeadServiceOrAnotherKeyGiveErrorLinesAtOnce) {
  // The service says it runs but nobody listens on its port.
  ServicesIni("[SysInfoService]\r\nPort=" + IntToStr(test::FreePort()) + "\r\n");
  EXPECT_EQ(
      TKvSysInfoStub::GetClient("0001", cdoBasic).rfind("SysInfoException=Falla del canal", 0), 0u);
  ServicesIni("[SysInfoService]\r\nPort=" + IntToStr(server.Port) + "\r\n");
  TInstallationSecrets::SetOverride("SysInfoChannelKey", "00112233445566778899AABBCCDDEEFF");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      TKvSysInfoStub::GetClient("0001", cdoBasic).rfind("SysInfoException=Falla del canal", 0), 0u);
  EXPECT_FALSE(TKvSysInfoStub::SetClient("0001", "Description=x<S>\r\n"));
  EXPECT_FALSE(TKvSysInfoStub::ServicesInterruped());
  TKvSysInfoStub::InterruptServices();
  std::string out = "x";
  EXPECT_EQ(TKvSysInfoStub::Execute("Eco", "a", out).rfind("SysInfoException=", 0), 0u);
  EXPECT_EQ(out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(service.Interrupted);
  EXPECT_EQ(service.CallsOf(""), 0);
  EXPECT_EQ(ErrorOf([] {
              TKvSysInfoGateWay::GetClientNewInstance("0001");
            }).rfind("Exception: Falla del canal", 0),
            0u);
}

// ---- Caches ------------------------------------------------------------------------

TEST_F(SysInfoStubTest, ABasicClientRecordIsKeptForAMinuteAndDroppedAfterSetClient) {
  const TDateTime t0 = EncodeDate(2013, 7, 1) + EncodeTime(10, 0, 0, 0);
  env.SetNow(t0);
  const std::string text = TKvSysInfoStub::GetClient("0001", cdoBasic);
  EXPECT_EQ(text, "InstallationNumber=0001<S>\r\nDescription=Puesto Añelo<S>\r\n");
  env.SetNow(t0 + 1.0 / 1440);  // exactly one minute: still fresh
  EXPECT_EQ(TKvSysInfoStub::GetClient("0001", cdoBasic), text);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 1);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0 " + TKvWinUser::CurrentUserName_Short()), 1);

  // Other data options are never kept.
  TKvSysInfoStub::GetClient("0001", cdoCUConfig);
  TKvSysInfoStub::GetClient("0001", cdoCUConfig);
  EXPECT_EQ(service.CallsOf("GetClient 0001 3"), 2);

  // A refused SetClient keeps the entry; a stored one drops it.
  service.SetAnswers = {false};
  EXPECT_FALSE(TKvSysInfoStub::SetClient("0001", "Description=Otra<S>\r\n"));
  TKvSysInfoStub::GetClient("0001", cdoBasic);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 1);
  EXPECT_TRUE(TKvSysInfoStub::SetClient("0001", "Description=Otra<S>\r\n"));
  TKvSysInfoStub::GetClient("0001", cdoBasic);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 2);

  // Older than a minute: asked again.
  env.SetNow(t0 + 1.0 / 1440 + 2.0 / 86400000);
  TKvSysInfoStub::GetClient("0001", cdoBasic);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 2);
  env.SetNow(t0 + 3.0 / 1440);
  TKvSysInfoStub::GetClient("0001", cdoBasic);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 3);
}

TEST_F(SysInfoStubTest, ErrorLinesAreNeverKept) {
  EXPECT_EQ(TKvSysInfoStub::GetClient("0099", cdoBasic),
            "SysInfoException=La instalación 0099 no está registrada.");
  TKvSysInfoStub::GetClient("0099", cdoBasic);
  EXPECT_EQ(service.CallsOf("GetClient 0099 0"), 2);

  // A platform record with an error line in it is not kept either.
  service.PlatformServer = "SocketPort=211<N>\r\nSysInfoException=parcial\r\n";
  TKvSysInfoStub::GetPlatformServer();
  service.PlatformServer = "SocketPort=212<N>\r\n";
  EXPECT_EQ(TKvSysInfoStub::GetPlatformServer(), "SocketPort=212<N>\r\n");
  EXPECT_EQ(TKvSysInfoStub::GetPlatformServer(), "SocketPort=212<N>\r\n");
  EXPECT_EQ(service.CallsOf("GetPlatformServer"), 2);
  EXPECT_TRUE(TKvSysInfoStub::SetPlatformServer("SocketPort=213<N>\r\n"));
  TKvSysInfoStub::GetPlatformServer();
  EXPECT_EQ(service.CallsOf("GetPlatformServer"), 3);
  TKvSysInfoStub::GetPlatformClient();
  TKvSysInfoStub::GetPlatformClient();
  EXPECT_EQ(service.CallsOf("GetPlatformClient"), 1);
}

// ---- The gateway -------------------------------------------------------------------

TEST_F(SysInfoStubTest, TheGuardRefusesSharedInstancesInsideTheSurrogateHost) {
  const std::string refused =
      "Exception: No debería utilizar éste método dentro de un componente COM+, cree una nueva "
      "instancia usando SysClientNewInstance, SysServerNewInstance, SysClientsNewInstance, "
      "SysServersNewInstance.";
  env.SetExecutablePath("/opt/korvex/DllHost.EXE");
  const std::vector<std::function<void()>> shared = {
      [] { TKvSysInfoGateWay::GetClient("0001"); },
      [] { TKvSysInfoGateWay::GetClients(tsBoth); },
      [] { TKvSysInfoGateWay::GetServer("S1"); },
      [] { TKvSysInfoGateWay::GetServers(tsOrbel); },
      [] { TKvSysInfoGateWay::GetPlatformServer(); },
      [] { TKvSysInfoGateWay::GetPlatformClient(); },
  };
  for (const auto& call : shared) EXPECT_EQ(ErrorOf(call), refused);
  EXPECT_EQ(service.CallsOf(""), 0);
  EXPECT_EQ(TKvSysInfoGateWay::GetClientNewInstance("0001")->Description(), "Puesto Añelo");
  EXPECT_EQ(TKvSysInfoGateWay::GetServersNewInstance(tsVelmo)->Servers().size(), 2u);
  EXPECT_EQ(TKvSysInfoGateWay::GetPlatformServerNewInstance()->SocketPort(), 211);

  // The surrogate's name is a setting.
  ServicesIni("[SysInfoService]\r\nPort=" + IntToStr(server.Port) +
              "\r\nSurrogateHost=kvsurrogate\r\n");
  EXPECT_EQ(TKvSysInfoGateWay::GetClient("0001").Description(), "Puesto Añelo");
  env.SetExecutablePath("/opt/korvex/kvsurrogate");
  EXPECT_EQ(ErrorOf([] { TKvSysInfoGateWay::GetServer("S1"); }), refused);
}

TEST_F(SysInfoStubTest, SharedInstancesAndErrorsRaised) {
  TSysClientW& first = TKvSysInfoGateWay::GetClient("0001");
  EXPECT_EQ(first.InstallationNumber(), "0001");
  // The record fetches its views through the gateway's handler.
  EXPECT_EQ(first.CUConfig().Company(), "7");
  EXPECT_EQ(first.SysExpOptions().Count(), 1);
  EXPECT_EQ(service.CallsOf("GetClient 0001 3"), 1);

  EXPECT_EQ(ErrorOf([] { TKvSysInfoGateWay::GetClient("0099"); }),
            "Exception: La instalación 0099 no está registrada.");

  TSysServerW& s = TKvSysInfoGateWay::GetServer("S1");
  EXPECT_EQ(s.SystemDir(), "/srv/s1");
  EXPECT_EQ(s.DictionaryCnxnStr(), "Data Source=x");
  EXPECT_EQ(service.CallsOf("GetServer S1 2"), 1);
  EXPECT_EQ(TKvSysInfoGateWay::GetClients(tsVelmo).Clients(), TSysInfoLines{"0001"});
  EXPECT_EQ(service.CallsOf("GetClients 1"), 1);
  EXPECT_EQ(TKvSysInfoGateWay::GetServers(static_cast<TTypeSystem>(7)).Servers().size(), 2u);
  EXPECT_EQ(service.CallsOf("GetServers 2"), 1);

  // The handlers map data options outside their range to the basic record.
  std::string text;
  TKvSysInfoGateWay::FetchClientData("0001", 9, text);
  EXPECT_EQ(service.CallsOf("GetClient 0001 0"), 1);  // served from the cache
  TKvSysInfoGateWay::FetchServerData("S1", 3, text);
  EXPECT_EQ(service.CallsOf("GetServer S1 0"), 2);

  std::string out = "previo";
  TKvSysInfoGateWay::Execute("Eco", "entrada", out);
  EXPECT_EQ(out, "entrada");
  EXPECT_EQ(ErrorOf([&] { TKvSysInfoGateWay::Execute("Nada", "x", out); }),
            "Exception: Proceso desconocido: Nada");
  EXPECT_EQ(out, "");

  EXPECT_FALSE(TKvSysInfoGateWay::ServicesInterruped());
  TKvSysInfoGateWay::InterrupServices();
  EXPECT_TRUE(TKvSysInfoGateWay::ServicesInterruped());
  TKvSysInfoGateWay::ReleaseServices();
  EXPECT_FALSE(service.Interrupted);
}

TEST_F(SysInfoStubTest, SetOperationsSendEveryPendingTextAndClearThemWhateverTheResult) {
  box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=524287\n");
  auto client = TKvSysInfoGateWay::GetClientNewInstance("0001");
  client->SetDescription("Nueva");
  client->ConnectionInfo().SetDataPort(211);
  client->SysExpOptions().Add("Exp.Dos");
  service.SetAnswers = {true, false, true};
  EXPECT_FALSE(TKvSysInfoGateWay::SetClient(*client));
  EXPECT_EQ(service.SetTexts,
            (std::vector<AnsiString>{"Description=Nueva<S>\r\n", "DataPort=211<N>\r\n",
                                     "ExpOption1=COM_Classname=Exp.Dos\r\n"}));
  EXPECT_EQ(client->ModifiedValues(), "");
  EXPECT_EQ(client->ConnectionInfo().ModifiedValues(), "");
  EXPECT_EQ(client->SysExpOptions().ModifiedValues(), "");
  EXPECT_TRUE(TKvSysInfoGateWay::SetClient(*client));  // three empty texts, all stored
  EXPECT_EQ(service.CallsOf("SetClient 0001"), 6);

  client->CUConfig().SetCompany("9");
  service.SetAnswers = {false};
  EXPECT_FALSE(TKvSysInfoGateWay::SetClientCurrentUser(*client));
  EXPECT_EQ(service.SetTexts.back(), "UltimoAccesoEmpresa=9<S>\r\n");
  EXPECT_EQ(client->CUConfig().ModifiedValues(), "");

  auto srv = TKvSysInfoGateWay::GetServerNewInstance("S1");
  srv->SetPort(8080);
  EXPECT_TRUE(TKvSysInfoGateWay::SetServer(*srv));
  EXPECT_EQ(service.SetTexts.back(), "Port=8080<N>\r\n");
  EXPECT_EQ(srv->ModifiedValues(), "");
  auto platform = TKvSysInfoGateWay::GetPlatformClientNewInstance();
  platform->SetCommonFilesKorvexShared("/comp");
  service.SetAnswers = {false};
  EXPECT_FALSE(TKvSysInfoGateWay::SetPlatformClient(*platform));
  EXPECT_EQ(service.SetTexts.back(), "CommonFilesKorvecShared=/comp<S>\r\n");
  EXPECT_EQ(platform->ModifiedValues(), "");

  const std::string log = AnsiToUtf8(test::ReadFile(box.LogsDir() + "kvwizard.log"));
  EXPECT_EQ(test::CountOf(log, "TKvSysInfoGateWay.SetClient Invocadorkvwizard"), 2u) << log;
  EXPECT_EQ(test::CountOf(log, "TKvSysInfoGateWay.SetClientCurrentUser Invocadorkvwizard"), 1u)
      << log;
}

}  // namespace
}  // namespace kv
