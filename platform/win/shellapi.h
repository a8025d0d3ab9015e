// Starting other programs: the stand-in for the system's shell execute, on
// posix_spawn and waitpid.
//
// No shell is involved. The program gets its arguments as a list, each
// argument exactly as given, so a blank, a quote or a semicolon inside an
// argument stays inside it and can never start another command. The program
// inherits the environment and the standard input, output and error of the
// caller; every other descriptor is closed in it. Only the verb "open" (or an
// empty verb) starts a program; the show mode has no meaning here.
//
// Results follow the system's numbers: above 32 the program started (33);
// 32 or less an error (SE_ERR_* below).
//
// A program started and not waited for is reaped by a thread of its own
// when it ends, so that no ended program lingers as a zombie.
//
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kv {

constexpr int SW_SHOW = 5;

// The start results (the platform's numbers).
constexpr int SE_ERR_OUTOFRESOURCES = 0;  // out of memory or resources
constexpr int SE_ERR_FNF = 2;             // file not found
constexpr int SE_ERR_PNF = 3;             // path not found
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_BADFORMAT = 11;      // not a program
constexpr int SE_ERR_SHARE = 26;          // sharing violation (being written)
constexpr int SE_ERR_NOASSOC = 31;        // no association (an unknown verb)
constexpr int SE_ERR_UNKNOWN = 1;         // any other failure ("Error no especificado")
constexpr int SE_STARTED = 33;

// A started program, as long as its owner keeps it.
class TProcess {
 public:
  explicit TProcess(pid_t pid);
  // Gives the program up: one still running goes on, and is reaped when it
  // ends.
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Waits up to `timeout` for the program to end. True when it has ended
  // (also when it had ended before).
  bool WaitFor(std::chrono::milliseconds timeout);
  // The exit status as waitpid gives it, once WaitFor returned true.
  int Status() const { return FStatus; }

 private:
  pid_t FPid;
  bool FEnded = false;
  int FStatus = 0;
};

// Starts `file` (a path; a relative one is taken from the caller's current
// folder, never searched for on PATH) with `args` as arguments 1, 2 ... in
// `directory` (empty: the caller's current folder). Returns SE_STARTED or the
// start error. When `process` is given it receives the started program;
// otherwise the program is not waited for.
int ShellExecute(const std::string& verb, const std::string& file,
                 const std::vector<std::string>& args, const std::string& directory,
                 int showCmd, std::unique_ptr<TProcess>* process = nullptr);

}  // namespace kv
