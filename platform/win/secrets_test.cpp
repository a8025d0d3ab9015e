#include "platform/win/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace kv {
namespace {

constexpr const char* kSecretValue = "8675309-very-secret";

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.Path() + "secrets.ini";
    env.SetVariable("KV_SECRETS", file);
    TInstallationSecrets::ClearOverrides();
  }
  void TearDown() override { TInstallationSecrets::ClearOverrides(); }

  void WriteSecrets(const std::string& text, mode_t mode = 0600) {
    test::WriteFile(file, text);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
  }

  // Reads `name` and returns the message of the error it raised ("" when none).
  static std::string ErrorOfRead(const char* name) {
    try {
      TInstallationSecrets::Read(name);
    } catch (const EInstallationSecretsError& e) {
      EXPECT_STREQ(e.ClassName(), "EInstallationSecretsError");
      return e.Message();
    }
    return "";
  }

  test::TempDir dir;
  test::FakeEnv env;
  ScopedEnv scoped{env};
  std::string file;
};

TEST_F(SecretsTest, ReadsValuesOfTheSecretsSection) {
  WriteSecrets(
      "\xEF\xBB\xBF; installation keys\n"
      "[Other]\n"
      "ConnectionStringModulus=wrong section\n"
      "[Secrets]\r\n"
      "  ConnectionStringModulus = 12345 \r\n"
      "ClientKey=ñandú\r\n"
      "connectionstringmodulus=second occurrence\r\n"
      "Empty=\r\n");
  EXPECT_EQ(TInstallationSecrets::FilePath(), file);
  EXPECT_EQ(TInstallationSecrets::Read("CONNECTIONSTRINGMODULUS"), "12345");
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), "ñandú");
  EXPECT_EQ(TInstallationSecrets::Read("Missing"), std::nullopt);
  EXPECT_EQ(TInstallationSecrets::ReadString("Missing", "built-in"), "built-in");
  EXPECT_EQ(TInstallationSecrets::ReadString("Empty", "built-in"), "");
  EXPECT_EQ(TInstallationSecrets::ReadRequired("ClientKey"), "ñandú");
}

TEST_F(SecretsTest, MissingFileIsAnInstallationWithoutSecrets) {
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), std::nullopt);
  EXPECT_EQ(TInstallationSecrets::ReadString("ClientKey", "default"), "default");
  env.SetVariable("KV_SECRETS", std::nullopt);
  EXPECT_EQ(TInstallationSecrets::FilePath(), "/etc/korvex/secrets.ini");
}

TEST_F(SecretsTest, RequiredValueThatIsMissingOrEmptyNamesTheSettingAndTheFile) {
  WriteSecrets("[Secrets]\nEmpty=\n");
  for (const char* name : {"Missing", "Empty"}) {
    try {
      TInstallationSecrets::ReadRequired(name);
      ADD_FAILURE() << name << " did not raise";
    } catch (const EInstallationSecretsError& e) {
      EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
    }
  }
}

TEST_F(SecretsTest, FileOpenToGroupOrOthersIsRefusedWithoutShowingValues) {
  for (mode_t mode : {0640, 0620, 0604, 0602, 0610, 0644, 0666}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
    WriteSecrets(std::string("[Secrets]\nClientKey=") + kSecretValue + "\n", mode);
    const std::string message = ErrorOfRead("ClientKey");
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(message.find("group or others"), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecretValue), std::string::npos) << message;
    EXPECT_THROW(TInstallationSecrets::ReadString("ClientKey", "default"),
                 EInstallationSecretsError);
  }
  WriteSecrets(std::string("[Secrets]\nClientKey=") + kSecretValue + "\n", 0400);
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), kSecretValue);
}

TEST_F(SecretsTest, FileOfAnotherUserIsRefused) {
  WriteSecrets(std::string("[Secrets]\nClientKey=") + kSecretValue + "\n");
  if (geteuid() != 0 && chown(file.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "giving a file away needs root";
  ASSERT_EQ(chown(file.c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
  const std::string message = ErrorOfRead("ClientKey");
  EXPECT_NE(message.find("owned by user " + std::to_string(geteuid() + 1)), std::string::npos)
      << message;
  EXPECT_EQ(message.find(kSecretValue), std::string::npos) << message;
}

TEST_F(SecretsTest, SomethingOtherThanAFileIsRefused) {
  std::filesystem::create_directory(file);
  ASSERT_EQ(chmod(file.c_str(), 0700), 0);
  EXPECT_NE(ErrorOfRead("ClientKey").find("not a regular file"), std::string::npos);
  std::filesystem::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_NE(ErrorOfRead("ClientKey").find("not a regular file"), std::string::npos);
  // A link is not followed, even to a private file of the user's own.
  std::filesystem::remove(file);
  const std::string target = file + ".real";
  test::WriteFile(target, std::string("[Secrets]\nClientKey=") + kSecretValue + "\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  std::filesystem::create_symlink(target, file);
  EXPECT_NE(ErrorOfRead("ClientKey").find("symbolic link"), std::string::npos);
}

TEST_F(SecretsTest, OverridesComeFirstAndCanHideAValue) {
  WriteSecrets("[Secrets]\nClientKey=from file\nOther=kept\n");
  TInstallationSecrets::SetOverride("clientkey", "from test");
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), "from test");
  TInstallationSecrets::SetOverride("ClientKey", std::nullopt);
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), std::nullopt);
  EXPECT_EQ(TInstallationSecrets::Read("Other"), "kept");
  TInstallationSecrets::ClearOverrides();
  EXPECT_EQ(TInstallationSecrets::Read("ClientKey"), "from file");
}

}  // namespace
}  // namespace kv
