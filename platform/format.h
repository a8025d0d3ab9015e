// Format as the run-time library has it:
//   "%" ["index" ":"] ["-"] ["width"] ["." "precision"] type
// with the types d, u, x (upper-case digits), e, f, g, n, m, p and s (any
// letter case), "*" taking index, width or precision from the argument list,
// and "%%" for a percent sign. Width and precision count characters (code
// points), not bytes.
//
// A specifier without a matching argument, or one that is invalid or does not
// suit its argument's type, raises EConvertError, as callers that fall back
// to the unformatted template rely on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One argument of Format (the run-time library's TVarRec).
class TVarRec {
 public:
  enum TKind { vkInteger, vkInt64, vkUInt64, vkExtended, vkString, vkPointer };

  TVarRec(int v) : FKind(vkInteger), FInt(v) {}
  TVarRec(long v) : FKind(vkInt64), FInt(v) {}
  TVarRec(long long v) : FKind(vkInt64), FInt(v) {}
  TVarRec(unsigned v) : FKind(vkInt64), FInt(v) {}
  TVarRec(unsigned long v) : FKind(vkUInt64), FInt(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long long v) : FKind(vkUInt64), FInt(static_cast<int64_t>(v)) {}
  TVarRec(double v) : FKind(vkExtended), FFloat(v) {}
  TVarRec(float v) : FKind(vkExtended), FFloat(v) {}
  TVarRec(char c) : FKind(vkString), FText(1, c) {}
  TVarRec(const char* s) : FKind(vkString), FText(s ? s : "") {}
  TVarRec(std::string s) : FKind(vkString), FText(std::move(s)) {}
  TVarRec(std::string_view s) : FKind(vkString), FText(s) {}
  TVarRec(const void* p) : FKind(vkPointer), FInt(reinterpret_cast<intptr_t>(p)) {}
  // A Boolean is no valid Format argument; refuse it at compile time rather
  // than print it as a number.
  TVarRec(bool) = delete;

  TKind Kind() const { return FKind; }
  int64_t Int() const { return FInt; }
  double Float() const { return FFloat; }
  const std::string& Text() const { return FText; }

 private:
  TKind FKind;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FText;
};

std::string Format(std::string_view format, std::initializer_list<TVarRec> args);
std::string Format(std::string_view format, const std::vector<TVarRec>& args);

}  // namespace kv
