// Fuzz target: reading the version block out of an arbitrary file (ELF
// parsing and block queries).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto block = kv::ReadElfSectionFromBytes(bytes, ".kv_version", 64 * 1024)) {
    kv::VerQueryFixedFileInfo(*block);
    kv::VerQueryTranslations(*block);
    kv::VerQueryString(*block, "\\StringFileInfo\\2C0A04E4\\FileVersion");
  }
  // The bytes as a block on their own.
  kv::VerQueryFixedFileInfo(bytes);
  kv::VerQueryTranslations(bytes);
  return 0;
}
