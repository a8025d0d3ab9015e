#include "sysinfo/uKvWinUser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exception.h"
#include "platform/text.h"
#include "platform/win/registry.h"
#include "tests/support/fake_proc.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

constexpr const char* kWinLogon = "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
constexpr uint32_t kAna = 1000, kLuis = 1001, kRoot = 0, kService = 998, kNoAccount = 4242;

// A machine whose host is "pc01.sueldos.local", with the accounts above, a
// process file system of the test's making, no remote session and no shell
// named in the registry; the log at ltTech only.
class WinUserTest : public ::testing::Test {
 protected:
  WinUserTest() {
    Env.SetHostName("pc01.sueldos.local");
    Env.SetExecutablePath("/opt/korvex/kvwinuser");
    for (const char* v : {"SSH_CONNECTION", "DISPLAY", "SESSIONNAME", "WINSTATIONNAME"}) Env.SetVariable(v, std::nullopt);
    Box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=32\n");
    SetShell(std::nullopt);
    Procs.SetAccount(kAna, "ana");
    Procs.SetAccount(kLuis, "luis");
    Procs.SetAccount(kRoot, "root");
    Procs.SetAccount(kService, "kvsysinfo");
    TKvWinUser::ClearCache();
  }
  ~WinUserTest() override { TKvWinUser::ClearCache(); }

  static void SetShell(std::optional<std::string> value) {
    TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, kWinLogon, "Shell", std::move(value));
  }

  // The texts of the log's ltTech lines, in order.
  std::vector<std::string> TechLines() const {
    std::vector<std::string> lines;
    const std::string tag = "T_TECH | ";
    for (const auto& line : SplitLines(AnsiToUtf8(test::ReadFile(Box.LogsDir() + "kvwinuser.log"))))
      if (const size_t p = line.find(tag); p != std::string::npos) lines.push_back(Trim(line.substr(p + tag.size())));
    return lines;
  }
  bool Logged(const std::string& text) const {
    const auto lines = TechLines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  test::FakeEnv Env;
  ScopedEnv EnvScope{Env};
  test::LogSandbox Box;
  test::FakeProcessEnv Procs;
  ScopedProcessEnv ProcsScope{Procs};
};

TEST_F(WinUserTest, ConsoleUserOfTheDesktopIsInteractiveAndLogsTheClassification) {
  Procs.AddProcess(1, "systemd", kRoot, std::nullopt, 1);
  Procs.AddProcess(900, "gnome-shell", kAna, 3);
  Procs.AddProcess(1200, "KvCorreccionLiquidacion2", kAna, 3);
  Procs.SetSelf(1200, kAna);

  EXPECT_EQ(TKvWinUser::CurrentUserName_Short(), "ana");
  EXPECT_TRUE(TKvWinUser::UserInteractive());
  EXPECT_EQ(TKvWinUser::CurrentUserName(), "PC01\\ana");
  EXPECT_EQ(TKvWinUser::InteractiveUserName(), "PC01\\ana");
  EXPECT_EQ(TKvWinUser::DiferentUsersErrorMsg(), "");
  // Classified once, by the first call, with its lines in this order.
  const std::vector<std::string> want = {"//Normal", "Shell Name           : gnome-shell",
                                         "Current User Name    : PC01\\ana", "Interactive User Name: PC01\\ana",
                                         "Is Interactive User  : True"};
  EXPECT_EQ(TechLines(), want);
}

TEST_F(WinUserTest, ClassifiesTheSessionKinds) {
  struct Proc {
    int64_t pid;
    const char* exe;
    uint32_t uid;
    std::optional<uint32_t> session;
  };
  const struct {
    const char* name;
    std::vector<Proc> procs;
    uint32_t selfUid;
    std::optional<uint32_t> selfSession;
    const char* ssh;
    const char* display;
    std::optional<std::string> shellValue;
    const char* branch;
    bool interactive;
    const char* shell;
    const char* interactiveUser;
  } cases[] = {
      {"root through sudo on ana's desktop", {{900, "gnome-shell", kAna, 3}}, kRoot, 3, nullptr, nullptr,
       std::nullopt, "//Run As System or Diferent User", false, "gnome-shell", "PC01\\ana"},
      {"ana's job outside her desktop session", {{900, "gnome-shell", kAna, 3}}, kAna, 7, nullptr, nullptr,
       std::nullopt, "//Run As System or Diferent User", false, "gnome-shell", "PC01\\ana"},
      {"a service under its own account while ana is at the desktop", {{900, "gnome-shell", kAna, 3}}, kService,
       std::nullopt, nullptr, nullptr, std::nullopt, "//Run As System or Diferent User", false, "gnome-shell",
       "PC01\\ana"},
      {"a machine account, even in the shell's session", {{900, "gnome-shell", kService, 3}}, 50, 3, nullptr,
       nullptr, std::nullopt, "//Run As System or Diferent User", false, "gnome-shell", "PC01\\kvsysinfo"},
      {"a user id without account", {{900, "gnome-shell", kAna, 3}}, kNoAccount, 3, nullptr, nullptr,
       std::nullopt, "//Run As System or Diferent User", false, "gnome-shell", "PC01\\ana"},
      {"a console without any desktop", {}, kAna, 3, nullptr, nullptr, std::nullopt, "//Normal", false,
       "gnome-shell", ""},
      {"another desktop named in the registry", {{900, "plasmashell", kAna, 3}}, kAna, 3, nullptr, nullptr,
       "/usr/bin/plasmashell", "//Normal", true, "plasmashell", "PC01\\ana"},
      {"the Windows shell stands for the default one", {{900, "gnome-shell", kAna, 3}}, kAna, 3, nullptr, nullptr,
       "C:\\Windows\\EXPLORER.EXE", "//Normal", true, "gnome-shell", "PC01\\ana"},
      {"a remote application over SSH",
       {{500, "sshd", kRoot, std::nullopt}, {800, "sshd-session", kRoot, 9}, {801, "sshd-session", kAna, 9}},
       kAna, 9, "10.0.0.7 51234 10.0.0.2 22", "localhost:10.0", std::nullopt, "//Is remote application", true,
       "sshd-session", "PC01\\ana"},
      {"a remote application on an older SSH server", {{500, "sshd", kRoot, std::nullopt}, {801, "sshd", kAna, 9}},
       kAna, 9, "10.0.0.7 51234 10.0.0.2 22", nullptr, std::nullopt, "//Is remote application", true, "sshd",
       "PC01\\ana"},
      {"an SSH session of another user is no remote application for ana", {{801, "sshd-session", kLuis, 9}}, kAna,
       9, "10.0.0.7 51234 10.0.0.2 22", nullptr, std::nullopt, "//Is remote desktop", false, "gnome-shell", ""},
      {"a remote display without any shell", {}, kAna, 4, nullptr, "terminal-7:0", std::nullopt,
       "//Is remote desktop", false, "gnome-shell", ""},
      {"a remote display with a desktop", {{900, "gnome-shell", kAna, 4}}, kAna, 4, nullptr, "[fd00::7]:0.0",
       std::nullopt, "//Is remote desktop", true, "gnome-shell", "PC01\\ana"},
      {"a machine account on a remote display", {{900, "gnome-shell", kAna, 4}}, 50, 4, nullptr, "terminal-7:0",
       std::nullopt, "//Is remote desktop", false, "gnome-shell", "PC01\\ana"},
      {"a display of this machine is no remote session", {{900, "gnome-shell", kAna, 3}}, kAna, 3, nullptr,
       "PC01:0", std::nullopt, "//Normal", true, "gnome-shell", "PC01\\ana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeProcessEnv procs;
    procs.SetAccount(kAna, "ana");
    procs.SetAccount(kLuis, "luis");
    procs.SetAccount(kRoot, "root");
    procs.SetAccount(kService, "kvsysinfo");
    procs.SetAccount(50, "PC01$");
    for (const auto& p : c.procs) procs.AddProcess(p.pid, p.exe, p.uid, p.session, static_cast<uint32_t>(p.pid));
    procs.AddProcess(4000, "kvprogram", c.selfUid, c.selfSession, 4000);
    procs.SetSelf(4000, c.selfUid);
    ScopedProcessEnv scope(procs);
    Env.SetVariable("SSH_CONNECTION", c.ssh ? std::optional<std::string>(c.ssh) : std::nullopt);
    Env.SetVariable("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    SetShell(c.shellValue);
    Box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=32\n");
    std::filesystem::remove_all(Box.LogsDir());
    TKvWinUser::ClearCache();

    EXPECT_EQ(TKvWinUser::UserInteractive(), c.interactive);
    EXPECT_TRUE(Logged(c.branch));
    EXPECT_TRUE(Logged(std::string("Shell Name           : ") + c.shell));
    EXPECT_EQ(TKvWinUser::InteractiveUserName(), c.interactiveUser);
    EXPECT_EQ(TKvWinUser::IsRemoteSession(), c.ssh || (c.display && std::string(c.display) != "PC01:0"));
    const std::string current = TKvWinUser::CurrentUserName();
    if (current == c.interactiveUser)
      EXPECT_EQ(TKvWinUser::DiferentUsersErrorMsg(), "");
    else
      EXPECT_EQ(TKvWinUser::DiferentUsersErrorMsg(),
                "El CurrentUser (" + current + ") y el InteractiveUser (" + c.interactiveUser +
                    ") son distintos. El CurrentUser debe tener permisos de administrador.");
  }
}

TEST_F(WinUserTest, TheInteractiveUserIsTheCurrentOneAmongTheShellOwnersElseTheFirst) {
  Procs.AddProcess(900, "gnome-shell", kLuis, 3);
  Procs.AddProcess(901, "gnome-shell", kAna, 4);
  Procs.AddProcess(4000, "kvprogram", kAna, 4);
  Procs.SetSelf(4000, kAna);
  EXPECT_EQ(TKvWinUser::InteractiveUserName(), "PC01\\ana");
  EXPECT_TRUE(TKvWinUser::UserInteractive());

  Procs.SetSelf(4000, kService);
  TKvWinUser::ClearCache();
  EXPECT_EQ(TKvWinUser::InteractiveUserName(), "PC01\\luis");
  EXPECT_FALSE(TKvWinUser::UserInteractive());
}

TEST_F(WinUserTest, ReadsNamesOwnersAndSessionsOfTheProcesses) {
  Procs.AddProcess(12, "gnome-shell", kAna, 3, 12);
  // Another user's process: the kernel's command name is cut at 15
  // characters, the arguments complete it.
  Procs.AddProcess(7, "xfce4-power-manager", kLuis, std::nullopt, 5, /*exeReadable=*/false);
  Procs.AddProcess(30, "gnome-shell", kNoAccount, std::nullopt, 30);
  std::filesystem::create_directories(Procs.ProcRoot() + "/40");  // its executable was replaced
  std::filesystem::create_symlink("/usr/bin/kvold (deleted)", Procs.ProcRoot() + "/40/exe");
  std::filesystem::create_directories(Procs.ProcRoot() + "/41");  // a process gone half-way
  std::filesystem::create_symlink("/usr/bin/gnome-shell", Procs.ProcRoot() + "/41/exe");
  test::WriteFile(Procs.ProcRoot() + "/uptime", "1.0 2.0\n");
  std::filesystem::create_directories(Procs.ProcRoot() + "/sys");

  std::vector<std::string> names;
  for (const auto& p : TKvWinUser::Internal_getProcessSnapshot())
    names.push_back(std::to_string(p.Pid) + " " + p.ExeFile);
  EXPECT_EQ(names, (std::vector<std::string>{"7 xfce4-power-manager", "12 gnome-shell", "30 gnome-shell", "40 kvold",
                                             "41 gnome-shell"}));

  EXPECT_TRUE(TKvWinUser::Internal_isProcessExists("GNOME-Shell"));
  EXPECT_FALSE(TKvWinUser::Internal_isProcessExists("explorer.exe"));
  EXPECT_EQ(TKvWinUser::Internal_getOwnersFromProcessName("gnome-shell"),
            "PC01\\ana\r\nUnknownDomain\\UnknownUser\r\nUnknownDomain\\UnknownUser\r\n");
  EXPECT_TRUE(TKvWinUser::Internal_isProcessOwner("gnome-shell", "PC01\\ana"));
  EXPECT_FALSE(TKvWinUser::Internal_isProcessOwner("gnome-shell", "pc01\\ANA"));
  EXPECT_TRUE(TKvWinUser::Internal_isProcessOwner("xfce4-power-manager", "PC01\\luis"));
  // The login session when the kernel keeps one, else the process session.
  EXPECT_EQ(TKvWinUser::Internal_getSessionsIdsFromProcessName("gnome-shell"), "3\r\n30\r\n");
  EXPECT_EQ(TKvWinUser::Internal_getSessionsIdsFromProcessName("xfce4-power-manager"), "5\r\n");
  uint32_t session = 99;
  EXPECT_FALSE(TKvWinUser::Internal_getSessionIdfromProccessId(41, session));
  Procs.SetSelf(41, kAna);
  EXPECT_EQ(TKvWinUser::Internal_GetSessionIdfromProccessId(), 0u);
}

TEST_F(WinUserTest, AFailureIsLoggedAtEachLevelAndTheNextCallTriesAgain) {
  std::filesystem::remove_all(Procs.ProcRoot());
  Procs.SetSelf(4000, kAna);
  const std::string error = test::ErrorOf([] { TKvWinUser::UserInteractive(); });
  EXPECT_EQ(error, "Exception: error en Internal_isUserInteractive: error en Internal_isRunningAsDiferentUser");
  const auto lines = TechLines();
  ASSERT_EQ(lines.size(), 3u) << JoinLines(lines);
  EXPECT_TRUE(lines[0].starts_with("Internal_getSessionsIdsFromProcessName: No se pudo leer la lista de procesos " +
                                   Procs.ProcRoot()))
      << lines[0];
  EXPECT_EQ(lines[1], "Internal_isRunningAsDiferentUser: error en Internal_getSessionsIdsFromProcessName");
  EXPECT_EQ(lines[2], "Internal_isUserInteractive: error en Internal_isRunningAsDiferentUser");
  EXPECT_EQ(test::ErrorOf([] { TKvWinUser::Internal_getOwnersFromProcessName("gnome-shell"); }),
            "Exception: error en Internal_getOwnersFromProcessName('gnome-shell'): ");
  EXPECT_EQ(test::ErrorOf([] { TKvWinUser::InteractiveUserName(); }),
            "Exception: error en Internal_isUserInteractive: error en Internal_isRunningAsDiferentUser");

  Procs.AddProcess(900, "gnome-shell", kAna, 3);
  Procs.AddProcess(4000, "kvprogram", kAna, 3);
  EXPECT_TRUE(TKvWinUser::UserInteractive());
  EXPECT_EQ(TKvWinUser::InteractiveUserName(), "PC01\\ana");
}

TEST(ProcessTable, HoldsThisProcessWithItsOwnerAndSession) {
  TKvWinUser::ClearCache();
  test::FakeEnv env;
  env.SetHostName("pc01");
  ScopedEnv scoped(env);
  const int64_t self = ProcessEnv::Default().CurrentProcessId();
  std::string name;
  for (const auto& p : TKvWinUser::Internal_getProcessSnapshot())
    if (p.Pid == self) name = p.ExeFile;
  EXPECT_EQ(name, "uKvWinUser_test");
  std::string domain, user;
  if (TKvWinUser::Internal_getUserAndDomainFromPID(self, domain, user))
    EXPECT_EQ(domain + "\\" + user, TKvWinUser::Internal_getCurrentUserName());
  else
    EXPECT_EQ(TKvWinUser::Internal_getCurrentUserName(), "");  // a user id without account
  uint32_t session = 0;
  EXPECT_TRUE(TKvWinUser::Internal_getSessionIdfromProccessId(self, session));
  TKvWinUser::ClearCache();
}

TEST(TerminalName, IsTheComputerAndItsRemoteSession) {
  const struct {
    const char* host;
    std::optional<std::string> session, winstation, ssh, display;
    const char* want;
  } cases[] = {
      {"pc-sueldos", "Console", "RDP-Tcp#1", std::nullopt, std::nullopt, "PC-SUELDOS"},
      {"pc01", "console", std::nullopt, std::nullopt, std::nullopt, "PC01"},
      {"pc01", std::nullopt, "RDP-Tcp#5", std::nullopt, std::nullopt, "PC01{RDP-Tcp#5}"},
      {"pc01", "", "RDP-Tcp#5", std::nullopt, std::nullopt, "PC01{RDP-Tcp#5}"},
      {"pc01", "RDP-Tcp#2", "x", std::nullopt, std::nullopt, "PC01{RDP-Tcp#2}"},
      {"nomina.metalurgica.com.ar", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "NOMINA"},
      {"servidor-de-sueldos-central", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "SERVIDOR-DE-SUE"},
      // A remote session without a session name names itself.
      {"pc01", std::nullopt, std::nullopt, "192.168.10.25 51234 192.168.10.2 22", ":0", "PC01{SSH-192.168.10.25}"},
      {"pc01", "", "", "fe80::1%eth0 51234 fe80::2 22", std::nullopt, "PC01{SSH-fe80::1%eth0}"},
      {"pc01", std::nullopt, std::nullopt, "{x}';-- 1 2 3", std::nullopt, "PC01{SSH-x--}"},
      {"pc01", std::nullopt, std::nullopt, std::nullopt, "terminal-7.sueldos:0.0", "PC01{X11-terminal-7.sueldos}"},
      {"pc01", "Console", std::nullopt, "192.168.10.25 51234 192.168.10.2 22", std::nullopt, "PC01"},
      {"pc01", std::nullopt, std::nullopt, std::nullopt, ":0", "PC01"},
      {"pc01", std::nullopt, std::nullopt, std::nullopt, "localhost:10.0", "PC01"},
      {"pc01.sueldos", std::nullopt, std::nullopt, "", "PC01.SUELDOS:0", "PC01"},
  };
  for (const auto& c : cases) {
    test::FakeEnv env;
    env.SetHostName(c.host);
    env.SetVariable("SESSIONNAME", c.session);
    env.SetVariable("WINSTATIONNAME", c.winstation);
    env.SetVariable("SSH_CONNECTION", c.ssh);
    env.SetVariable("DISPLAY", c.display);
    ScopedEnv scoped(env);
    EXPECT_EQ(GetTerminalName(), c.want) << c.host << " " << c.ssh.value_or("-") << " " << c.display.value_or("-");
  }
}

}  // namespace
}  // namespace kv
