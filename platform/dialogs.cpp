#include "platform/dialogs.h"

#include <cstdio>

namespace kv {

namespace {
IDialogService* gService = nullptr;
}

IDialogService* CurrentDialogService() { return gService; }
void SetDialogService(IDialogService* service) { gService = service; }

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  if (gService) return gService->MessageBox(text, caption, flags);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return (flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

void ShowErrorBox(const std::string& message) {
  if (gService)
    gService->ShowError(message);
  else
    std::fprintf(stderr, "Error: %s\n", message.c_str());
}

}  // namespace kv
