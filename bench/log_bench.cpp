// Lines per second through the process-wide log against a bare
// open/append/close loop writing the same bytes to the same kind of file.
// BM_ManagedLog alternates batches of both, so that both meet the same load
// on a shared machine, and reports the ratios (log rate / bare rate; the aim
// is 0.5 or more): "vs_bare" by elapsed time, "vs_bare_cpu" by the thread's
// CPU time, which other programs running at the same time disturb less.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "log/uKvWriteToLog.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

const std::string kMessage = "Error ejecutando SQL: exec CorreccionConceptosSegunGanancias 1, 2, 3, 4, 5";
constexpr int kBatch = 100;

// The bytes of one log line, as the writer makes them.
std::string LineBytes() {
  return kv::Utf8ToAnsi("2013/12/20 10:15:30:123 | 427813 | #EXCEP | " + kMessage + "\r\n");
}

void BareAppend(const std::string& file, const std::string& bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (write(fd, bytes.data(), bytes.size()) < 0) abort();
  close(fd);
}

// Elapsed and CPU seconds of the calling thread.
struct Clocks {
  double wall = 0, cpu = 0;
  static Clocks Now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
            ts.tv_sec + ts.tv_nsec / 1e9};
  }
  Clocks operator-(const Clocks& o) const { return {wall - o.wall, cpu - o.cpu}; }
  Clocks& operator+=(const Clocks& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

void BM_BareAppend(benchmark::State& state) {
  kv::test::TempDir dir;
  const std::string file = dir.Path() + "bare.log";
  const std::string bytes = LineBytes();
  for (auto _ : state) BareAppend(file, bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppend);

// One iteration is a batch of kBatch lines through the log (timed) followed
// by kBatch bare lines (not in the benchmark's time).
void BM_ManagedLog(benchmark::State& state) {
  // A fresh installation: the first write creates the default Log.Ini
  // (level 1, 1024 KB with rotation to ".bak") and the log file.
  kv::test::LogSandbox sandbox;
  kv::TManagedLogFile::Write(kv::ltFail, kMessage);
  kv::test::TempDir dir;
  const std::string bareFile = dir.Path() + "bare.log";
  const std::string bytes = LineBytes();
  Clocks log, bare;
  for (auto _ : state) {
    const Clocks t0 = Clocks::Now();
    for (int i = 0; i < kBatch; ++i)
      if (!kv::TManagedLogFile::Write(kv::ltFail, kMessage)) state.SkipWithError("line not written");
    const Clocks t1 = Clocks::Now();
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) BareAppend(bareFile, bytes);
    const Clocks t2 = Clocks::Now();
    state.ResumeTiming();
    log += t1 - t0;
    bare += t2 - t1;
  }
  const double lines = static_cast<double>(state.iterations()) * kBatch;
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.counters["lines_per_s"] = lines / log.wall;
  state.counters["bare_lines_per_s"] = lines / bare.wall;
  state.counters["vs_bare"] = bare.wall / log.wall;
  state.counters["vs_bare_cpu"] = bare.cpu / log.cpu;
}
BENCHMARK(BM_ManagedLog);

}  // namespace

BENCHMARK_MAIN();
