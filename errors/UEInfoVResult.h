// EInfoVResult: the exception that carries a result record (in array form,
// UTVarResult.h) through exception handlers unchanged.
#pragma once

#include "platform/exception.h"
#include "platform/variant/variant.h"

namespace kv {

class EInfoVResult : public Exception {
 public:
  // Keeps a copy of the array; the message is its NativeMessage, cell [6, 0]
  // (empty when the value holds no such cell).
  explicit EInfoVResult(const Variant& aVarResult);
  const char* ClassName() const noexcept override { return "EInfoVResult"; }

  Variant VarResult;
};

}  // namespace kv
