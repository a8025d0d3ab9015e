// The program's error reporting at start-up: the exception driver's hooks
// (UExceptionDriver_Client.h), and the logon object's message-from-code hook
// (uLogueo.h), which reaches the message table through MsgFromErrorCodeEx.
// Called once, before the first window; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logon/uLogueo.h"

namespace kv {

void InstallErrorReporting();

// The logon object's look-up of a code: MsgFromErrorCodeEx with the
// parameters joined by "~" and no control. Raises what it raises (an
// Exception when no message service is installed).
TErrorCodeMessage LogueoMsgFromErrorCode(const std::string& InstallationNumber, int32_t CodeError,
                                         const std::vector<std::string>& Parameters);

}  // namespace kv
