#include "platform/exception.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace kv {

std::string ClassNameOf(const std::exception& e) {
  if (auto* k = dynamic_cast<const Exception*>(&e)) return k->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "ERangeError";
  return "Exception";
}

void RaiseLastOSError(const std::string& context, int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  throw EOSError(context + ": " + text);
}

}  // namespace kv
