#include "platform/win/version_resource.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fileutils.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

TEST(VersionResource, ReadsTheBlockOfOurOwnExecutable) {
  std::string block;
  ASSERT_TRUE(GetFileVersionInfo(Env::Default().ExecutablePath(), block));
  EXPECT_EQ(GetFileVersionInfoSize(Env::Default().ExecutablePath()), block.size());
  const auto fixed = VerQueryFixedFileInfo(block);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->dwFileVersionMS >> 16, 1u);
  EXPECT_EQ(VerQueryTranslations(block), (std::vector<uint32_t>{0x04E42C0A}));
  EXPECT_EQ(VerQueryString(block, "\\StringFileInfo\\2C0A04E4\\InternalName"),
            "version_resource_test");
  EXPECT_EQ(VerQueryString(block, "\\stringfileinfo\\2c0a04e4\\companyname"), "Korvex");
  EXPECT_EQ(VerQueryString(block, "\\StringFileInfo\\2C0A04E4\\Missing"), std::nullopt);
}

TEST(VersionResource, FilesWithoutAValidBlockGiveNothing) {
  test::TempDir dir;
  const std::string exe = ReadFileBytes(Env::Default().ExecutablePath());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text\n"},
      {"truncated header", exe.substr(0, 20)},
      {"truncated before sections", exe.substr(0, exe.size() / 2)},
      {"elf magic only", "\x7F" "ELF\x02\x01\x01"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Path() + "file";
    test::WriteFile(path, c.bytes);
    EXPECT_EQ(GetFileVersionInfoSize(path), 0u) << c.name;
  }
  EXPECT_EQ(GetFileVersionInfoSize(dir.Path() + "missing"), 0u);
  EXPECT_EQ(GetFileVersionInfoSize(dir.Path()), 0u);  // a folder

  // Damaged section table: every byte of the ELF header flipped in turn must
  // never crash, only fail or succeed.
  for (size_t i = 0; i < 64; ++i) {
    std::string damaged = exe;
    damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
    ReadElfSectionFromBytes(damaged, ".kv_version", 65536);
  }
}

TEST(VersionResource, BlockQueriesCheckTheirInput) {
  const std::string good =
      "KVVERSIONINFO 1\n\\FixedFileInfo\\FileVersion=2.3.4.5\n\\VarFileInfo\\Translation=0409,04B0;2C0A,04E4\n";
  const auto fixed = VerQueryFixedFileInfo(good);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020003u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00040005u);
  EXPECT_EQ(VerQueryTranslations(good), (std::vector<uint32_t>{0x04B00409, 0x04E42C0A}));
  for (const char* bad : {"KVVERSIONINFO 2\n\\FixedFileInfo\\FileVersion=1.0.0.0\n",
                          "KVVERSIONINFO 1\n\\FixedFileInfo\\FileVersion=1.0.0\n",
                          "KVVERSIONINFO 1\n\\FixedFileInfo\\FileVersion=1.0.0.70000\n",
                          "KVVERSIONINFO 1\n\\FixedFileInfo\\FileVersion=1.0.0.0.0\n"})
    EXPECT_FALSE(VerQueryFixedFileInfo(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kv
