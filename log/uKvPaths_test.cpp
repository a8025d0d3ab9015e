#include "log/uKvPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fileutils.h"
#include "platform/win/registry.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

class KvPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { TKvPaths::ClearCache(); }
  void TearDown() override {
    TRegistryStore::ClearOverrides();
    TKvPaths::ClearCache();
  }
  void SetCommonAppData(std::optional<std::string> value) {
    TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, kUserShellFoldersKey, "Common AppData", value);
    TKvPaths::ClearCache();
  }

  test::TempDir dir;
  test::FakeEnv env;
  ScopedEnv scoped{env};
};

TEST_F(KvPathsTest, ExpandsTheShellFolderAndCreatesTheMakersFolders) {
  env.SetVariable("ProgramData", dir.Path() + "ProgramData");
  SetCommonAppData("%ProgramData%");
  EXPECT_EQ(TKvPaths::ApplicationData(""), dir.Path() + "ProgramData/");
  const std::string logs = TKvPaths::ApplicationData_Korvex("Logs");
  EXPECT_EQ(logs, dir.Path() + "ProgramData/Korvex/Logs/");
  EXPECT_TRUE(DirectoryExists(logs));
  EXPECT_EQ(TKvPaths::GetAppDataPathKorvex("Logs"), logs);
}

TEST_F(KvPathsTest, ExpandsOnlyTheFirstVariable) {
  const struct {
    std::string value;
    std::string folder;
  } cases[] = {
      {dir.Path() + "plain", dir.Path() + "plain/"},
      {dir.Path() + "%KV_UNSET_VAR%x", dir.Path() + "x/"},
      {"%BASE%/a/%base%/%OTHER%", dir.Path() + "b/a/" + dir.Path() + "b/%OTHER%/"},
  };
  env.SetVariable("KV_UNSET_VAR", std::nullopt);
  env.SetVariable("BASE", dir.Path() + "b");
  for (const auto& c : cases) {
    SetCommonAppData(c.value);
    EXPECT_EQ(TKvPaths::ApplicationData(""), c.folder) << c.value;
  }
}

TEST_F(KvPathsTest, FormatsFolderNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"/x/a/b?c", "/x/a/b-c/"},
               {"C:\\a/b?c", "C:\\a/b-c/"},
               {"/x/*\"<>|/", "/x/-----/"}};
  for (const auto& c : cases) {
    std::string p = c.in;
    TKvPaths::FormatPathFolder(p);
    EXPECT_EQ(p, c.out) << c.in;
  }
}

TEST_F(KvPathsTest, UserFoldersStayInsideTheMakersFolder) {
  SetCommonAppData(dir.Path());
  EXPECT_EQ(TKvPaths::ApplicationData_CurrentUser("0001", "jperez"),
            dir.Path() + "Korvex/0001/Usuarios/jperez/");
  EXPECT_EQ(TKvPaths::GetCurrentUserPath("..", "../../etc"),
            dir.Path() + "Korvex/--/Usuarios/..-..-etc/");
}

TEST_F(KvPathsTest, CachesTheCommonFolderOnceKnown) {
  SetCommonAppData(dir.Path() + "first");
  EXPECT_EQ(TKvPaths::ApplicationData(""), dir.Path() + "first/");
  TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, kUserShellFoldersKey, "Common AppData",
                              dir.Path() + "second");
  EXPECT_EQ(TKvPaths::ApplicationData(""), dir.Path() + "first/");
}

TEST_F(KvPathsTest, WithoutAShellFolderTheSubFolderIsRelative) {
  SetCommonAppData(std::nullopt);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  EXPECT_EQ(TKvPaths::ApplicationData_Korvex("Logs"), "Korvex/Logs/");
  EXPECT_TRUE(DirectoryExists(dir.Path() + "Korvex/Logs"));
  EXPECT_EQ(TKvPaths::ApplicationData(""), "");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(KvPathsTest, AFolderThatCannotBeCreatedGivesEmpty) {
  test::WriteFile(dir.Path() + "file", "x");
  SetCommonAppData(dir.Path() + "file");
  EXPECT_EQ(TKvPaths::ApplicationData_Korvex("Logs"), "");
}

}  // namespace
}  // namespace kv
