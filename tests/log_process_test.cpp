// The log across processes: a program that logs on a fresh installation, and
// several programs writing one log at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>

#include "platform/text.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace kv {
namespace {

// Starts kvlogwrite with KV_REGISTRY set; returns its pid.
pid_t Start(const std::string& registry, const std::vector<std::string>& args) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KV_REGISTRY=", 0) != 0) envs.emplace_back(*e);
  envs.push_back("KV_REGISTRY=" + registry);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {KVLOGWRITE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, KVLOGWRITE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appData = dir.Path() + "appdata/";
    registry = dir.Path() + "registry.ini";
    test::WriteFile(registry,
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                    "Shell Folders]\nCommon AppData=" + appData + "\n");
  }
  test::TempDir dir;
  std::string appData, registry;
};

TEST_F(LogProcessTest, AFreshInstallationGetsLogIniAndALogWithItsHeader) {
  ASSERT_EQ(Wait(Start(registry, {"Error ejecutando SQL: prueba"})), 0);

  std::vector<std::string> want = SplitLines(test::ReadFile(KV_LOG_TESTDATA "/log_ini_help.txt"));
  for (const char* l : {"[GLOBAL]", "Debug_Activo=1", "Archivo_Texto_Nivel=1",
                              "Archivo_Texto_Mostrar_Usuario=0", "Archivo_Texto_Tamaño_Maximo=1024"})
    want.push_back(l);
  want.push_back("Archivo_Texto_Directorio=" + appData + "Korvex/Logs/");
  want.push_back("Archivo_Texto_Nombre= ");
  want.push_back("Archivo_Texto_Identacion=\" \"");
  const std::string ini = test::ReadFile(appData + "Korvex/Log.Ini");
  EXPECT_EQ(ini, Utf8ToAnsi(JoinLines(want)));

  const auto lines = SplitLines(test::ReadFile(appData + "Korvex/Logs/kvlogwrite.log"));
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_NE(lines[i].find(" | T_AUDI | "), std::string::npos) << lines[i];
  EXPECT_NE(lines[1].find("File:           " KVLOGWRITE), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("File Version:   1.0.0."), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("OS Version:     Unknown"), std::string::npos) << lines[3];
  EXPECT_NE(lines[5].find(" | #EXCEP | Error ejecutando SQL: prueba"), std::string::npos) << lines[5];
}

TEST_F(LogProcessTest, ProcessesWritingOneLogNeverInterleave) {
  const int kProcesses = 4, kThreads = 2, kLines = 150;
  // Let the first run create Log.Ini, so that every process reads the same settings.
  ASSERT_EQ(Wait(Start(registry, {"warm-up"})), 0);
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p)
    pids.push_back(Start(registry, {"--threads", std::to_string(kThreads), "--count",
                                    std::to_string(kLines), "proc" + std::to_string(p)}));
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  std::map<std::string, int> perWriter;
  for (const auto& l : SplitLines(test::ReadFile(appData + "Korvex/Logs/kvlogwrite.log"))) {
    if (l.find(" | T_AUDI | ") != std::string::npos || l.find("warm-up") != std::string::npos) continue;
    const size_t at = l.find(" | #EXCEP | proc");
    ASSERT_NE(at, std::string::npos) << l;
    const std::string rest = l.substr(at + 11);  // "procP T N"
    const size_t last = rest.rfind(' ');
    ++perWriter[rest.substr(0, last)];
  }
  ASSERT_EQ(perWriter.size(), static_cast<size_t>(kProcesses * kThreads));
  for (const auto& [writer, n] : perWriter) EXPECT_EQ(n, kLines) << writer;
}

}  // namespace
}  // namespace kv
