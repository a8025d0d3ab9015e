#include "sysinfo/uKvApplication.h"

#include <gtest/gtest.h>

#include "platform/win/registry.h"
#include "tests/support/fake_proc.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

// Records what TKvApplication asks of the windows.
class TRecordingWindows : public IApplicationWindows {
 public:
  void BringApplicationToFront() override { Calls.push_back("BringApplicationToFront"); }
  void PlaceOnTop(int64_t h) override { Calls.push_back("PlaceOnTop " + std::to_string(h)); }
  void SetActiveWindow(int64_t h) override { Calls.push_back("SetActiveWindow " + std::to_string(h)); }
  void SetFocus(int64_t h) override { Calls.push_back("SetFocus " + std::to_string(h)); }
  void SetForegroundWindow(int64_t h) override { Calls.push_back("SetForegroundWindow " + std::to_string(h)); }
  void Minimize() override { Calls.push_back("Minimize"); }
  void Restore() override { Calls.push_back("Restore"); }
  std::vector<std::string> Calls;
};

// Ana's program on her desktop, or the same program under a service account.
class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    Env.SetHostName("pc01");
    for (const char* v : {"SSH_CONNECTION", "DISPLAY"}) Env.SetVariable(v, std::nullopt);
    TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon",
                                "Shell", std::nullopt);
    Procs.SetAccount(1000, "ana");
    Procs.SetAccount(998, "kvsysinfo");
    Procs.AddProcess(900, "gnome-shell", 1000, 3);
    Procs.AddProcess(4000, "kvprogram", 1000, 3);
    TKvWinUser::ClearCache();
    TKvApplication::SetWindows(&Windows);
  }
  ~ApplicationTest() override {
    TKvApplication::SetWindows(nullptr);
    TKvWinUser::ClearCache();
  }
  void RunAs(uint32_t uid) {
    Procs.SetSelf(4000, uid);
    TKvWinUser::ClearCache();
  }

  test::FakeEnv Env;
  ScopedEnv EnvScope{Env};
  test::LogSandbox Box;  // the classification logs
  test::FakeProcessEnv Procs;
  ScopedProcessEnv ProcsScope{Procs};
  TRecordingWindows Windows;
};

TEST_F(ApplicationTest, MovesTheWindowsOnlyWhenTheUserCanSeeThem) {
  RunAs(1000);
  TKvApplication::BringToFront(42);
  TKvApplication::Minimize();
  TKvApplication::Restore();
  EXPECT_EQ(Windows.Calls, (std::vector<std::string>{"BringApplicationToFront", "PlaceOnTop 42", "SetActiveWindow 42",
                                                     "SetFocus 42", "SetForegroundWindow 42", "Minimize",
                                                     "Restore"}));

  RunAs(998);
  Windows.Calls.clear();
  TKvApplication::BringToFront(42);
  TKvApplication::Minimize();
  TKvApplication::Restore();
  EXPECT_TRUE(Windows.Calls.empty());
  EXPECT_FALSE(TKvApplication::UserInteractive());
  EXPECT_EQ(TKvApplication::CurrentUserName(), "PC01\\kvsysinfo");
  EXPECT_EQ(TKvApplication::InteractiveUserName(), "PC01\\ana");

  // A program without windows: nothing to move.
  RunAs(1000);
  TKvApplication::SetWindows(nullptr);
  TKvApplication::BringToFront(42);
  TKvApplication::Minimize();
}

TEST_F(ApplicationTest, ATerminalServerIsAnSshLoginOrARemoteDisplay) {
  EXPECT_FALSE(TKvApplication::IsTerminalServer());
  Env.SetVariable("DISPLAY", ":1");
  EXPECT_FALSE(TKvApplication::IsTerminalServer());
  Env.SetVariable("DISPLAY", "terminal-7:0");
  EXPECT_TRUE(TKvApplication::IsTerminalServer());
  Env.SetVariable("DISPLAY", std::nullopt);
  Env.SetVariable("SSH_CONNECTION", "10.0.0.7 51234 10.0.0.2 22");
  EXPECT_TRUE(TKvApplication::IsTerminalServer());
}

}  // namespace
}  // namespace kv
