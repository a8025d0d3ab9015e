#include "logon/OrbelCli_TLB.h"

#include "platform/com/ComObj.h"

namespace kv {

std::shared_ptr<ILogOn> CoLogOn::Create() {
  std::shared_ptr<IUnknown> object;
  try {
    object = CreateComObject(CLASS_LogOn);
  } catch (const EOleException&) {
    throw;
  } catch (const EOleSysError& e) {
    if (e.ErrorCode() == REGDB_E_CLASSNOTREG)
      throw EOleException(std::string("Class not registered: ") + ProgID_LogOn + " " + CLASS_LogOn,
                          e.ErrorCode(), ProgID_LogOn);
    throw EOleException(e.Message(), e.ErrorCode(), ProgID_LogOn);
  } catch (const Exception& e) {
    throw EOleException(e.Message(), E_FAIL, ProgID_LogOn);
  }
  auto logOn = std::dynamic_pointer_cast<ILogOn>(object);
  if (!logOn)
    throw EOleException(std::string("The object of class ") + ProgID_LogOn + " " + CLASS_LogOn +
                            " is not a logon server",
                        E_NOINTERFACE, ProgID_LogOn);
  return logOn;
}

}  // namespace kv
