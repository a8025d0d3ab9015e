#include "platform/com/ComObj.h"

#include <gtest/gtest.h>

#include "platform/win/registry.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

constexpr const char* kCalcID = "{11111111-2222-3333-4444-555555555555}";

// Join(text, count by reference): appends count to text, adds one to count.
class TCalc : public TDispatchObject {
 public:
  TCalc() {
    AddMember("Join", DISPATCH_METHOD, [](std::span<Variant> a) {
      const std::string joined = a[0].AsString() + "/" + a[1].AsString();
      if (a[1].IsByRef()) a[1].SetRefValue(a[1].AsInteger() + 1);
      return Variant(joined);
    });
    AddMember("Fail", DISPATCH_METHOD, [](std::span<Variant>) -> Variant {
      throw EConvertError("no luck");
    });
    AddMember("Name", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, [this](std::span<Variant> a) {
      if (!a.empty()) FName = a[0].AsString();
      return Variant(FName);
    });
  }

 protected:
  std::string SourceName() const override { return "Calc"; }

 private:
  std::string FName = "calc";
};

class ComObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.SetVariable("KV_REGISTRY", dir.Path() + "registry.ini");
    test::WriteFile(
        dir.Path() + "registry.ini",
        "[HKEY_CLASSES_ROOT\\File.Server\\CLSID]\n@={AAAAAAAA-0000-0000-0000-000000000001}\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}]\nSockets=1\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\ProgID]\n@=File.Server\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\Sockets]\n@=1\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\TypeLib]\n@={x}\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\Version]\n@=1.0\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\Borland DataBroker]\n@=\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\Implemented "
        "Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CB9}]\n"
        // Same keys but a control: never a socket server.
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\ProgID]\n@=File.Control\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\Sockets]\n@=1\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\TypeLib]\n@={x}\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\Version]\n@=1.0\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\Borland DataBroker]\n@=\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{AAAAAAAA-0000-0000-0000-000000000002}\\Control]\n@=\n");
    TRegistryStore::ClearOverrides();
    TComClassRegistry::RegisterClass({"Test.Calc", kCalcID,
                                      [] { return std::make_shared<TCalc>(); }, true, true});
  }
  void TearDown() override {
    TComClassRegistry::UnregisterClass(kCalcID);
    TRegistryStore::ClearOverrides();
  }

  test::TempDir dir;
  test::FakeEnv env;
  ScopedEnv scoped{env};
};

HRESULT CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOleSysError& e) {
    return e.ErrorCode();
  }
  return S_OK;
}

TEST_F(ComObjTest, ClassRegistryMergesProcessAndFile) {
  EXPECT_EQ(TComClassRegistry::ProgIDToClassID("test.calc"), kCalcID);
  EXPECT_EQ(TComClassRegistry::ProgIDToClassID("File.Server"),
            "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(TComClassRegistry::ClassIDToProgID("{aaaaaaaa-0000-0000-0000-000000000001}"),
            "File.Server");
  EXPECT_EQ(CodeOf([] { TComClassRegistry::ProgIDToClassID("No.Such"); }), CO_E_CLASSSTRING);
  EXPECT_TRUE(TComClassRegistry::IsEnabledForSockets(kCalcID));
  EXPECT_TRUE(TComClassRegistry::IsEnabledForSockets("{AAAAAAAA-0000-0000-0000-000000000001}"));
  EXPECT_FALSE(TComClassRegistry::IsEnabledForSockets("{AAAAAAAA-0000-0000-0000-000000000002}"));
  EXPECT_EQ(TComClassRegistry::SocketServers(),
            (std::vector<std::string>{"Test.Calc", "File.Server"}));
  EXPECT_EQ(TComClassRegistry::CategoryServers(CATID_MIDASAppServer),
            (std::vector<std::string>{"Test.Calc", "File.Server"}));
}

TEST_F(ComObjTest, CreatesByProgIDOrClassIDAndCallsByName) {
  for (const char* name : {"Test.Calc", kCalcID}) {
    Variant calc = Variant::Dispatch(CreateOleObject(name));
    int count = 41;
    Variant byRef = Variant::ByRef(varInteger, &count);
    EXPECT_EQ(OleMethod(calc, "join", {"a", byRef}).AsString(), "a/41");
    EXPECT_EQ(count, 42);
    OleSetProperty(calc, "Name", "x");
    EXPECT_EQ(OleGetProperty(calc, "Name").AsString(), "x");
  }
  // Known from the file only: no factory in this process.
  EXPECT_EQ(CodeOf([] { CreateOleObject("File.Server"); }), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CodeOf([] { CreateOleObject("{bad}"); }), CO_E_CLASSSTRING);
}

TEST_F(ComObjTest, MemberErrorsFollowTheDispatchContract) {
  auto calc = CreateOleObject("Test.Calc");
  EXPECT_EQ(CodeOf([&] { calc->GetIDsOfNames("Nope"); }), DISP_E_UNKNOWNNAME);
  std::vector<Variant> none;
  EXPECT_EQ(CodeOf([&] { calc->Invoke(99, DISPATCH_METHOD, none, nullptr); }),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CodeOf([&] { calc->Invoke(1, DISPATCH_PROPERTYPUT, none, nullptr); }),
            DISP_E_MEMBERNOTFOUND);
  try {
    DispatchInvoke(*calc, "Fail", DISPATCH_METHOD, {});
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_EXCEPTION);
    EXPECT_EQ(e.Message(), "no luck");
    EXPECT_EQ(e.Source(), "Calc");
  }
}

}  // namespace
}  // namespace kv
