// The one door through which the system shows message boxes and error boxes,
// so that a test can answer them. The program installs the real (Qt) service
// at start-up; a test installs a scripted one. Without any, boxes are not
// shown: MessageBox answers IDCANCEL (or IDOK for a box with only OK) and the
// text goes to standard error.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Message-box flags and results, with the platform's numbers.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONHAND = 0x10;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class IDialogService {
 public:
  virtual ~IDialogService() = default;
  // A message box: text, caption, MB_* flags; returns the ID* of the button.
  virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
  // The framework's error box for an error that reached the user interface.
  virtual void ShowError(const std::string& message) = 0;
};

// The service in force. Install before showing windows; the caller keeps
// ownership. Not synchronised: boxes are shown from the user-interface thread.
IDialogService* CurrentDialogService();
void SetDialogService(IDialogService* service);

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags);
void ShowErrorBox(const std::string& message);

}  // namespace kv
