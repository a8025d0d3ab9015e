// Version information of a file, the Windows version of the running system,
// and the names the log shows for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/datetime.h"
#include "platform/win/version_resource.h"

namespace kv {

struct TLongVersion {
  uint32_t MS = 0;  // major << 16 | minor
  uint32_t LS = 0;  // release << 16 | build
};

// Reads a file's version block when created (or when FileName changes).
// A file without a block, or one that cannot be read, is not Valid and gives
// empty strings and zero numbers. Never raises.
class TVersionInfo {
 public:
  explicit TVersionInfo(const std::string& AFileName);
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value);
  bool Valid() const { return FValid; }

  // nullptr when not valid.
  const TVSFixedFileInfo* FixedFileInfo() const;
  TLongVersion FileLongVersion() const;
  TLongVersion ProductLongVersion() const;
  // The first translation: language id in the low word, code page in the
  // high word; nullopt when there is none.
  std::optional<uint32_t> Translation() const;
  // Position of the translation's code page in the table of known code pages
  // (0 to 12); 13 when it is not there or there is no translation.
  int VersionCharSet() const;
  // The most significant file version value, 0 when not valid.
  uint32_t VersionNum() const;

  std::string Comments() const { return GetVerValue("Comments"); }
  std::string CompanyName() const { return GetVerValue("CompanyName"); }
  std::string FileDescription() const { return GetVerValue("FileDescription"); }
  // The "FileVersion" string, or the fixed file version as "a.b.c.d".
  std::string FileVersion() const;
  std::string InternalName() const { return GetVerValue("InternalName"); }
  std::string LegalCopyright() const { return GetVerValue("LegalCopyright"); }
  std::string LegalTrademarks() const { return GetVerValue("LegalTrademarks"); }
  std::string OriginalFilename() const { return GetVerValue("OriginalFilename"); }
  std::string ProductVersion() const { return GetVerValue("ProductVersion"); }
  std::string ProductName() const { return GetVerValue("ProductName"); }
  std::string SpecialBuild() const { return GetVerValue("SpecialBuild"); }
  std::string PrivateBuild() const { return GetVerValue("PrivateBuild"); }
  // Last modification of the file, 0 when it does not exist.
  TDateTime VerFileDate() const;
  // Name of the translation's language, empty when unknown or none.
  std::string Language() const;
  std::string Values(const std::string& Name) const { return GetVerValue(Name); }

  // The version string `VerName` of the first translation; empty when not
  // valid or not there.
  std::string GetVerValue(const std::string& VerName) const;

 private:
  void ReadVersionInfo();

  std::string FFileName;
  bool FValid = false;
  uint32_t FSize = 0;
  std::string FBuffer;
  uint32_t FHandle = 0;
  std::optional<TVSFixedFileInfo> FFixed;
};

enum TWindowsVersion : int {
  wvUnknown,
  wvWin95,
  wvWin95OSR2,
  wvWin98,
  wvWin98SE,
  wvWinME,
  wvWinNT31,
  wvWinNT35,
  wvWinNT351,
  wvWinNT4,
  wvWin2000,
  wvWinXP,
  wvWin2003,
  wvWinVista
};

// What the system reports of itself.
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // the 9x family
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
struct TOSVersionInfo {
  uint32_t PlatformId = 0;  // neither family
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  std::string CSDVersion;   // service-pack text
};

TWindowsVersion ClassifyWindowsVersion(const TOSVersionInfo& info);
// This platform reports neither Windows family: always wvUnknown.
TWindowsVersion GetWindowsVersion();
// The enumerator's name ("wvWinXP").
std::string WindowsVersionName(TWindowsVersion version);

}  // namespace kv
