// kvlogonsrv-passwd: prints the stored form of a password for the logon
// server's settings file ([User:<name>] Password=...).
//
//   kvlogonsrv-passwd [--iterations N]
//
// The password is the first line of standard input (a trailing CR is
// dropped), so that it never appears in the process list or the shell's
// history. N is from 1000 to 2000000 (default 200000). Prints one line,
// "pbkdf2-sha256$N$<salt>$<hash>". Exits 0 on success, 1 when the work fails,
// 2 on bad arguments or an empty password.
#include <cstdio>
#include <iostream>
#include <string>

#include "peers/logonsrv/uLogOnServer.h"
#include "platform/sysutils.h"

namespace {

int Usage() {
  std::cerr << "usage: kvlogonsrv-passwd [--iterations N] < password\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = kv::peers::kDefaultPasswordIterations;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--iterations" && i + 1 < argc) {
      iterations = kv::StrToIntDef(argv[++i], 0);
      if (iterations < kv::peers::kMinPasswordIterations ||
          iterations > kv::peers::kMaxPasswordIterations)
        return Usage();
    } else {
      return Usage();
    }
  }
  std::string password;
  if (!std::getline(std::cin, password)) return Usage();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return Usage();
  try {
    std::cout << kv::peers::HashPassword(password, iterations) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kvlogonsrv-passwd: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
