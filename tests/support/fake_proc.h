// A process file system of the test's making, for the user and session
// utilities: processes with their executables, owners and sessions, and
// the accounts of the user ids.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "sysinfo/uKvWinUser.h"
#include "tests/support/test_support.h"

namespace kv::test {

class FakeProcessEnv : public ProcessEnv {
 public:
  FakeProcessEnv() { std::filesystem::create_directories(ProcRoot()); }

  std::string ProcRoot() override { return FDir.Path() + "proc"; }
  int64_t CurrentProcessId() override { return FSelf; }
  uint32_t CurrentUid() override { return FUid; }
  std::optional<std::string> AccountName(uint32_t uid) override {
    const auto it = FAccounts.find(uid);
    return it == FAccounts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  void SetAccount(uint32_t uid, const std::string& name) { FAccounts[uid] = name; }
  // This process: its id (a process added with AddProcess) and effective user.
  void SetSelf(int64_t pid, uint32_t uid) {
    FSelf = pid;
    FUid = uid;
  }

  // Adds a process run from /usr/bin/<exe> by the real user `uid`, in the
  // login session `loginSession` (nullopt: the kernel keeps none for it) and
  // the process session `processSession`. Without `exeReadable` the link to
  // the executable cannot be read, as for another user's process: only the
  // command name (cut at 15 characters) and the arguments tell the name.
  void AddProcess(int64_t pid, const std::string& exe, uint32_t uid, std::optional<uint32_t> loginSession,
                  uint32_t processSession = 0, bool exeReadable = true) {
    const std::string dir = ProcRoot() + "/" + std::to_string(pid) + "/";
    std::filesystem::create_directories(dir);
    if (exeReadable) std::filesystem::create_symlink("/usr/bin/" + exe, dir + "exe");
    const std::string comm = exe.substr(0, 15);
    WriteFile(dir + "comm", comm + "\n");
    WriteFile(dir + "cmdline", "/usr/bin/" + exe + std::string(1, '\0') + "--flag" + std::string(1, '\0'));
    const std::string id = std::to_string(uid);
    WriteFile(dir + "status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + id + "\t" + id +
                                  "\t" + id + "\t" + id + "\nGid:\t100\t100\t100\t100\n");
    WriteFile(dir + "sessionid", loginSession ? std::to_string(*loginSession) : "4294967295");
    WriteFile(dir + "stat", std::to_string(pid) + " (" + comm + ") S 1 " + std::to_string(processSession) + " " +
                                std::to_string(processSession) + " 0 -1 4194560 100 0 0 0\n");
  }

 private:
  TempDir FDir;
  int64_t FSelf = 1;
  uint32_t FUid = 0;
  std::map<uint32_t, std::string> FAccounts;
};

}  // namespace kv::test
