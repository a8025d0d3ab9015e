// Fuzz target: Log.Ini contents as the log reads them (Windows-1252 text,
// INI parsing, settings applied to a writer).
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/uKvWriteToLog.h"
#include "platform/inifile.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const kv::TMemIniFile ini(kv::SplitLines(kv::AnsiToUtf8(bytes)));
  std::string settings;
  for (const auto& l : ini.ReadSectionValues("GLOBAL")) settings += l + "\r\n";
  kv::TPropertyTextWriter props;
  props.SetProps(settings);
  props.SetPath("/nonexistent/");  // keep GetProps away from the real folders
  props.SetFileName("x.log");
  props.GetProps();
  kv::Utf8ToAnsi(kv::AnsiToUtf8(bytes));
  return 0;
}
