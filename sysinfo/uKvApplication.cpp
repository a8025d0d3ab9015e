#include "sysinfo/uKvApplication.h"

#include "sysinfo/uKvWinUser.h"

namespace kv {

namespace {

IApplicationWindows* gWindows = nullptr;

// The installed windows when a user can see them, else nullptr.
IApplicationWindows* VisibleWindows() {
  return gWindows && TKvWinUser::UserInteractive() ? gWindows : nullptr;
}

}  // namespace

void TKvApplication::SetWindows(IApplicationWindows* aWindows) { gWindows = aWindows; }

IApplicationWindows* TKvApplication::Windows() { return gWindows; }

void TKvApplication::BringToFront(int64_t aHandle) {
  if (IApplicationWindows* w = VisibleWindows()) {
    w->BringApplicationToFront();
    w->PlaceOnTop(aHandle);
    w->SetActiveWindow(aHandle);
    w->SetFocus(aHandle);
    w->SetForegroundWindow(aHandle);
  }
}

void TKvApplication::Minimize() {
  if (IApplicationWindows* w = VisibleWindows()) w->Minimize();
}

void TKvApplication::Restore() {
  if (IApplicationWindows* w = VisibleWindows()) w->Restore();
}

bool TKvApplication::UserInteractive() { return TKvWinUser::UserInteractive(); }
std::string TKvApplication::CurrentUserName() { return TKvWinUser::CurrentUserName(); }
std::string TKvApplication::InteractiveUserName() { return TKvWinUser::InteractiveUserName(); }
std::string TKvApplication::DiferentUsersErrorMsg() { return TKvWinUser::DiferentUsersErrorMsg(); }
bool TKvApplication::IsTerminalServer() { return TKvWinUser::IsRemoteSession(); }

}  // namespace kv
