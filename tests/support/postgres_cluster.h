// A private PostgreSQL cluster for tests and benchmarks: initdb in a folder
// of its own, a postmaster on a free loopback port (and a socket in that
// folder), stopped and removed when the object goes, whatever happened.
// When the tests run as root, the server runs as the user "postgres" (or
// "nobody"), which owns the folder: PostgreSQL refuses to run as root.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kv::test {

class PostgresCluster {
 public:
  // Why a cluster cannot be had on this machine (no server binaries, no
  // ODBC driver), or empty when it can.
  static std::string Unavailable();
  // The PostgreSQL ODBC driver's library (Unicode), empty when missing.
  static std::string OdbcDriverPath();

  // Starts the cluster with the superuser "postgres" whose password is
  // `password` (scram-sha-256 over TCP). Raises std::runtime_error, with
  // the server's log, when it does not start.
  explicit PostgresCluster(const std::string& password = "Cl4ve;Secreta");
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int Port() const { return FPort; }
  const std::string& Password() const { return FPassword; }
  // "host=127.0.0.1 port=N dbname=postgres user=postgres password=..."
  std::string LibpqConninfo() const;
  // An ODBC connection string for the PostgreSQL driver by its path.
  std::string OdbcConnectionString() const;
  // Runs SQL with psql as the superuser (raises std::runtime_error).
  void Psql(const std::string& sql) const;
  // Waits until the server accepts connections again (after a backend was
  // killed and the server recovered).
  void WaitReady() const;

 private:
  void Stop();

  TempDir FDir;
  std::string FBin, FData, FPassword, FUser;
  int FPort = 0;
  bool FStarted = false;
};


// Runs a program with arguments and waits; its exit status (-1 when it could
// not run). Output goes to `logFile` when given.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = "");

}  // namespace kv::test
