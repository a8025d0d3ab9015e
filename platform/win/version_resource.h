// Version resources on ELF files: the stand-in for the Windows version API
// (GetFileVersionInfoSize, GetFileVersionInfo, VerQueryValue).
//
// Our executables carry a version block in the ELF section ".kv_version"
// (cmake/version_block.cpp.in generates it for every program). The block is
// UTF-8 text, NUL-terminated, of at most 64 KiB:
//
//   KVVERSIONINFO 1
//   \FixedFileInfo\FileVersion=1.0.0.1          four dotted numbers, each 0..65535
//   \FixedFileInfo\ProductVersion=1.0.0.0
//   \VarFileInfo\Translation=2C0A,04E4           language id, code page (hex); more
//                                               pairs may follow, separated by ";"
//   \StringFileInfo\2C0A04E4\CompanyName=Korvex  any string, by translation and name
//
// The first line and its version number 1 must not change: files built with
// it are read by every later reader. Lines are "path=value"; the path is the
// one VerQueryValue takes, so a query is a lookup by path (letter case
// ignored). A block that does not start with the first line is not valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// VS_FIXEDFILEINFO.
struct TVSFixedFileInfo {
  uint32_t dwSignature = 0xFEEF04BD;
  uint32_t dwStrucVersion = 0x00010000;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0x40004;  // VOS_NT_WINDOWS32, as the framework's files had
  uint32_t dwFileType = 1;      // VFT_APP
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};

// Size of the file's version block, 0 when the file has none or cannot be
// read. Never raises.
uint32_t GetFileVersionInfoSize(const std::string& fileName);
// Reads the block. False when the file has none or cannot be read.
bool GetFileVersionInfo(const std::string& fileName, std::string& block);

// Queries of a block. Each returns false (nullopt) when the block lacks the
// entry or is not a valid block.
std::optional<TVSFixedFileInfo> VerQueryFixedFileInfo(std::string_view block);
// Translations as the platform gives them: language id in the low word, code
// page in the high word.
std::vector<uint32_t> VerQueryTranslations(std::string_view block);
std::optional<std::string> VerQueryString(std::string_view block, std::string_view subBlock);

// The contents of an ELF section, at most `maxSize` bytes. nullopt when the
// file is not ELF, has no such section, is damaged, or the section is larger.
// Bounded reads only: a damaged file never makes it read or allocate more
// than `maxSize` plus the section name table (at most 1 MiB).
std::optional<std::string> ReadElfSection(const std::string& fileName, std::string_view section,
                                          size_t maxSize);
// The same over bytes in memory (for fuzzing and tests).
std::optional<std::string> ReadElfSectionFromBytes(std::string_view file, std::string_view section,
                                                   size_t maxSize);

}  // namespace kv
