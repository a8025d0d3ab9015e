// Fuzz target: adapting arbitrary bytes as T-SQL for SQLite, and recognising
// procedure calls.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/SqliteDialect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  kv::TSqliteColumnKinds kinds;
  kinds.IsDate = [](std::string_view c) { return c.size() % 2 == 0; };
  kinds.IsText = [](std::string_view c) { return c.size() % 3 == 0; };
  kv::TSqliteDialect(kinds).Adapt(sql);
  kv::TSqliteDialect::ParseExec(sql);
  return 0;
}
