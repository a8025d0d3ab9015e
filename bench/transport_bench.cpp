// Late-bound calls over the socket transport on loopback, against a bare TCP
// request/response that moves the same bytes, in one run.
//
//   BM_LateBoundInvoke  one Invoke of Join(text, integer by reference) on the
//                       server object through its proxy (dispatch id known)
//   BM_LateBoundByName  the same call by name, as the wizard makes it:
//                       GetIDsOfNames, then Invoke (two round trips)
//   BM_BareTcp          a request of the Invoke block's size answered with the
//                       answer block's size, over a plain socket
//   BM_BareTcpByName    the two exchanges of the by-name call, likewise
//   BM_RecordsetByValue a call returning a lookup-sized recordset (75,000 rows,
//                       20 columns of mixed types) by value; bytes/s counts
//                       the recordset's persisted bytes
//
// After the table the program prints the ratios of calls per second
// (late-bound / bare; 1.0 would mean the protocol costs nothing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logon/SConnect_VX.h"
#include "platform/ado/recordset.h"
#include "platform/com/ComObj.h"

namespace {

constexpr const char* kBenchID = "{BE0C0000-0000-0000-0000-000000000001}";
const std::string kText = "clave-de-conexión-de-prueba";

// 75,000 rows of 20 columns: integers, decimals as doubles, texts and dates.
const std::shared_ptr<kv::TRecordset>& LookupRecordset() {
  static const std::shared_ptr<kv::TRecordset> rs = [] {
    auto r = kv::TRecordset::Create();
    for (int c = 0; c < 20; ++c) {
      const std::string name = "C" + std::to_string(c);
      switch (c % 4) {
        case 0: r->Fields().Append(name, kv::adInteger); break;
        case 1: r->Fields().Append(name, kv::adDouble); break;
        case 2: r->Fields().Append(name, kv::adVarChar, 40); break;
        default: r->Fields().Append(name, kv::adDBTimeStamp); break;
      }
    }
    r->Open();
    std::vector<std::vector<kv::Variant>> rows;
    for (int i = 0; i < 75000; ++i) {
      std::vector<kv::Variant> row;
      for (int c = 0; c < 20; ++c) {
        switch (c % 4) {
          case 0: row.emplace_back(i * 20 + c); break;
          case 1: row.emplace_back(i * 1.25 + c); break;
          case 2: row.emplace_back("Concepto " + std::to_string(i) + "/" + std::to_string(c)); break;
          default: row.push_back(kv::Variant::Date(41275.0 + i % 1000)); break;
        }
      }
      rows.push_back(std::move(row));
    }
    r->AppendFetchedRows(std::move(rows));
    return r;
  }();
  return rs;
}

class TBenchObject : public kv::TDispatchObject {
 public:
  TBenchObject() {
    AddMember("Lookup", kv::DISPATCH_METHOD,
              [](std::span<kv::Variant>) { return kv::Variant::Dispatch(LookupRecordset()); });
    AddMember("Join", kv::DISPATCH_METHOD | kv::DISPATCH_PROPERTYGET,
              [](std::span<kv::Variant> a) {
                a[1].SetRefValue(a[1].AsInteger() + 1);
                return kv::Variant(a[0].AsString());
              });
  }
};

int Listen(int& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(s, 4);
  return s;
}

bool ReadAll(int s, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    const ssize_t r = ::recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The protocol's server: one served connection per client.
struct TProtocolServer {
  int listen = -1, port = 0;
  std::thread thread;
  TProtocolServer() {
    kv::TComClassRegistry::RegisterClass(
        {"Bench.Object", kBenchID, [] { return std::make_shared<TBenchObject>(); }, true, true});
    listen = Listen(port);
    thread = std::thread([this] {
      const int c = ::accept(listen, nullptr, nullptr);
      if (c < 0) return;
      // kvappserver's defaults: 1 MiB blocks, 30 s idle, 60 s a block.
      kv::TTransportLimits limits;
      limits.MaxBlockSize = 1 << 20;
      limits.IdleTimeoutMs = 30000;
      limits.BlockTimeoutMs = 60000;
      kv::TServerClientConnection conn(c, limits);
      conn.Run();
    });
  }
  ~TProtocolServer() {
    ::shutdown(listen, SHUT_RDWR);
    ::close(listen);
    thread.join();
  }
};

// A bare server: reads a header and its payload, answers with `reply` bytes
// (the size of the next answer is taken in turn from `replies`).
struct TBareServer {
  int listen = -1, port = 0;
  std::thread thread;
  explicit TBareServer(std::vector<size_t> replies) {
    listen = Listen(port);
    thread = std::thread([this, replies] {
      const int c = ::accept(listen, nullptr, nullptr);
      if (c < 0) return;
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<char> buf(1 << 16);
      for (size_t turn = 0;; ++turn) {
        int32_t header[2];
        if (!ReadAll(c, header, 8) || !ReadAll(c, buf.data(), static_cast<size_t>(header[1]))) break;
        const size_t n = replies[turn % replies.size()];
        if (::send(c, buf.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      }
      ::close(c);
    });
  }
  ~TBareServer() {
    ::shutdown(listen, SHUT_RDWR);
    ::close(listen);
    thread.join();
  }
};

// Sizes of the blocks a by-name call moves: {call, answer} for
// GetIDsOfNames and for Invoke, measured by running one call between two
// interpreters.
struct TSizes {
  size_t namesCall = 0, namesAnswer = 0, invokeCall = 0, invokeAnswer = 0;
};

class TMeasuringLink : public kv::ISendDataBlock {
 public:
  kv::TDataBlockInterpreter* Peer = nullptr;
  TMeasuringLink* Back = nullptr;
  std::unique_ptr<kv::TDataBlock> Answer;
  std::vector<size_t> Sizes;
  std::unique_ptr<kv::TDataBlock> Send(kv::TDataBlock& data, bool wait) override {
    Sizes.push_back(data.Memory().size());
    if (kv::IsResultSignature(data.Signature())) {
      Back->Answer = std::make_unique<kv::TDataBlock>(data);
      Back->Answer->Rewind();
      return nullptr;
    }
    kv::TDataBlock copy(data);
    copy.Rewind();
    Peer->InterpretData(copy);
    return wait ? std::move(Answer) : nullptr;
  }
};

TSizes MeasureSizes() {
  TMeasuringLink toServer, toClient;
  kv::TDataBlockInterpreter client(toServer), server(toClient);
  toServer.Peer = &server;
  toClient.Peer = &client;
  toServer.Back = &toClient;
  toClient.Back = &toServer;
  server.StoreObject(std::make_shared<TBenchObject>());
  int32_t n = 1;
  const int32_t dispid = client.CallGetIDsOfNames(0, "Join");
  std::vector<kv::Variant> args{kv::Variant::ByRef(kv::varInteger, &n), kv::Variant(kText)};
  kv::Variant result;
  client.CallInvoke(0, dispid, kv::DISPATCH_METHOD | kv::DISPATCH_PROPERTYGET, args, &result);
  TSizes s;
  s.namesCall = toServer.Sizes.at(0);
  s.namesAnswer = toClient.Sizes.at(0);
  s.invokeCall = toServer.Sizes.at(1);
  s.invokeAnswer = toClient.Sizes.at(1);
  return s;
}

const TSizes& Sizes() {
  static const TSizes s = MeasureSizes();
  return s;
}

// Connects `conn` to the protocol server's bench object.
std::shared_ptr<kv::IDispatch> ConnectToBenchObject(kv::TSocketConnection& conn, const TProtocolServer& server) {
  conn.SetSupportCallbacks(false);
  conn.SetAddress("127.0.0.1");
  conn.SetPort(server.port);
  conn.SetServerName("Bench.Object");
  conn.SetReceiveTimeOut(120000);  // the session component's default
  conn.SetConnected(true);
  return conn.AppServer().AsDispatch();
}

void RunLateBound(benchmark::State& state, bool byName) {
  TProtocolServer server;
  kv::TSocketConnection conn;
  const auto disp = ConnectToBenchObject(conn, server);
  const int32_t dispid = disp->GetIDsOfNames("Join");
  int32_t n = 0;
  for (auto _ : state) {
    if (byName) {
      benchmark::DoNotOptimize(kv::DispatchInvoke(*disp, "Join", kv::DISPATCH_METHOD | kv::DISPATCH_PROPERTYGET,
                                                  {kText, kv::Variant::ByRef(kv::varInteger, &n)}));
    } else {
      std::vector<kv::Variant> args{kv::Variant::ByRef(kv::varInteger, &n), kv::Variant(kText)};
      kv::Variant result;
      disp->Invoke(dispid, kv::DISPATCH_METHOD | kv::DISPATCH_PROPERTYGET, args, &result);
      benchmark::DoNotOptimize(result);
    }
  }
  if (n != static_cast<int32_t>(state.iterations())) state.SkipWithError("the by-reference integer did not come back changed");
  state.SetItemsProcessed(state.iterations());
  conn.SetConnected(false);
}

void RunBare(benchmark::State& state, bool byName) {
  const TSizes& s = Sizes();
  std::vector<std::pair<size_t, size_t>> exchanges;
  if (byName) exchanges.emplace_back(s.namesCall, s.namesAnswer);
  exchanges.emplace_back(s.invokeCall, s.invokeAnswer);
  std::vector<size_t> replies;
  for (const auto& e : exchanges) replies.push_back(e.second);
  TBareServer server(replies);
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(server.port));
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buf(1 << 16, 'x');
  for (auto _ : state) {
    for (const auto& e : exchanges) {
      const int32_t header[2] = {0xDA02, static_cast<int32_t>(e.first - 8)};
      std::memcpy(buf.data(), header, 8);
      if (::send(c, buf.data(), e.first, MSG_NOSIGNAL) != static_cast<ssize_t>(e.first) ||
          !ReadAll(c, buf.data(), e.second)) {
        state.SkipWithError("bare exchange failed");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(c);
}

void BM_RecordsetByValue(benchmark::State& state) {
  LookupRecordset();  // built once, outside the timing
  TProtocolServer server;
  kv::TSocketConnection conn;
  const auto disp = ConnectToBenchObject(conn, server);
  const int64_t bytes = static_cast<int64_t>(LookupRecordset()->SaveToBytes().size());
  for (auto _ : state) {
    auto rs = std::dynamic_pointer_cast<kv::TRecordset>(
        kv::DispatchInvoke(*disp, "Lookup", kv::DISPATCH_METHOD, {}).AsDispatch());
    if (!rs || rs->RecordCount() != 75000) state.SkipWithError("the recordset did not arrive whole");
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["recordset_MB"] = bytes / 1e6;
  conn.SetConnected(false);
}
BENCHMARK(BM_RecordsetByValue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LateBoundInvoke(benchmark::State& state) { RunLateBound(state, false); }
void BM_BareTcp(benchmark::State& state) { RunBare(state, false); }
void BM_LateBoundByName(benchmark::State& state) { RunLateBound(state, true); }
void BM_BareTcpByName(benchmark::State& state) { RunBare(state, true); }
BENCHMARK(BM_LateBoundInvoke)->UseRealTime();
BENCHMARK(BM_BareTcp)->UseRealTime();
BENCHMARK(BM_LateBoundByName)->UseRealTime();
BENCHMARK(BM_BareTcpByName)->UseRealTime();

// Remembers each benchmark's calls per second for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Single runs, or the mean of repetitions.
      if (!r.aggregate_name.empty() && r.aggregate_name != "mean") continue;
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("blocks: GetIDsOfNames %zu/%zu bytes, Invoke %zu/%zu bytes (call/answer)\n",
              Sizes().namesCall, Sizes().namesAnswer, Sizes().invokeCall, Sizes().invokeAnswer);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b) {
    const auto x = reporter.rates.find(a), y = reporter.rates.find(b);
    if (x != reporter.rates.end() && y != reporter.rates.end() && y->second > 0)
      std::printf("ratio %s / %s = %.2f\n", a, b, x->second / y->second);
  };
  ratio("BM_LateBoundInvoke", "BM_BareTcp");
  ratio("BM_LateBoundByName", "BM_BareTcpByName");
  benchmark::Shutdown();
  return 0;
}
