#include "app/uErrorReporting.h"

#include "errors/UExceptionDriver_Client.h"

namespace kv {

TErrorCodeMessage LogueoMsgFromErrorCode(const std::string& InstallationNumber, int32_t CodeError,
                                         const std::vector<std::string>& Parameters) {
  std::string parameters;
  for (size_t i = 0; i < Parameters.size(); ++i) parameters += (i ? "~" : "") + Parameters[i];
  TErrorCodeMessage m;
  int32_t flags = 0;
  MsgFromErrorCodeEx(InstallationNumber, nullptr, CodeError, parameters, flags, m.Caption, m.Text);
  m.Flags = static_cast<uint32_t>(flags);
  return m;
}

void InstallErrorReporting() {
  InitExceptionDriver_Client();
  SetMsgFromErrorCodeHook(LogueoMsgFromErrorCode);
}

}  // namespace kv
