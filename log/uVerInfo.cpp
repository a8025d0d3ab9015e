#include "log/uVerInfo.h"

#include "platform/fileutils.h"
#include "platform/format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr uint32_t kCharSets[13] = {0,    932,  949,  950,  1200, 1250, 1251,
                                    1252, 1253, 1254, 1255, 1256, 0xFFFFFFFF};

struct LanguageName {
  uint16_t id;
  const char* name;
};

// Names exactly as the product has always shown them.
constexpr LanguageName kLanguages[] = {
    {0x0401, "Árabe"},
    {0x0402, "Bulgaro"},
    {0x0403, "Catalán"},
    {0x0404, "Chino tradicional"},
    {0x0405, "Czech"},
    {0x0406, "Danés"},
    {0x0407, "Alemán"},
    {0x0408, "Griego"},
    {0x0409, "Inglés"},
    {0x040A, "Español(España-Alfabetización tradicional)"},
    {0x040B, "Finlandés"},
    {0x040C, "Francés(Estandár)"},
    {0x040D, "Hebreo"},
    {0x040E, "Hungaro"},
    {0x040F, "Islandés"},
    {0x0410, "Italiano(Estandár)"},
    {0x0411, "Japanes"},
    {0x0412, "Korean"},
    {0x0413, "Holandés"},
    {0x0414, "Noruego(Bokmal)"},
    {0x0415, "Polaco"},
    {0x0416, "Portugués(Brasileño)"},
    {0x0417, "RhaetoRomano"},
    {0x0418, "Romano"},
    {0x0419, "Ruso"},
    {0x041A, "Serbo Croata"},
    {0x041B, "Eslovaco"},
    {0x041C, "Albano"},
    {0x041D, "Sueco"},
    {0x041E, "Thai"},
    {0x041F, "Turco"},
    {0x0420, "Urdu"},
    {0x0421, "Indonesio"},
    {0x042D, "Vasco"},
    {0x0436, "Africaans"},
    {0x0804, "Chino Simplificado"},
    {0x0807, "Alemán(Suizo)"},
    {0x0809, "Inglés(Británico)"},
    {0x080A, "Español(Mexico)"},
    {0x080C, "Francés (Belga)"},
    {0x0810, "Italiano(Suiza)"},
    {0x0813, "Holandés(Belga)"},
    {0x0814, "Noruego(Nynorsk)"},
    {0x0816, "Portugués(Estandár)"},
    {0x081A, "Serbo Croata"},
    {0x0C07, "Alemán (Austríaco"},
    {0x0C09, "Inglés(Australiano"},
    {0x0C0A, "Español(España-Alfabetización tradicional)"},
    {0x0C0C, "Francés(Canadiense)"},
    {0x100C, "Francés(Suiza)"},
    {0x2C0A, "Español(Argentina)"},
    {0x0000, "Desconocido"},
};

}  // namespace

TVersionInfo::TVersionInfo(const std::string& AFileName) : FFileName(AFileName) { ReadVersionInfo(); }

void TVersionInfo::SetFileName(const std::string& Value) {
  FFileName = Value;
  ReadVersionInfo();
}

void TVersionInfo::ReadVersionInfo() {
  FValid = false;
  FSize = 0;
  FHandle = 0;
  FBuffer.clear();
  FFixed.reset();
  std::string block;
  if (!GetFileVersionInfo(FFileName, block)) return;
  FSize = static_cast<uint32_t>(block.size());
  FBuffer = std::move(block);
  FFixed = VerQueryFixedFileInfo(FBuffer);
  FValid = true;
}

const TVSFixedFileInfo* TVersionInfo::FixedFileInfo() const {
  return FValid && FFixed ? &*FFixed : nullptr;
}

TLongVersion TVersionInfo::FileLongVersion() const {
  const TVSFixedFileInfo* f = FixedFileInfo();
  return f ? TLongVersion{f->dwFileVersionMS, f->dwFileVersionLS} : TLongVersion{};
}

TLongVersion TVersionInfo::ProductLongVersion() const {
  const TVSFixedFileInfo* f = FixedFileInfo();
  return f ? TLongVersion{f->dwProductVersionMS, f->dwProductVersionLS} : TLongVersion{};
}

std::optional<uint32_t> TVersionInfo::Translation() const {
  if (!FValid) return std::nullopt;
  const auto all = VerQueryTranslations(FBuffer);
  if (all.empty()) return std::nullopt;
  return all.front();
}

int TVersionInfo::VersionCharSet() const {
  const auto t = Translation();
  if (!t) return 13;
  const uint32_t codePage = *t >> 16;
  for (int i = 0; i < 13; ++i)
    if (kCharSets[i] == codePage) return i;
  return 13;
}

uint32_t TVersionInfo::VersionNum() const { return FileLongVersion().MS; }

std::string TVersionInfo::GetVerValue(const std::string& VerName) const {
  const auto t = Translation();
  if (!t) return {};
  const std::string path = "\\StringFileInfo\\" + IntToHex(*t & 0xFFFF, 4) + IntToHex(*t >> 16, 4) +
                           "\\" + VerName;
  return VerQueryString(FBuffer, path).value_or("");
}

std::string TVersionInfo::FileVersion() const {
  std::string v = GetVerValue("FileVersion");
  if (v.empty() && FValid) {
    const TLongVersion l = FileLongVersion();
    v = Format("%d.%d.%d.%d", {static_cast<int>(l.MS >> 16), static_cast<int>(l.MS & 0xFFFF),
                               static_cast<int>(l.LS >> 16), static_cast<int>(l.LS & 0xFFFF)});
  }
  return v;
}

TDateTime TVersionInfo::VerFileDate() const { return FileAge(FFileName).value_or(0); }

std::string TVersionInfo::Language() const {
  const auto t = Translation();
  if (!t) return {};
  const uint32_t id = *t & 0xFFFF;
  for (const auto& l : kLanguages)
    if (l.id == id) return l.name;
  return {};
}

TWindowsVersion ClassifyWindowsVersion(const TOSVersionInfo& info) {
  const uint32_t major = info.MajorVersion, minor = info.MinorVersion;
  const std::string csd = Trim(info.CSDVersion);
  if (info.PlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (minor < 10) return csd == "B" ? wvWin95OSR2 : wvWin95;
    if (minor <= 89) return csd == "A" ? wvWin98SE : wvWin98;
    if (minor == 90) return wvWinME;
    return wvUnknown;
  }
  if (info.PlatformId == VER_PLATFORM_WIN32_NT) {
    if (major == 3) {
      if (minor == 1) return wvWinNT31;
      if (minor == 5) return wvWinNT35;
      if (minor == 51) return wvWinNT351;
      return wvUnknown;
    }
    if (major == 4) return wvWinNT4;
    if (major == 5) {
      if (minor == 0) return wvWin2000;
      if (minor == 1) return wvWinXP;
      if (minor == 2) return wvWin2003;
      return wvUnknown;
    }
    if (major == 6) return wvWinVista;
  }
  return wvUnknown;
}

TWindowsVersion GetWindowsVersion() { return ClassifyWindowsVersion(TOSVersionInfo{}); }

std::string WindowsVersionName(TWindowsVersion version) {
  static const char* const kNames[] = {"wvUnknown",  "wvWin95",    "wvWin95OSR2", "wvWin98",
                                       "wvWin98SE",  "wvWinME",    "wvWinNT31",   "wvWinNT35",
                                       "wvWinNT351", "wvWinNT4",   "wvWin2000",   "wvWinXP",
                                       "wvWin2003",  "wvWinVista"};
  const int i = static_cast<int>(version);
  return i >= 0 && i < static_cast<int>(std::size(kNames)) ? kNames[i] : "wvUnknown";
}

}  // namespace kv
