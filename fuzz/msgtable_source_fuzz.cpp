// Fuzz target: any bytes as a message table's readable source (the first
// byte picks CSV or INI). A refusal must be EConvertError; a table that is
// built is written back as CSV, and reading that again must give the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "errors/uKvMsgTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const kv::TMsgTableFormat format = (data[0] & 1) ? kv::mfIni : kv::mfCsv;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  kv::_RecordsetPtr table;
  try {
    table = kv::ReadMessageTableSource(text, format);
  } catch (const kv::EConvertError&) {
    return 0;  // refused, naming the line
  }
  const std::string csv = kv::WriteMessageTableSource(*table, kv::mfCsv);
  const kv::_RecordsetPtr again = kv::ReadMessageTableSource(csv, kv::mfCsv);
  if (kv::WriteMessageTableSource(*again, kv::mfCsv) != csv) {
    std::fprintf(stderr, "the CSV of a table does not read back the same\n");
    std::abort();
  }
  return 0;
}
