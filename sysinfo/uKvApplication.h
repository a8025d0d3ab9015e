// Application-window operations that act only when a user can see the
// program's windows, and the user queries of TKvWinUser passed through.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The program's windows as TKvApplication moves them. A windowed program
// installs one over its toolkit (the wizard does, over its Qt main window);
// without one the window operations do nothing. A window handle is the
// toolkit's own window id, as the installed implementation maps it.
class IApplicationWindows {
 public:
  virtual ~IApplicationWindows() = default;
  // The steps of TKvApplication::BringToFront, in the order it takes them.
  virtual void BringApplicationToFront() = 0;
  // The window to the top of the Z order, keeping its place and size.
  virtual void PlaceOnTop(int64_t aHandle) = 0;
  virtual void SetActiveWindow(int64_t aHandle) = 0;
  virtual void SetFocus(int64_t aHandle) = 0;
  virtual void SetForegroundWindow(int64_t aHandle) = 0;

  virtual void Minimize() = 0;
  virtual void Restore() = 0;
};

// Class operations only. The queries run the user classification on first
// use and raise kv::Exception when it fails (see TKvWinUser).
class TKvApplication {
 public:
  TKvApplication() = delete;

  // Only when UserInteractive: the application to the front, then the
  // window to the top of the Z order, active, focused and in the foreground.
  static void BringToFront(int64_t aHandle);
  // Only when UserInteractive.
  static void Minimize();
  static void Restore();

  static bool UserInteractive();
  static std::string CurrentUserName();
  static std::string InteractiveUserName();
  static std::string DiferentUsersErrorMsg();
  // Whether the process runs in a remote session (an SSH login, or windows
  // on a remote X display).
  static bool IsTerminalServer();

  // Installs the program's windows (nullptr: none). The caller keeps the
  // object alive while installed. Main thread only.
  static void SetWindows(IApplicationWindows* aWindows);
  static IApplicationWindows* Windows();
};

}  // namespace kv
