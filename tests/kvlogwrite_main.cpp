// kvlogwrite: writes lines through the process-wide log, for the tests that
// need other processes writing the same log.
//
//   kvlogwrite [--level N] [--count N] [--threads N] MESSAGE
//
// Writes MESSAGE (followed by " <thread> <n>" when --count is given) at log
// level N (default 2, ltFail), --count times from each of --threads threads.
// Exits 0 when every line was written, 1 otherwise, 2 on bad arguments.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "log/uKvWriteToLog.h"
#include "platform/sysutils.h"

int main(int argc, char** argv) {
  int level = kv::ltFail, count = 1, threads = 1;
  bool numbered = false;
  std::string message;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](int& out) {
      if (i + 1 >= argc || !kv::TryStrToInt(argv[i + 1], out)) return false;
      ++i;
      return true;
    };
    if (a == "--level") {
      if (!next(level) || level < 0 || level > kv::ltEventViewer) return 2;
    } else if (a == "--count") {
      if (!next(count) || count < 1) return 2;
      numbered = true;
    } else if (a == "--threads") {
      if (!next(threads) || threads < 1 || threads > 64) return 2;
    } else {
      message = a;
    }
  }
  if (message.empty()) {
    std::fprintf(stderr, "usage: kvlogwrite [--level N] [--count N] [--threads N] MESSAGE\n");
    return 2;
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int n = 0; n < count; ++n) {
        std::string line = message;
        if (numbered) line += " " + std::to_string(t) + " " + std::to_string(n);
        if (!kv::TManagedLogFile::Write(static_cast<kv::TLogType>(level), line)) ++failures;
      }
    });
  for (auto& th : pool) th.join();
  return failures == 0 ? 0 : 1;
}
