// EKorvexControl: the framework's error for failures the user must see, told
// by a message-table code and the "~"-separated parameters of its text. The
// exception driver gives the table's text for the code; the message given
// here is only what logs and plain handlers show.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"

namespace kv {

class EKorvexControl : public Exception {
 public:
  EKorvexControl(int32_t aErrorCode, std::string amessage, std::string amessageParameters)
      : Exception(std::move(amessage)),
        ErrorCode(aErrorCode),
        MessageParameters(std::move(amessageParameters)) {}
  const char* ClassName() const noexcept override { return "EKorvexControl"; }

  int32_t ErrorCode;
  std::string MessageParameters;
};

}  // namespace kv
