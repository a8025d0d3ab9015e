// Fuzz target: Log.Ini contents as the log reads them (Windows-1252 or UTF-8
// text, INI parsing, settings applied to a writer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/uKvWriteToLog.h"
#include "log/uLogIni.h"
#include "platform/inifile.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kv::TLogIniEncoding encoding;
  const std::string text = kv::DecodeLogIni(bytes, &encoding);
  // A completed file is saved in the encoding it was read in: nothing of
  // the user's text may change on the way.
  if (kv::EncodeLogIni(text, encoding) != bytes) std::abort();
  const kv::TMemIniFile ini(kv::SplitLines(text));
  std::string settings;
  for (const auto& l : ini.ReadSectionValues("GLOBAL")) settings += l + "\r\n";
  kv::TPropertyTextWriter props;
  props.SetProps(settings);
  props.SetPath("/nonexistent/");  // keep GetProps away from the real folders
  props.SetFileName("x.log");
  props.GetProps();
  return 0;
}
