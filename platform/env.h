// The process's view of its environment: clock, environment variables and
// its own executable. Production code reaches these only through Env, so a
// test can fix them by installing its own Env for a scope.
#pragma once

#include <optional>
#include <string>

#include "platform/datetime.h"

namespace kv {

class Env {
 public:
  virtual ~Env() = default;

  // The current local date-time.
  virtual TDateTime Now() = 0;
  // The value of an environment variable, nullopt when it is not set.
  virtual std::optional<std::string> GetVariable(const std::string& name) = 0;
  // The full path of the running executable.
  virtual std::string ExecutablePath() = 0;
  // This machine's host name as the system reports it.
  virtual std::string HostName() = 0;

  // The real environment of the process.
  static Env& Default();
  // The environment in force: the default one unless a test installed another.
  static Env& Current();
  // Installs `env` (nullptr restores the default). The caller keeps ownership
  // and must keep it alive while installed. Not synchronised with readers:
  // install before starting threads that log.
  static void SetCurrent(Env* env);
};

// Forwards every call to another Env; tests override what they need.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : FTarget(target) {}
  TDateTime Now() override { return FTarget.Now(); }
  std::optional<std::string> GetVariable(const std::string& name) override {
    return FTarget.GetVariable(name);
  }
  std::string ExecutablePath() override { return FTarget.ExecutablePath(); }
  std::string HostName() override { return FTarget.HostName(); }

 protected:
  Env& Target() { return FTarget; }

 private:
  Env& FTarget;
};

// Installs an Env for its lifetime and restores the previous one after.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* FPrevious;
};

}  // namespace kv
