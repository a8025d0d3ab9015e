#include "platform/fileutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/exception.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

TEST(FileUtils, SplitsPaths) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.log"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.log"), "c.log");
  EXPECT_EQ(ExtractFileExt("/a/b.c/d"), "");
  EXPECT_EQ(ChangeFileExt("/a/kvwizard", ".log"), "/a/kvwizard.log");
  EXPECT_EQ(ChangeFileExt("/a/App.exe", ".log"), "/a/App.log");
  EXPECT_EQ(ChangeFileExt("App.log", ""), "App");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
}

TEST(FileUtils, CreatesFoldersAndReplacesFilesWhole) {
  test::TempDir dir;
  const std::string deep = dir.Path() + "a/b/c/";
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));  // already there

  const std::string file = deep + "f.txt";
  WriteFileBytes(file, "first");
  WriteFileBytes(file, std::string("se\0cond", 7));
  EXPECT_EQ(ReadFileBytes(file), std::string("se\0cond", 7));
  EXPECT_EQ(FileSize(file), 7);
  EXPECT_EQ(FileSize(deep + "missing"), -1);

  // A regular file in the way of a folder.
  EXPECT_FALSE(ForceDirectories(file + "/sub/"));
  EXPECT_THROW(ReadFileBytes(deep + "missing"), EInOutError);
  EXPECT_THROW(WriteFileBytes(deep + "nofolder/x", "x"), EInOutError);
}

}  // namespace
}  // namespace kv
