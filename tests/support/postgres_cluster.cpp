#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kv::test {

namespace {

std::vector<std::string> Glob(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

// The newest server's bin folder, empty when none is installed.
std::string ServerBin() {
  auto found = Glob("/usr/lib/postgresql/*/bin/postgres");
  if (found.empty()) return "";
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(20)) < std::stoi(b.substr(20));
  });
  return found.back().substr(0, found.back().size() - std::string("/postgres").size());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int RunWithEnv(const std::vector<std::string>& argv, const std::string& logFile,
               const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!logFile.empty()) {
      const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& logFile) {
  return RunWithEnv(argv, logFile, {});
}

std::string PostgresCluster::OdbcDriverPath() {
  for (const char* pattern : {"/usr/lib/*/odbc/psqlodbcw.so", "/usr/lib/odbc/psqlodbcw.so"})
    if (auto found = Glob(pattern); !found.empty()) return found.front();
  return "";
}

std::string PostgresCluster::Unavailable() {
  if (ServerBin().empty())
    return "PostgreSQL no está instalado (/usr/lib/postgresql/*/bin); scripts/setup lo instala";
  if (OdbcDriverPath().empty()) return "falta el controlador ODBC de PostgreSQL (odbc-postgresql)";
  if (geteuid() == 0 && !getpwnam("postgres") && !getpwnam("nobody"))
    return "no hay un usuario sin privilegios (postgres, nobody) para el servidor";
  return "";
}

PostgresCluster::PostgresCluster(const std::string& password)
    : FBin(ServerBin()), FPassword(password) {
  if (FBin.empty()) throw std::runtime_error(Unavailable());
  const std::string run = FDir.Path() + "run";
  FData = run + "/data";
  mkdir(run.c_str(), 0700);
  const std::string pwfile = run + "/pw";
  std::ofstream(pwfile) << FPassword << "\n";
  chmod(pwfile.c_str(), 0600);
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) pw = getpwnam("nobody");
    if (!pw) throw std::runtime_error(Unavailable());
    FUser = pw->pw_name;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    // The server's user crosses the test folder, and owns its own.
    chmod(FDir.Path().c_str(), 0711);
    if (chown(run.c_str(), uid, gid) != 0 || chown(pwfile.c_str(), uid, gid) != 0)
      throw std::runtime_error("chown of the cluster folder failed");
  }
  auto as = [&](std::vector<std::string> argv) {
    if (!FUser.empty()) argv.insert(argv.begin(), {"runuser", "-u", FUser, "--"});
    return argv;
  };
  const std::string log = run + "/server.log";
  if (RunProgram(as({FBin + "/initdb", "-D", FData, "-U", "postgres", "-A", "scram-sha-256",
                     "--pwfile=" + pwfile, "-E", "UTF8", "--no-locale", "--no-sync"}),
                 run + "/initdb.log") != 0)
    throw std::runtime_error("initdb failed:\n" + ReadAll(run + "/initdb.log"));
  for (int attempt = 0; attempt < 3 && !FStarted; ++attempt) {
    FPort = FreePort();
    const std::string options = "-p " + std::to_string(FPort) + " -k " + FData +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=30";
    FStarted = RunProgram(as({FBin + "/pg_ctl", "-D", FData, "-l", log, "-w", "-t", "30", "-o",
                              options, "start"}),
                          run + "/pg_ctl.log") == 0;
  }
  if (!FStarted) {
    Stop();
    throw std::runtime_error("the PostgreSQL server did not start:\n" + ReadAll(log));
  }
}

PostgresCluster::~PostgresCluster() { Stop(); }

void PostgresCluster::Stop() {
  std::vector<std::string> argv = {FBin + "/pg_ctl", "-D", FData, "-m", "immediate", "-w", "stop"};
  if (!FUser.empty()) argv.insert(argv.begin(), {"runuser", "-u", FUser, "--"});
  RunProgram(argv, FDir.Path() + "run/pg_ctl.log");
  // Whatever pg_ctl left: the postmaster by its pid file.
  std::ifstream pidFile(FData + "/postmaster.pid");
  pid_t pid = 0;
  if (pidFile >> pid && pid > 1 && kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FStarted = false;
}

std::string PostgresCluster::LibpqConninfo() const {
  return "host=127.0.0.1 port=" + std::to_string(FPort) +
         " dbname=postgres user=postgres password='" + FPassword + "'";
}

std::string PostgresCluster::OdbcConnectionString() const {
  return "Driver=" + OdbcDriverPath() + ";Server=127.0.0.1;Port=" + std::to_string(FPort) +
         ";Database=postgres;UID=postgres;PWD={" + FPassword + "};";
}

void PostgresCluster::Psql(const std::string& sql) const {
  const std::string log = FDir.Path() + "psql.log";
  unlink(log.c_str());
  const int rc =
      RunWithEnv({FBin + "/psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(FPort), "-U",
                  "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c", sql},
                 log, {"PGPASSWORD=" + FPassword});
  if (rc != 0) throw std::runtime_error("psql failed: " + ReadAll(log));
}

void PostgresCluster::WaitReady() const {
  for (int i = 0; i < 200; ++i) {
    if (RunProgram({FBin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(FPort)}) ==
        0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the PostgreSQL server did not come back");
}

}  // namespace kv::test
