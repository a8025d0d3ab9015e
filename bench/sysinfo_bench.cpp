// A basic client record read through the system-information gateway from a
// running kvsysinfod, against a bare loopback request/response that moves
// the same bytes, alternately in one run so that a busy machine weighs on
// all three alike:
//
//   cold  GetClientNewInstance with the stub's cache emptied first: the
//         service check, a new channel (connect, DES, one request), the
//         record built
//   warm  the same read served from the stub's one-minute cache
//   bare  a new loopback connection carrying a request of the cold read's
//         frame size, answered with its response frame's size
//
// Counters: cold_us, warm_us, bare_us per read, and the ratios cold/bare and
// warm/bare (1.0 would mean the gateway costs nothing over the bytes).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "log/uKvPaths.h"
#include "platform/env.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "platform/win/registry.h"
#include "sysinfo/Lib_SysInfo_Intf.h"
#include "sysinfo/uKvSysInfoGW.h"
#include "sysinfo/uKvSysInfoStub.h"
#include "sysinfo/uKvWinUser.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A private installation with kvsysinfod running in it.
struct TInstallation {
  kv::test::TempDir Dir;
  std::unique_ptr<kv::test::ChildProcess> Service;
  size_t RequestBytes = 0, ResponseBytes = 0;

  TInstallation() {
    const std::string root = Dir.Path();
    kv::test::WriteFile(
        root + "registry.ini",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
        "Shell Folders]\nCommon AppData=" +
            root + "\n");
    setenv("KV_REGISTRY", (root + "registry.ini").c_str(), 1);
    setenv("KV_RUN_DIR", (root + "run").c_str(), 1);
    setenv("KV_SECRETS", (root + "no-secrets.ini").c_str(), 1);
    kv::TKvPaths::ClearCache();
    const std::string records = kv::TKvPaths::ApplicationData_Korvex("") + "kvsysinfod.records";
    kv::test::WriteFile(
        records,
        "[Client:0001]\nPlataformaCliente=VELMO<S>\nDescription=Puesto de Nómina<S>\n"
        "SystemDir=/opt/korvex/<S>\nWorkingDir=/srv/korvex/<S>\nServerName=127.0.0.1<S>\n"
        "DataPort=211<N>\nDataConnType=2<N>\nUniqueConnection=True<B>\n");
    chmod(records.c_str(), 0600);
    Service = std::make_unique<kv::test::ChildProcess>(
        KVSYSINFOD, std::vector<std::string>{"--settings", root + "none.ini", "--port", "0"},
        std::vector<std::string>{});
    const std::string line = Service->FirstLine();
    const int port = kv::StrToIntDef(line.substr(line.rfind(' ') + 1), 0);
    kv::test::WriteFile(kv::TKvSysInfoStub::ServicesIniPath(),
                        "[SysInfoService]\r\nPort=" + std::to_string(port) + "\r\n");

    // The frames of one read, as the channel sends them.
    const kv::TRODesKey key = kv::SysInfoChannelKey();
    kv::TROBinMessage request;
    request.InitializeRequest(kv::LibraryName_Lib_SysInfo, kv::ServiceName_Svr_SysInfo,
                              "GetClient");
    request.WriteAnsiString("0001");
    request.WriteAnsiString(kv::Utf8ToAnsi(kv::TKvWinUser::CurrentUserName_Short()));
    request.WriteInteger(kv::cdoBasic);
    RequestBytes = 4 + key.Encrypt(request.Finalize()).size();
    kv::TROBinMessage response;
    response.InitializeResponse(kv::ServiceName_Svr_SysInfo, "GetClient");
    response.WriteAnsiString(kv::Utf8ToAnsi(kv::TKvSysInfoStub::GetClient("0001", kv::cdoBasic)));
    ResponseBytes = 4 + key.Encrypt(response.Finalize()).size();
  }
};

// Answers each connection's request of `request` bytes with `response` bytes.
class TBareServer {
 public:
  TBareServer(size_t request, size_t response) : FRequest(request), FResponse(response, 'r') {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, 64);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this] {
      std::string buf(FRequest, '\0');
      while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int s = accept(FListen, nullptr, nullptr);
        if (s < 0) continue;
        size_t got = 0;
        while (got < FRequest) {
          const ssize_t n = recv(s, buf.data() + got, FRequest - got, 0);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        (void)send(s, FResponse.data(), FResponse.size(), MSG_NOSIGNAL);
        close(s);
      }
    });
  }
  ~TBareServer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }

  // One request and its whole response over a new connection.
  void Exchange(const std::string& request) const {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buf(FResponse.size(), '\0');
    size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = recv(s, buf.data() + got, buf.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(s);
  }

  int Port = 0;

 private:
  size_t FRequest;
  std::string FResponse;
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

void BM_ClientRecordRead(benchmark::State& state) {
  static TInstallation installation;
  static TBareServer bare(installation.RequestBytes, installation.ResponseBytes);
  const std::string request(installation.RequestBytes, 'q');
  double cold = 0, warm = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    kv::TKvSysInfoStub::ClearCaches();
    auto c = kv::TKvSysInfoGateWay::GetClientNewInstance("0001");
    const auto t1 = Clock::now();
    auto w = kv::TKvSysInfoGateWay::GetClientNewInstance("0001");
    const auto t2 = Clock::now();
    bare.Exchange(request);
    const auto t3 = Clock::now();
    if (c->Description().empty() || w->Description().empty()) state.SkipWithError("no record");
    cold += std::chrono::duration<double, std::micro>(t1 - t0).count();
    warm += std::chrono::duration<double, std::micro>(t2 - t1).count();
    plain += std::chrono::duration<double, std::micro>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cold_us"] = cold / n;
  state.counters["warm_us"] = warm / n;
  state.counters["bare_us"] = plain / n;
  state.counters["cold/bare"] = cold / plain;
  state.counters["warm/bare"] = warm / plain;
  state.counters["request_B"] = static_cast<double>(installation.RequestBytes);
  state.counters["response_B"] = static_cast<double>(installation.ResponseBytes);
}
BENCHMARK(BM_ClientRecordRead)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
