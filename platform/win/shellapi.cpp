#include "platform/win/shellapi.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/fileutils.h"

extern char** environ;

namespace kv {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The start result of a failed posix_spawn.
int StartError(int error, const std::string& file) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: {
      const std::string folder = ExtractFilePath(file);
      return folder.empty() || IsDirectory(folder) ? SE_ERR_FNF : SE_ERR_PNF;
    }
    case EACCES:
    case EPERM:
    case EISDIR:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
    case E2BIG:
      return SE_ERR_OOM;
    case ENOEXEC:
    case ELIBBAD:
      return SE_ERR_BADFORMAT;
    case ETXTBSY:
      return SE_ERR_SHARE;
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return SE_ERR_OUTOFRESOURCES;
    default:
      return SE_ERR_UNKNOWN;
  }
}

// Reaps a program nobody waits for once it ends.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

TProcess::TProcess(pid_t pid) : FPid(pid) {}

TProcess::~TProcess() {
  if (!FEnded) ReapInBackground(FPid);
}

bool TProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (FEnded) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A descriptor of the process becomes readable when it ends; without one
  // (an old kernel) the state is polled.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  for (;;) {
    const pid_t r = ::waitpid(FPid, &FStatus, WNOHANG);
    if (r == FPid || (r < 0 && errno == ECHILD)) {
      FEnded = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return FEnded;
}

int ShellExecute(const std::string& verb, const std::string& file,
                 const std::vector<std::string>& args, const std::string& directory, int,
                 std::unique_ptr<TProcess>* process) {
  if (!verb.empty() && verb != "open") return SE_ERR_NOASSOC;
  if (file.empty()) return SE_ERR_FNF;
  if (!directory.empty() && !IsDirectory(directory)) return SE_ERR_PNF;
  // A relative name is taken from the caller's current folder (the working
  // folder changes only in the program started), never searched for.
  std::string path = file;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return SE_ERR_PNF;
    path = IncludeTrailingPathDelimiter(cwd) + path;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return SE_ERR_ACCESSDENIED;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return SE_ERR_OUTOFRESOURCES;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return SE_ERR_OUTOFRESOURCES;
  }
  int error = 0;
  // The program gets the caller's standard streams and nothing else of it.
  error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!error && !directory.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Signals start with their default handling and none blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!error) error = posix_spawnattr_setsigmask(&attr, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &all);
  if (!error) error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (!error) error = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (error) return StartError(error, path);

  auto started = std::make_unique<TProcess>(pid);
  if (process) *process = std::move(started);
  return SE_STARTED;
}

}  // namespace kv
