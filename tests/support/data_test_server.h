// A data server for tests: serves the application server's data-component
// class (kDataServerProgID / kDataServerClassID, enabled for sockets) over the
// socket transport on a free loopback port, records every call it gets, and
// answers through a handler the test gives. It also counts the connections it
// serves, so a test can tell that a client closed its connection.
//
// The class is registered in this process for the server's lifetime; one
// server at a time. Thread-safety: the accessors may be called while clients
// are served.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant/variant.h"

namespace kv {
class TServerClientConnection;
}

namespace kv::test {

struct TDataCall {
  std::string Method;
  std::vector<Variant> Args;  // in call order, by-reference ones dereferenced
};

class TDataTestServer {
 public:
  // Answers one call: the method ("GetData", "Apply", "GetDataPage",
  // "GetDataPageXML", "Execute" or "GetLookUp") and its arguments in call
  // order; by-reference ones may be written with SetRefValue. What it raises
  // reaches the client as the call's error. The default answers Empty and
  // writes nothing.
  using THandler = std::function<Variant(const std::string& Method, std::span<Variant> Args)>;

  TDataTestServer();
  ~TDataTestServer();
  TDataTestServer(const TDataTestServer&) = delete;
  TDataTestServer& operator=(const TDataTestServer&) = delete;

  int Port() const { return FPort; }
  void SetHandler(THandler handler);
  std::vector<TDataCall> Calls();
  void ClearCalls();
  // Connections accepted so far, and those being served now.
  int ConnectionsAccepted();
  int OpenConnections();
  // Waits up to `ms` until no connection is being served; true when none is.
  bool WaitUntilNoneOpen(int ms = 5000);

 private:
  Variant Answer(const std::string& method, std::span<Variant> args);

  std::mutex FLock;
  std::condition_variable FChanged;
  THandler FHandler;
  std::vector<TDataCall> FCalls;
  std::vector<TServerClientConnection*> FOpen;  // to stop them at the end
  int FAccepted = 0;
  int FActive = 0;  // accepted and not yet ended
  int FListen = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  std::vector<std::thread> FClients;
};

}  // namespace kv::test
