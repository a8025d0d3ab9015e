#include "tests/support/test_support.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/uKvPaths.h"
#include "platform/exception.h"
#include "platform/variant/dispatch.h"
#include "log/uKvWriteToLog.h"
#include "platform/text.h"
#include "platform/win/registry.h"

namespace kv::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvtest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission that a test may have taken away.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(FPath, ec);
}

std::optional<std::string> FakeEnv::GetVariable(const std::string& name) {
  auto it = FVariables.find(name);
  if (it != FVariables.end()) return it->second;
  return Target().GetVariable(name);
}

LogSandbox::LogSandbox() {
  TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, kUserShellFoldersKey, "Common AppData",
                              FDir.Path());
  TKvPaths::ClearCache();
  TManagedLogFile::ClearThreadData();
}

LogSandbox::~LogSandbox() {
  TRegistryStore::ClearOverrides();
  TKvPaths::ClearCache();
  TManagedLogFile::ClearThreadData();
}

void LogSandbox::WriteLogIni(const std::string& utf8Lines) const {
  std::filesystem::create_directories(Korvex());
  WriteFile(LogIni(), Utf8ToAnsi(JoinLines(SplitLines(utf8Lines))));
  TManagedLogFile::ClearThreadData();
}

void CreateDemoDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  const std::string script = "BEGIN;" + ReadFile(KV_SOURCE_DIR_TEXT "/demo/company.sql") + ";COMMIT;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("demo database: " + message);
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return ClassNameOf(e) + ": " + e.what();
  }
  return "no error";
}

int32_t OleCodeOf(const std::function<void()>& action, std::string* message) {
  try {
    action();
  } catch (const EOleException& e) {
    if (message) *message = e.Message();
    return e.ErrorCode();
  }
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kv::test
