#include "platform/win/shellapi.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// A program that writes its folder and each argument, one a line in
// brackets, to `out`.
std::string EchoProgram(const std::string& dir, const std::string& out) {
  const std::string path = dir + "echo-args";
  test::WriteFile(path, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + out + "'\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(ShellExecute, EveryArgumentArrivesAsItWasGiven) {
  test::TempDir dir, work;
  const std::string out = dir.Path() + "out.txt";
  const std::string program = EchoProgram(dir.Path(), out);
  std::unique_ptr<TProcess> p;
  const std::vector<std::string> args = {" ", "O'Neill \"Ana\"", "a; rm -rf /tmp/x", "$(id)", "", "*"};
  ASSERT_EQ(ShellExecute("open", program, args, work.Path(), SW_SHOW, &p), SE_STARTED);
  ASSERT_TRUE(p->WaitFor(10s));
  EXPECT_EQ(p->Status(), 0);
  EXPECT_EQ(test::ReadFile(out), work.Path().substr(0, work.Path().size() - 1) +
                                     "\n[ ]\n[O'Neill \"Ana\"]\n[a; rm -rf /tmp/x]\n[$(id)]\n[]\n[*]\n");
}

TEST(ShellExecute, StartErrorsTakeTheSystemsNumbers) {
  test::TempDir dir;
  const std::string plain = dir.Path() + "plain.txt";
  test::WriteFile(plain, "texto\n");
  const std::string garbage = dir.Path() + "garbage";
  test::WriteFile(garbage, std::string("\x7f" "ELF\x01\x02", 6));
  ::chmod(garbage.c_str(), 0755);
  const std::string program = EchoProgram(dir.Path(), dir.Path() + "out.txt");
  const struct {
    const char* name;
    std::string verb, file, folder;
    int result;
  } cases[] = {
      {"missing file", "open", dir.Path() + "nada", "", SE_ERR_FNF},
      {"missing folder", "open", dir.Path() + "no/hay", "", SE_ERR_PNF},
      {"missing working folder", "open", program, dir.Path() + "no/", SE_ERR_PNF},
      {"a folder", "open", dir.Path(), "", SE_ERR_ACCESSDENIED},
      {"not executable", "open", plain, "", SE_ERR_ACCESSDENIED},
      {"not a program", "", garbage, "", SE_ERR_BADFORMAT},
      {"other verb", "print", program, "", SE_ERR_NOASSOC},
      {"no file", "open", "", "", SE_ERR_FNF},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TProcess> p;
    EXPECT_EQ(ShellExecute(c.verb, c.file, {}, c.folder, SW_SHOW, &p), c.result) << c.name;
    EXPECT_EQ(p, nullptr) << c.name;
  }
}

TEST(ShellExecute, AWaitEndsAtItsTimeOutAndAProgramGivenUpIsReaped) {
  test::TempDir dir;
  const std::string path = dir.Path() + "slow";
  test::WriteFile(path, "#!/bin/sh\nexec sleep 30\n");
  ::chmod(path.c_str(), 0755);
  std::unique_ptr<TProcess> p;
  ASSERT_EQ(ShellExecute("open", path, {}, "", SW_SHOW, &p), SE_STARTED);
  const pid_t pid = p->Pid();
  EXPECT_FALSE(p->WaitFor(50ms));
  p.reset();  // given up: still running
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  // The background reaper collects it: the pid goes away.
  for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace kv
