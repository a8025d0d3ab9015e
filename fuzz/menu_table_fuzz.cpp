// Fuzz target: the installation's menu table (Menus.Ini) as the launcher
// reads it, and a caller's parameter text split into arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logon/uLogueo.h"
#include "logon/uMenuTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const kv::TMenuTable table = kv::TMenuTable::FromText(bytes);
  table.ProgramOf(120);
  table.DefaultParameterOf(10045);
  table.MenuIdOf(bytes.substr(0, 16));
  // Splitting never makes text: every argument's bytes come from the input.
  size_t total = 0;
  for (const std::string& a : kv::TAbstractLogueo::SplitParameters(bytes)) total += a.size();
  if (total > bytes.size()) std::abort();
  return 0;
}
