#include "platform/env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace kv {

namespace {

class PosixEnv final : public Env {
 public:
  TDateTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToLocalDateTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
  }

  std::optional<std::string> GetVariable(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  std::string ExecutablePath() override {
    // The executable does not move while it runs: read the link once.
    static const std::string path = [] {
      char buf[4096];
      const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }();
    return path;
  }

  std::string HostName() override {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
  }
};

std::atomic<Env*> gCurrent{nullptr};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

Env& Env::Current() {
  Env* e = gCurrent.load(std::memory_order_acquire);
  return e ? *e : Default();
}

void Env::SetCurrent(Env* env) { gCurrent.store(env, std::memory_order_release); }

ScopedEnv::ScopedEnv(Env& env) : FPrevious(gCurrent.load()) { Env::SetCurrent(&env); }

ScopedEnv::~ScopedEnv() { Env::SetCurrent(FPrevious); }

}  // namespace kv
