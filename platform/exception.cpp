#include "platform/exception.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace kv {

std::string ClassNameOf(const std::exception& e) {
  if (auto* k = dynamic_cast<const Exception*>(&e)) return k->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "ERangeError";
  if (dynamic_cast<const std::range_error*>(&e)) return "ERangeError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "EConvertError";
  if (dynamic_cast<const std::bad_cast*>(&e)) return "EInvalidCast";
  if (dynamic_cast<const std::overflow_error*>(&e)) return "EOverflow";
  if (dynamic_cast<const std::underflow_error*>(&e)) return "EUnderflow";
  if (dynamic_cast<const std::domain_error*>(&e)) return "EInvalidArgument";
  return "Exception";
}

int IOErrorNumber(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    default: return 0;
  }
}

void RaiseLastOSError(const std::string& context, int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  throw EOSError(context + ": " + text);
}

}  // namespace kv
