#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kv {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.Path() + "registry.ini";
    env.SetVariable("KV_REGISTRY", file);
    env.SetVariable("HOME", "/home/payroll");
    env.SetVariable("XDG_DATA_HOME", std::nullopt);
    TRegistryStore::ClearOverrides();
  }
  void TearDown() override { TRegistryStore::ClearOverrides(); }

  test::TempDir dir;
  test::FakeEnv env;
  ScopedEnv scoped{env};
  std::string file;
};

TEST_F(RegistryTest, ReadsValuesFromTheInstallationFile) {
  test::WriteFile(file,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                  "Shell Folders]\n"
                  "Common AppData=/srv/product\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n"
                  "Sockets=1\n"
                  "[HKEY_CLASSES_ROOT\\CLSID\\{2}\\Implemented Categories]\n"
                  "x=\n");
  TRegistryStore::ClearOverrides();
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_LOCAL_MACHINE, kUserShellFoldersKey, "common appdata"),
            "/srv/product");
  EXPECT_EQ(TRegistryStore::ReadString("hkey_classes_root", "clsid\\{1}", "SOCKETS"), "1");
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Other"), std::nullopt);
  EXPECT_TRUE(TRegistryStore::KeyExists(HKEY_CLASSES_ROOT, "\\CLSID"));
  EXPECT_FALSE(TRegistryStore::KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{3}"));
  EXPECT_EQ(TRegistryStore::GetKeyNames(HKEY_CLASSES_ROOT, "CLSID"),
            (std::vector<std::string>{"{1}", "{2}"}));

  TRegistryStore::SetOverride(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Sockets", "0");
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Sockets"), "0");
  TRegistryStore::SetOverride(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Sockets", std::nullopt);
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Sockets"), std::nullopt);
}

TEST_F(RegistryTest, ShellFoldersHavePlatformDefaults) {
  // No file at all.
  const auto common = TRegistryStore::ReadString(HKEY_LOCAL_MACHINE, kUserShellFoldersKey,
                                                 "Common AppData");
  ASSERT_TRUE(common.has_value());
  EXPECT_TRUE(*common == "/var/lib" || *common == "/home/payroll/.local/share") << *common;
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_CURRENT_USER, kUserShellFoldersKey, "Personal"),
            "/home/payroll/Documents");
  EXPECT_EQ(TRegistryStore::ReadString(HKEY_CURRENT_USER, kUserShellFoldersKey, "Other"),
            std::nullopt);
}

}  // namespace
}  // namespace kv
