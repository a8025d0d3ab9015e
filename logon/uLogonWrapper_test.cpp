#include "logon/uLogonWrapper.h"

#include <gtest/gtest.h>

#include "logon/uLogueo_testserver.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

TEST(LogOnWrapper, ForwardsEveryOperationToTheRealServer) {
  test::TScriptedLogOnServer server;
  {
    TLogOnWrapper w;
    ASSERT_EQ(server.Script->Created, 1);
    std::string err;
    Variant data;
    int32_t count = 0;
    std::string request = "<x/>";
    struct Case {
      std::function<std::string()> call;
      std::string result, recorded;
    };
    const std::vector<Case> cases = {
        {[&] { return std::to_string(w.LogOn("9", 1, "ana", "pw", "3", "App", 5, 2, 4, err)); }, "-1",
         "LogOn(9,1,ana,pw,3,App,5,2,4)"},
        {[&] { return std::to_string(w.LogOnDomainAdmin("9", 0, "ana", "pw", "App", 5, 2, 4, err)); },
         "-1", "LogOnDomainAdmin(9,0,ana,pw,2,4)"},
        {[&] { return std::to_string(w.LogOnOrbelAdmin("9", 0, "ana", "pw", "App", 5, 2, 4, err)); },
         "-1", "LogOnOrbelAdmin(9,0,ana,pw,2,4)"},
        {[&] { w.WriteLog("línea"); return server.Script->Log.back(); }, "línea", "WriteLog"},
        {[&] { return w.Options(); }, "opciones", "Options"},
        {[&] { return std::to_string(w.LogState()); }, "0", "LogState"},
        {[&] { return w.ConnectionKey(); }, "key", "ConnectionKey"},
        {[&] { return w.ServerComputerName(); }, "host", "ServerComputerName"},
        {[&] { return std::to_string(w.ServerPort()); }, "211", "ServerPort"},
        {[&] { return w.InstallationInfo()->CountryCode(); }, "AR", "InstallationInfo"},
        {[&] { return std::to_string(w.UserKind("9", "ana", true)); }, "0", "UserKind(ana,true)"},
        {[&] { return w.ComponentServerGUID("Conceptos", 3); }, "{GUID}", "ComponentServerGUID(Conceptos,3)"},
        {[&] { return w.ComponentServerName("{G}"); }, "Server.Name", "ComponentServerName({G})"},
        {[&] { return std::to_string(w.LookUpServerPort()); }, "212", "LookUpServerPort"},
        {[&] { return w.ReportServerComputerName(); }, "report", "ReportServerComputerName"},
        {[&] { return w.KeyFields_rs("Conceptos"); }, "ID", "Get_KeyFields_rs(Conceptos)"},
        {[&] { return std::to_string(w.GetIDsOfNames("Name")); }, "7", "GetIDsOfNames(Name)"},
        {[&] { w.GetDataPageEx("C", data, count, 10, Variant(), Variant()); return std::string(); }, "",
         "GetDataPageEx"},
        {[&] { w.GetDataPageXML(request, data); return std::string(); }, "", "GetDataPageXML"},
        {[&] { w.LogOff(); return std::string(); }, "", "LogOff"},
    };
    for (const auto& c : cases) {
      server.Script->Calls.clear();
      EXPECT_EQ(c.call(), c.result) << c.recorded;
      ASSERT_EQ(server.Script->Calls.size(), 1u) << c.recorded;
      EXPECT_EQ(server.Script->Calls[0], c.recorded);
    }
    server.Script->Calls.clear();
  }
  // Destruction logs the server off.
  EXPECT_EQ(server.Script->Calls, std::vector<std::string>{"LogOff"});
}

TEST(LogOnWrapper, PassesTheServersErrorsOnAndSurvivesAFailingLogOff) {
  test::TScriptedLogOnServer server;
  server.Script->FailWith["Options"] = "Sin sesión activa";
  server.Script->FailWith["LogOff"] = "ya cerrada";
  auto w = std::make_unique<TLogOnWrapper>();
  EXPECT_EQ(test::ErrorOf([&] { w->Options(); }), "EOleException: Sin sesión activa");
  try {
    w->Options();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Source(), ProgID_LogOn);
  }
  EXPECT_NO_THROW(w.reset());
}

TEST(LogOnWrapper, CreationFailsWhenNoServerIsRegistered) {
  TComClassRegistry::UnregisterClass(CLASS_LogOn);
  const auto e = test::ErrorOf([] { TLogOnWrapper w; });
  EXPECT_EQ(e.rfind("EOleException: ", 0), 0u) << e;
}

}  // namespace
}  // namespace kv
