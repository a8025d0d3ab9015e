// The product's message box: every message, question and error box of the
// logon object goes through one TOrbelMessageBoxEx, which shows it in one
// TfrmDialogo made on the first message and reused for every later one.
//
// Both operations may be called across an interface boundary, so they never
// raise: they return S_OK, or a failure status when the box could not be
// shown, with the reason in LastErrorMessage(); the caller raises it again
// (EOleSysError with that message and status).
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "errors/uDialogLayout.h"
#include "platform/variant/dispatch.h"

namespace kv {

class TfrmDialogo;

class TOrbelMessageBoxEx {
 public:
  TOrbelMessageBoxEx();
  ~TOrbelMessageBoxEx();
  TOrbelMessageBoxEx(const TOrbelMessageBoxEx&) = delete;
  TOrbelMessageBoxEx& operator=(const TOrbelMessageBoxEx&) = delete;

  // MessageDetailedBoxEx without a detail.
  HRESULT OrbelMessageBox(int64_t Hwindow, const std::string& Msg, const std::string& Title, int32_t Flags,
                          int32_t& Result);
  // Shows `Msg` with its detail, caption `Title` and flag word `Flags`
  // (errors/uDialogLayout.h) and gives the modal result in `Result`. An
  // empty message shows nothing: S_OK and Result 0. On failure Result is 0;
  // asking while the form shows another message is a failure.
  HRESULT MessageDetailedBoxEx(int64_t Hwindow, const std::string& Msg, const std::string& MsgDetail,
                               const std::string& Title, int32_t Flags, int32_t& Result);

  // The message of the last failed call; empty after a call that succeeded.
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  // The form, once a message has been shown; null before.
  TfrmDialogo* Form() const { return FFrmDialogo.get(); }

 private:
  std::unique_ptr<TfrmDialogo> FFrmDialogo;
  std::string FLastErrorMessage;
};

}  // namespace kv
