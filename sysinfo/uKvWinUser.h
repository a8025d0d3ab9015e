// The user and session the program runs in: who the current user is, who
// the interactive user at the desktop is, and whether this process may show
// windows at all.
//
// On this platform:
// - A user name is "<computer>\<account>": the computer name of
//   GetTerminalName (the part the domain plays on Windows) and the account
//   name of the user id. A user id without an account gives an empty
//   current user (which never counts as interactive).
// - The processes are those of the process file system (/proc): executable
//   file name, owner from the real user id ("Uid:" of status), session from
//   the login session (sessionid), or from the process session (field 6 of
//   stat) when the kernel keeps no login sessions.
// - The desktop shell is the process named by the value "Shell" of
//   HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\WinLogon
//   in the registry file; by default the desktop session's shell process,
//   "gnome-shell" (kDefaultShellName), which stands for Windows'
//   "explorer.exe" here: a value that names either of them gives
//   "gnome-shell". Installations with another desktop name its shell
//   process ("plasmashell", "xfdesktop", ...).
// - A remote session is an SSH login (SSH_CONNECTION set) or windows on a
//   remote X display (DISPLAY naming another host). A remote application
//   (Windows' "rdpshell.exe") is an SSH session whose session process
//   ("sshd-session", or "sshd" on servers before OpenSSH 9.8) belongs to the
//   current user.
//
// The values are computed once per process and kept; they are written
// without locking: classify on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The desktop shell process that stands for "explorer.exe".
inline constexpr const char* kDefaultShellName = "gnome-shell";

// What the user utilities ask of the operating system, beyond Env (host
// name and environment variables). Tests install their own, with a process
// file system of their making.
class ProcessEnv {
 public:
  virtual ~ProcessEnv() = default;
  // The root of the process file system, without a trailing "/" ("/proc").
  virtual std::string ProcRoot() = 0;
  // This process's id, as the process file system names it.
  virtual int64_t CurrentProcessId() = 0;
  // The user of this process's access checks (its effective user id).
  virtual uint32_t CurrentUid() = 0;
  // The account name of a user id; nullopt when the system knows none.
  virtual std::optional<std::string> AccountName(uint32_t uid) = 0;

  // The real system.
  static ProcessEnv& Default();
  // The one in force: the default unless a test installed another.
  static ProcessEnv& Current();
  // Installs `env` (nullptr restores the default); the caller keeps it alive.
  static void SetCurrent(ProcessEnv* env);
};

// Installs a ProcessEnv for its lifetime and restores the previous one after.
class ScopedProcessEnv {
 public:
  explicit ScopedProcessEnv(ProcessEnv& env);
  ~ScopedProcessEnv();
  ScopedProcessEnv(const ScopedProcessEnv&) = delete;
  ScopedProcessEnv& operator=(const ScopedProcessEnv&) = delete;

 private:
  ProcessEnv* FPrevious;
};

// One process of a snapshot.
struct TProcessEntry {
  int64_t Pid = 0;
  std::string ExeFile;  // executable file name, without its folder
};

// Class operations only. The public operations run the classification first
// when it has not run yet (so the first of them writes its log lines at
// ltTech) and raise kv::Exception when it fails; a failed classification is
// tried again on the next call. Every line of this unit goes to the process
// log at ltTech.
class TKvWinUser {
 public:
  TKvWinUser() = delete;

  // The current user, with domain.
  static std::string CurrentUserName();
  // The current user without domain: the text after the first "\", or the
  // whole name when it has none.
  static std::string CurrentUserName_Short();
  // The owner of the desktop shell, with domain; empty when no shell runs.
  static std::string InteractiveUserName();
  // Whether a user can see and answer this process's windows.
  static bool UserInteractive();
  // Empty when the current and the interactive user are equal; otherwise a
  // message that names both.
  static std::string DiferentUsersErrorMsg();
  // Whether this process runs in a remote session (see the top of the file).
  static bool IsRemoteSession();

  // Forgets every kept value, so that the next call classifies again.
  // For tests.
  static void ClearCache();

  // The steps of the classification. Each logs a failure of the system
  // with its prefix and raises kv::Exception with its own message.
  static std::string Internal_getCurrentUserName();
  static std::string Internal_getShellName();
  // The running processes, in process-id order. Raises EOSError when the
  // process file system cannot be read.
  static std::vector<TProcessEntry> Internal_getProcessSnapshot();
  static bool Internal_isProcessExists(const std::string& aProcessName);
  // The owners ("Domain\User", "UnknownDomain\UnknownUser" for a process
  // whose owner cannot be told) of the processes of that name, one a line.
  static std::string Internal_getOwnersFromProcessName(const std::string& aProcessName);
  static bool Internal_isProcessOwner(const std::string& aProcessName, const std::string& aUser);
  // False, with `aDomain` and `aUser` empty, when the process is gone or its
  // owner has no account.
  static bool Internal_getUserAndDomainFromPID(int64_t aPid, std::string& aDomain,
                                               std::string& aUser);
  // False when the session of the process cannot be told.
  static bool Internal_getSessionIdfromProccessId(int64_t aPid, uint32_t& aSessionId);
  // This process's session; 0 when it cannot be told.
  static uint32_t Internal_GetSessionIdfromProccessId();
  // The sessions (decimal, one a line) of the processes of that name.
  static std::string Internal_getSessionsIdsFromProcessName(const std::string& aProcessName);
  static std::string Internal_getInteractiveUserName();
  // Whether a shell runs and this process is not the shell owner's own in
  // the shell's session: the shell runs in this session under another user,
  // or runs only outside this session (under this user or another: a
  // service under its own account while someone is at the desktop).
  static bool Internal_isRunningAsDiferentUser();
  static bool Internal_isUserInteractive();
};

// The name of the client station: the computer name (NetBIOS-style: the host
// name up to its first ".", in upper case, at most 15 characters), followed
// by "{session}" when the environment names a session other than the
// console (SESSIONNAME, or WINSTATIONNAME when that is empty or unset). When
// neither is set, a remote session names itself: "SSH-<client address>" for
// an SSH login, "X11-<display host>" for a remote X display.
std::string GetTerminalName();

}  // namespace kv
