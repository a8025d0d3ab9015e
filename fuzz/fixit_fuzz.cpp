// Fuzz target: any bytes as a command through the SHAPE rewriting. It must
// return (never raise, crash or hang), give the same text when asked again,
// and, for a statement that is not a SHAPE command, give a text that comes
// back unchanged when rewritten once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/UTFixAdoShape.h"

namespace {

void Fail(const char* What) {
  std::fprintf(stderr, "Fixit: %s\n", What);
  std::abort();
}

bool IsShape(std::string_view S) {
  size_t I = 0;
  while (I < S.size() && (S[I] == ' ' || S[I] == '\t' || S[I] == '\r' || S[I] == '\n')) ++I;
  if (S.size() - I < 5) return false;
  for (size_t K = 0; K < 5; ++K)
    if ((S[I + K] & ~0x20) != "SHAPE"[K]) return false;
  if (S.size() - I == 5) return true;
  const char C = S[I + 5];
  return !((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  kv::TFixAdoShape Fix;
  const std::string Result = Fix.Fixit(sql);
  if (Fix.Fixit(sql) != Result) Fail("a second call gives another text");
  if (!IsShape(sql)) {
    if (Result.empty() != sql.empty()) Fail("a plain statement was refused");
    if (Fix.Fixit(Result) != Result) Fail("a rebuilt statement changes when rebuilt again");
  }
  return 0;
}
