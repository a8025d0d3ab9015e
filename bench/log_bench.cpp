// Lines per second through the process-wide log against a bare
// open/append/close loop writing the same bytes to the same kind of file.
// The ratio is reported as the "vs_bare" counter of BM_ManagedLog (log rate /
// bare rate; the aim is 0.5 or more).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "log/uKvWriteToLog.h"
#include "platform/datetime.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

const std::string kMessage = "Error ejecutando SQL: exec CorreccionConceptosSegunGanancias 1, 2, 3, 4, 5";

// The bytes of one log line, as the writer makes them.
std::string LineBytes() {
  return kv::Utf8ToAnsi("2013/12/20 10:15:30:123 | 427813 | #EXCEP | " + kMessage + "\r\n");
}

double BareLinesPerSecond(const std::string& file, int lines) {
  const std::string bytes = LineBytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (write(fd, bytes.data(), bytes.size()) < 0) abort();
    close(fd);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return lines / s;
}

void BM_BareAppend(benchmark::State& state) {
  kv::test::TempDir dir;
  const std::string file = dir.Path() + "bare.log";
  const std::string bytes = LineBytes();
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (write(fd, bytes.data(), bytes.size()) < 0) abort();
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppend);

void BM_ManagedLog(benchmark::State& state) {
  // A fresh installation: the first write creates the default Log.Ini
  // (level 1, 1024 KB with rotation to ".bak") and the log file.
  kv::test::LogSandbox sandbox;
  kv::TManagedLogFile::Write(kv::ltFail, kMessage);
  int64_t lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!kv::TManagedLogFile::Write(kv::ltFail, kMessage)) state.SkipWithError("line not written");
    ++lines;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = lines / s;
  kv::test::TempDir dir;
  const double bare = BareLinesPerSecond(dir.Path() + "bare.log", static_cast<int>(std::max<int64_t>(lines, 1000)));
  state.SetItemsProcessed(state.iterations());
  state.counters["lines_per_s"] = rate;
  state.counters["bare_lines_per_s"] = bare;
  state.counters["vs_bare"] = rate / bare;
}
BENCHMARK(BM_ManagedLog);

}  // namespace

BENCHMARK_MAIN();
