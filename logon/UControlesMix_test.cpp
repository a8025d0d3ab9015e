#include "logon/UControlesMix.h"

#include <gtest/gtest.h>

#include "logon/SConnect_VX_testserver.h"
#include "platform/win/registry.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

constexpr const char* kCounterID = "{0D6B1A4E-6C0A-4E7C-9C3B-2B8E7E7A0011}";
constexpr const char* kHiddenID = "{0D6B1A4E-6C0A-4E7C-9C3B-2B8E7E7A0012}";

// Add(by reference n): n + 1; counts the objects made.
std::atomic<int> gCreated{0};
class TCounter : public TDispatchObject {
 public:
  TCounter() {
    ++gCreated;
    AddMember("Add", DISPATCH_METHOD, [](std::span<Variant> a) {
      a[0].SetRefValue(a[0].AsInteger() + 1);
      return Variant(true);
    });
  }
};

class ComponentConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.SetVariable("KV_REGISTRY", dir.Path() + "registry.ini");
    TRegistryStore::ClearOverrides();
    TComClassRegistry::RegisterClass(
        {"Test.Counter", kCounterID, [] { return std::make_shared<TCounter>(); }, true, true});
    TComClassRegistry::RegisterClass(
        {"Test.Hidden2", kHiddenID, [] { return std::make_shared<TCounter>(); }, false, false});
    conn.SetServerName("Test.Counter");
    conn.SetServerGUID(kCounterID);
    conn.SetConnectionType(ctSocket);
    conn.SetComputerName("127.0.0.1");
    conn.SetPort(server.Port);
  }
  test::TempDir dir;
  test::FakeEnv env;
  ScopedEnv scoped{env};
  test::TTestServer server;
  TComponentConnectionVX conn;
};

using test::ErrorOf;

// A loopback port where nothing listens.
int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST_F(ComponentConnectionTest, SocketConnectsOnceAndCallsTheServer) {
  gCreated = 0;
  conn.SetConnected(true);
  conn.SetConnected(true);
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(gCreated, 1);
  int32_t n = 41;
  OleMethod(conn.AppServer(), "Add", {Variant::ByRef(varInteger, &n)});
  EXPECT_EQ(n, 42);
  conn.SetConnected(false);
  EXPECT_FALSE(conn.Connected());
  EXPECT_TRUE(conn.AppServer().IsEmpty());
}

TEST_F(ComponentConnectionTest, EventsWinOverTheStoredSettingsAlsoInTheProbe) {
  conn.SetComputerName("no-such-host.invalid");
  conn.SetPort(ClosedPort());
  conn._OnGetComputerName = [](TComponentConnectionVX&, std::string& d) { d = "127.0.0.1"; };
  conn._OnGetPort = [this](TComponentConnectionVX&, int32_t& d) { d = server.Port; };
  conn.ConnectWithTimeOut(2000);
  EXPECT_TRUE(conn.Connected());
  conn.SetConnected(false);
}

TEST_F(ComponentConnectionTest, ProbeFailureNamesTheServer) {
  conn.SetPort(ClosedPort());
  try {
    conn.ConnectWithTimeOut(0);
    FAIL();
  } catch (const TNoSocketServerConectionVx& e) {
    EXPECT_EQ(e.Message(),
              "Ocurrió un error accediendo al servidor de sockets. Verfique que el servicio se "
              "encuentre funcionando en el servidor 127.0.0.1.");
    EXPECT_NE(e.MensajeNativo().find("Connection refused"), std::string::npos) << e.MensajeNativo();
  }
  EXPECT_FALSE(conn.Connected());
}

TEST_F(ComponentConnectionTest, FailuresCarryHostAndServer) {
  conn.SetServerGUID(kHiddenID);
  EXPECT_EQ(ErrorOf([&] { conn.SetConnected(true); }),
            std::string("Exception: Object not available: ") + kHiddenID + " - 127.0.0.1 : Test.Counter");
  // DCOM connects without a probe, and fails naming the type and the class.
  conn.SetConnectionType(ctDCOM);
  conn.SetPort(ClosedPort());
  EXPECT_EQ(ErrorOf([&] { conn.ConnectWithTimeOut(100); }),
            std::string("EConnectionTypeNotAvailable: The connection type ctDCOM is not available - "
                        "127.0.0.1 : Test.Counter\r") + kHiddenID);
  conn.SetConnectionType(ctRDS);
  EXPECT_EQ(ErrorOf([&] { conn.SetConnected(true); }),
            "EConnectionTypeNotAvailable: The connection type ctRDS is not available - 127.0.0.1 : "
            "Test.Counter");
  EXPECT_FALSE(conn.Connected());
  conn.SetLoading(true);
  conn.SetConnected(true);  // ignored while loading
}

}  // namespace
}  // namespace kv
