#include "errors/UEInfoVResult.h"

namespace kv {

namespace {

std::string NativeMessageOf(const Variant& array) {
  try {
    return VarToStr(VarArrayGet(array, {6, 0}));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

EInfoVResult::EInfoVResult(const Variant& aVarResult)
    : Exception(NativeMessageOf(aVarResult)), VarResult(aVarResult) {}

}  // namespace kv
