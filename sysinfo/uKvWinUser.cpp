#include "sysinfo/uKvWinUser.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "log/uKvWriteToLog.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/fileutils.h"
#include "platform/text.h"
#include "platform/win/registry.h"

namespace kv {

namespace {

constexpr const char* kWinLogonKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
constexpr const char* kUnknownOwner = "UnknownDomain\\UnknownUser";
// The session process of an SSH login, which hosts a remote application's
// windows: its name from OpenSSH 9.8 on, and before.
constexpr const char* kRemoteAppShells[] = {"sshd-session", "sshd"};
// What a process's login session reads when the kernel keeps none for it.
constexpr const char* kNoLoginSession = "4294967295";

// Process-wide values, computed once (see the header).
struct TWinUserState {
  bool Computed = false;
  bool UserInteractive = false;
  std::optional<std::string> CurrentUser;
  std::string InteractiveUser;
  std::string ShellName;
};

TWinUserState& State() {
  static TWinUserState state;
  return state;
}

void Log(const std::string& line) { TManagedLogFile::Write(ltTech, line); }

// Runs `f`; on failure logs `prefix` and the cause, and raises `raised`.
template <class F>
auto Guarded(const char* prefix, const std::string& raised, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    Log(prefix + std::string(e.what()));
    throw Exception(raised);
  }
}

// The computer name: the host name up to its first ".", upper case, at most
// 15 characters, as NetBIOS names are.
std::string ComputerName() {
  const std::string host = Env::Current().HostName();
  return UpperCase(host.substr(0, host.find('.')).substr(0, 15));
}

// A machine account: the first "$" of the name is its last character. An
// empty name counts as one too (no "$" at position 0 of 0 characters).
bool IsMachineAccount(const std::string& name) {
  const size_t p = name.find('$');
  const size_t position = p == std::string::npos ? 0 : p + 1;
  return position == name.size();
}

// A small file of the process file system; nullopt when it cannot be read
// (the process ended, or is not ours to look at). Bounded: these files are
// a few hundred bytes.
std::optional<std::string> ReadProcFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() >= 65536) break;
  }
  close(fd);
  return text;
}

std::string ProcPath(int64_t pid, const char* file) {
  return ProcessEnv::Current().ProcRoot() + "/" + std::to_string(pid) + "/" + file;
}

bool ParseUInt32(std::string_view text, uint32_t& value) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// The executable's file name: from the link to the executable when we may
// read it, else the kernel's command name, completed from the first argument
// when the kernel cut it at 15 characters.
std::string ExeFileOf(int64_t pid) {
  char buf[4096];
  const std::string exe = ProcPath(pid, "exe");
  const ssize_t n = readlink(exe.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string target(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return ExtractFileName(target);
  }
  std::string comm = TrimRight(ReadProcFile(ProcPath(pid, "comm")).value_or(""));
  if (comm.size() == 15) {
    const std::string cmdline = ReadProcFile(ProcPath(pid, "cmdline")).value_or("");
    const std::string first = ExtractFileName(cmdline.substr(0, cmdline.find('\0')));
    if (first.size() > comm.size() && first.starts_with(comm)) return first;
  }
  return comm;
}

// The host of a remote X display ("host:0.0"); empty when DISPLAY is unset
// or names a display of this machine.
std::string RemoteDisplayHost() {
  Env& env = Env::Current();
  const std::string display = env.GetVariable("DISPLAY").value_or("");
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = display.substr(0, colon);
  while (!host.empty() && host.back() == ':') host.pop_back();  // "host::0" (DECnet)
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.front() == '/') return {};
  const std::string self = env.HostName();
  for (const std::string& local : {std::string("unix"), std::string("localhost"), std::string("127.0.0.1"),
                                  std::string("::1"), self, self.substr(0, self.find('.'))})
    if (SameText(host, local)) return {};
  return host;
}

// A remote session's own name for the terminal name: "SSH-<client address>"
// or "X11-<display host>", of characters that keep the name one token.
std::string RemoteSessionName() {
  std::string name;
  const std::string ssh = Trim(Env::Current().GetVariable("SSH_CONNECTION").value_or(""));
  if (!ssh.empty())
    name = "SSH-" + ssh.substr(0, ssh.find(' '));
  else if (const std::string host = RemoteDisplayHost(); !host.empty())
    name = "X11-" + host;
  std::string clean;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view(".:-_%").find(c) != std::string_view::npos)
      clean += c;
  return clean.substr(0, 64);
}

class PosixProcessEnv final : public ProcessEnv {
 public:
  std::string ProcRoot() override { return "/proc"; }
  int64_t CurrentProcessId() override { return getpid(); }
  uint32_t CurrentUid() override { return geteuid(); }
  std::optional<std::string> AccountName(uint32_t uid) override {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pwd;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &pwd, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !found->pw_name) return std::nullopt;
    return std::string(found->pw_name);
  }
};

std::atomic<ProcessEnv*> gProcessEnv{nullptr};

}  // namespace

ProcessEnv& ProcessEnv::Default() {
  static PosixProcessEnv env;
  return env;
}

ProcessEnv& ProcessEnv::Current() {
  ProcessEnv* e = gProcessEnv.load(std::memory_order_acquire);
  return e ? *e : Default();
}

void ProcessEnv::SetCurrent(ProcessEnv* env) { gProcessEnv.store(env, std::memory_order_release); }

ScopedProcessEnv::ScopedProcessEnv(ProcessEnv& env) : FPrevious(gProcessEnv.load()) {
  ProcessEnv::SetCurrent(&env);
}

ScopedProcessEnv::~ScopedProcessEnv() { ProcessEnv::SetCurrent(FPrevious); }

// --- public operations ---

std::string TKvWinUser::CurrentUserName() {
  Internal_isUserInteractive();
  return *State().CurrentUser;
}

std::string TKvWinUser::CurrentUserName_Short() {
  const std::string name = CurrentUserName();
  const size_t p = name.find('\\');
  return p == std::string::npos ? name : name.substr(p + 1);
}

std::string TKvWinUser::InteractiveUserName() {
  Internal_isUserInteractive();
  return Internal_getInteractiveUserName();
}

bool TKvWinUser::UserInteractive() { return Internal_isUserInteractive(); }

std::string TKvWinUser::DiferentUsersErrorMsg() {
  const std::string current = CurrentUserName();
  const std::string interactive = InteractiveUserName();
  if (current == interactive) return {};
  return "El CurrentUser (" + current + ") y " + "el InteractiveUser (" + interactive + ") son distintos. " +
         "El CurrentUser debe tener permisos de administrador.";
}

bool TKvWinUser::IsRemoteSession() {
  return !Trim(Env::Current().GetVariable("SSH_CONNECTION").value_or("")).empty() ||
         !RemoteDisplayHost().empty();
}

void TKvWinUser::ClearCache() { State() = TWinUserState{}; }

// --- internal routines ---

std::string TKvWinUser::Internal_getCurrentUserName() {
  TWinUserState& s = State();
  if (!s.CurrentUser) {
    ProcessEnv& env = ProcessEnv::Current();
    const auto account = env.AccountName(env.CurrentUid());
    s.CurrentUser = account && !account->empty() ? ComputerName() + "\\" + *account : std::string();
  }
  return *s.CurrentUser;
}

std::string TKvWinUser::Internal_getShellName() {
  const std::string value = TRegistryStore::ReadString(HKEY_LOCAL_MACHINE, kWinLogonKey, "Shell").value_or("");
  std::string shell = value;
  if (Trim(value).empty() || LowerCase(value).find("explorer.exe") != std::string::npos ||
      LowerCase(value).find(kDefaultShellName) != std::string::npos)
    shell = kDefaultShellName;
  return ExtractFileName(shell);
}

std::vector<TProcessEntry> TKvWinUser::Internal_getProcessSnapshot() {
  const std::string root = ProcessEnv::Current().ProcRoot();
  DIR* dir = opendir(root.c_str());
  if (!dir) RaiseLastOSError("No se pudo leer la lista de procesos " + root, errno);
  std::vector<int64_t> pids;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    uint32_t pid = 0;
    if (ParseUInt32(name, pid) && pid > 0) pids.push_back(pid);
  }
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  std::vector<TProcessEntry> snapshot;
  snapshot.reserve(pids.size());
  for (int64_t pid : pids) snapshot.push_back({pid, ExeFileOf(pid)});
  return snapshot;
}

bool TKvWinUser::Internal_isProcessExists(const std::string& aProcessName) {
  return Guarded("Internal_isProcessExists: ", "error en Internal_isProcessExists", [&] {
    for (const auto& p : Internal_getProcessSnapshot())
      if (SameText(p.ExeFile, aProcessName)) return true;
    return false;
  });
}

bool TKvWinUser::Internal_getUserAndDomainFromPID(int64_t aPid, std::string& aDomain, std::string& aUser) {
  return Guarded("Internal_getUserAndDomainFromPID: ", "error en Internal_getUserAndDomainFromPID", [&] {
    aDomain.clear();
    aUser.clear();
    const auto status = ReadProcFile(ProcPath(aPid, "status"));
    if (!status) return false;
    for (const auto& line : SplitLines(*status)) {
      if (!line.starts_with("Uid:")) continue;
      // Real, effective, saved and file-system user ids: the owner is the real one.
      const std::string ids = Trim(line.substr(4));
      uint32_t uid = 0;
      if (!ParseUInt32(ids.substr(0, ids.find_first_of(" \t")), uid)) return false;
      const auto account = ProcessEnv::Current().AccountName(uid);
      if (!account || Trim(*account).empty()) return false;
      aDomain = ComputerName();
      aUser = *account;
      return true;
    }
    return false;
  });
}

std::string TKvWinUser::Internal_getOwnersFromProcessName(const std::string& aProcessName) {
  return Guarded("Internal_getOwnersFromProcessName: ",
                 "error en Internal_getOwnersFromProcessName('" + aProcessName + "'): ", [&] {
                   std::vector<std::string> owners;
                   for (const auto& p : Internal_getProcessSnapshot()) {
                     if (!SameText(p.ExeFile, aProcessName)) continue;
                     std::string domain, user;
                     Internal_getUserAndDomainFromPID(p.Pid, domain, user);
                     owners.push_back(Trim(domain).empty() && Trim(user).empty() ? std::string(kUnknownOwner)
                                                                                 : domain + "\\" + user);
                   }
                   return JoinLines(owners);
                 });
}

bool TKvWinUser::Internal_isProcessOwner(const std::string& aProcessName, const std::string& aUser) {
  return Guarded("Internal_isProcessOwner: ", "error en Internal_isProcessOwner", [&] {
    if (!Internal_isProcessExists(aProcessName)) return false;
    const auto owners = SplitLines(Internal_getOwnersFromProcessName(aProcessName));
    return std::find(owners.begin(), owners.end(), aUser) != owners.end();
  });
}

bool TKvWinUser::Internal_getSessionIdfromProccessId(int64_t aPid, uint32_t& aSessionId) {
  return Guarded("Internal_getSessionIdfromProccessId: ", "error en Internal_getSessionIdfromProccessId", [&] {
    // The login session when the kernel keeps one, else the process session.
    const auto login = ReadProcFile(ProcPath(aPid, "sessionid"));
    if (login && Trim(*login) != kNoLoginSession && ParseUInt32(*login, aSessionId)) return true;
    const auto stat = ReadProcFile(ProcPath(aPid, "stat"));
    if (!stat) return false;
    // "pid (comm) state ppid pgrp session ...": the command may hold blanks
    // and parentheses, so count from the last ")".
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat->substr(close + 1));
    std::string state, parent, group, session;
    return static_cast<bool>(fields >> state >> parent >> group >> session) && ParseUInt32(session, aSessionId);
  });
}

uint32_t TKvWinUser::Internal_GetSessionIdfromProccessId() {
  return Guarded("Internal_GetSessionIdfromProccessId: ", "error en Internal_GetSessionIdfromProccessId", [&] {
    uint32_t session = 0;
    return Internal_getSessionIdfromProccessId(ProcessEnv::Current().CurrentProcessId(), session) ? session : 0u;
  });
}

std::string TKvWinUser::Internal_getSessionsIdsFromProcessName(const std::string& aProcessName) {
  return Guarded("Internal_getSessionsIdsFromProcessName: ", "error en Internal_getSessionsIdsFromProcessName",
                 [&] {
                   std::vector<std::string> sessions;
                   for (const auto& p : Internal_getProcessSnapshot()) {
                     uint32_t session = 0;
                     if (SameText(p.ExeFile, aProcessName) && Internal_getSessionIdfromProccessId(p.Pid, session))
                       sessions.push_back(std::to_string(session));
                   }
                   return JoinLines(sessions);
                 });
}

std::string TKvWinUser::Internal_getInteractiveUserName() {
  return Guarded("Internal_getInteractiveUserName: ", "error en TKvWinUser.Internal_getInteractiveUserName", [&] {
    TWinUserState& s = State();
    if (s.InteractiveUser.empty()) {
      const auto owners = SplitLines(Internal_getOwnersFromProcessName(s.ShellName));
      if (!owners.empty()) {
        const std::string current = Internal_getCurrentUserName();
        const bool found =
            std::any_of(owners.begin(), owners.end(), [&](const std::string& o) { return SameText(o, current); });
        s.InteractiveUser = found ? current : owners.front();
      }
    }
    return s.InteractiveUser;
  });
}

bool TKvWinUser::Internal_isRunningAsDiferentUser() {
  return Guarded("Internal_isRunningAsDiferentUser: ", "error en Internal_isRunningAsDiferentUser", [&] {
    const std::string session = std::to_string(Internal_GetSessionIdfromProccessId());
    const auto shellSessions = SplitLines(Internal_getSessionsIdsFromProcessName(State().ShellName));
    const bool inSession = std::find(shellSessions.begin(), shellSessions.end(), session) != shellSessions.end();
    const std::string interactive = Internal_getInteractiveUserName();
    const bool sameUser = Internal_getCurrentUserName() == interactive;
    if (inSession) return !sameUser;
    if (sameUser) return true;
    // The shell runs elsewhere under someone else (a service under its own
    // account while another user is at the desktop): that user, not this
    // one, sees the desktop. Without any shell there is no other user.
    return !interactive.empty();
  });
}

bool TKvWinUser::Internal_isUserInteractive() {
  TWinUserState& s = State();
  if (s.Computed) return s.UserInteractive;
  try {
    s.InteractiveUser.clear();
    const std::string current = Internal_getCurrentUserName();
    s.ShellName = Internal_getShellName();
    bool interactive = false;
    if (!IsRemoteSession()) {
      if (IsMachineAccount(current) || Internal_isRunningAsDiferentUser()) {
        Log("//Run As System or Diferent User");
      } else {
        Log("//Normal");
        interactive = Internal_isProcessExists(s.ShellName);
      }
    } else {
      const char* remoteApp = nullptr;
      for (const char* name : kRemoteAppShells)
        if (!remoteApp && Internal_isProcessOwner(name, current)) remoteApp = name;
      if (remoteApp) {
        Log("//Is remote application");
        s.ShellName = remoteApp;
        interactive = true;
      } else {
        Log("//Is remote desktop");
        interactive = Internal_isProcessExists(s.ShellName) && !IsMachineAccount(current);
      }
    }
    // The interactive user before the flag: a failure leaves the
    // classification to be tried again.
    const std::string interactiveUser = Internal_getInteractiveUserName();
    s.UserInteractive = interactive;
    s.Computed = true;
    Log("Shell Name           : " + s.ShellName);
    Log("Current User Name    : " + current);
    Log("Interactive User Name: " + interactiveUser);
    Log(std::string("Is Interactive User  : ") + (interactive ? "True" : "False"));
    return interactive;
  } catch (const std::exception& e) {
    Log("Internal_isUserInteractive: " + std::string(e.what()));
    throw Exception("error en Internal_isUserInteractive: " + std::string(e.what()));
  }
}

std::string GetTerminalName() {
  Env& env = Env::Current();
  std::string name = ComputerName();
  std::string session = env.GetVariable("SESSIONNAME").value_or("");
  if (session.empty()) session = env.GetVariable("WINSTATIONNAME").value_or("");
  if (session.empty()) session = RemoteSessionName();
  if (!session.empty() && UpperCase(session) != "CONSOLE") name += "{" + session + "}";
  return name;
}

}  // namespace kv
