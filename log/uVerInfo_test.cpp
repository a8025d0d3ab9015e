#include "log/uVerInfo.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

TEST(VersionInfo, ReadsOurExecutable) {
  TVersionInfo info(Env::Default().ExecutablePath());
  ASSERT_TRUE(info.Valid());
  EXPECT_EQ(info.FileVersion().substr(0, 6), "1.0.0.");
  EXPECT_EQ(info.VersionNum(), 0x00010000u);
  EXPECT_EQ(info.FileLongVersion().MS, 0x00010000u);
  EXPECT_EQ(info.ProductVersion(), "1.0.0.0");
  EXPECT_EQ(info.CompanyName(), "Korvex");
  EXPECT_EQ(info.InternalName(), "uVerInfo_test");
  EXPECT_EQ(info.Translation(), 0x04E42C0Au);
  EXPECT_EQ(info.VersionCharSet(), 7);  // code page 1252
  EXPECT_EQ(info.Language(), "Español(Argentina)");
  EXPECT_GT(info.VerFileDate(), 0);
  ASSERT_NE(info.FixedFileInfo(), nullptr);
}

TEST(VersionInfo, AFileWithoutVersionIsNotValid) {
  test::TempDir dir;
  test::WriteFile(dir.Path() + "plain.txt", "no version here");
  TVersionInfo info(dir.Path() + "plain.txt");
  EXPECT_FALSE(info.Valid());
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_EQ(info.VersionNum(), 0u);
  EXPECT_EQ(info.Language(), "");
  EXPECT_EQ(info.VersionCharSet(), 13);
  EXPECT_EQ(info.FixedFileInfo(), nullptr);

  info.SetFileName(Env::Default().ExecutablePath());
  EXPECT_TRUE(info.Valid());
  info.SetFileName(dir.Path() + "missing");
  EXPECT_FALSE(info.Valid());
  EXPECT_EQ(info.VerFileDate(), 0);
}

TEST(WindowsVersion, ClassifiesExactlyByTheTable) {
  const uint32_t k9x = VER_PLATFORM_WIN32_WINDOWS, kNT = VER_PLATFORM_WIN32_NT;
  const struct {
    TOSVersionInfo os;
    TWindowsVersion want;
  } cases[] = {
      {{k9x, 4, 0, " B "}, wvWin95OSR2}, {{k9x, 4, 0, "C"}, wvWin95},
      {{k9x, 4, 10, "A"}, wvWin98SE},    {{k9x, 4, 10, ""}, wvWin98},
      {{k9x, 4, 89, ""}, wvWin98},       {{k9x, 4, 90, "A"}, wvWinME},
      {{k9x, 4, 91, ""}, wvUnknown},     {{kNT, 3, 1, ""}, wvWinNT31},
      {{kNT, 3, 5, ""}, wvWinNT35},      {{kNT, 3, 51, ""}, wvWinNT351},
      {{kNT, 3, 2, ""}, wvUnknown},      {{kNT, 4, 0, ""}, wvWinNT4},
      {{kNT, 5, 0, ""}, wvWin2000},      {{kNT, 5, 1, ""}, wvWinXP},
      {{kNT, 5, 2, ""}, wvWin2003},      {{kNT, 5, 3, ""}, wvUnknown},
      {{kNT, 6, 3, ""}, wvWinVista},     {{kNT, 10, 0, ""}, wvUnknown},
      {{0, 6, 1, ""}, wvUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyWindowsVersion(c.os), c.want)
        << c.os.PlatformId << " " << c.os.MajorVersion << "." << c.os.MinorVersion;
  EXPECT_EQ(GetWindowsVersion(), wvUnknown);
  EXPECT_EQ(WindowsVersionName(wvWinXP).substr(2), "WinXP");
}

}  // namespace
}  // namespace kv
