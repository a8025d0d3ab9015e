#include "platform/inifile.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kv {
namespace {

TEST(MemIniFile, ReadsLikeTheRunTimeLibrary) {
  const TMemIniFile ini(SplitLines(
      "orphan=1\r\n"
      "[Global]\r\n"
      "  Key = value with blanks  \r\n"
      "; comment=x\r\n"
      "KEY=second\r\n"
      "\r\n"
      "Name=\" \"\r\n"
      "[ Other ]\r\n"
      "a=1\r\n"
      "[GLOBAL]\r\n"
      "late=ignored\r\n"));
  EXPECT_TRUE(ini.SectionExists("global"));
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.SectionExists("orphan"));
  EXPECT_EQ(ini.ReadString("GLOBAL", "key"), "value with blanks");
  EXPECT_EQ(ini.ReadString("global", "name"), "\" \"");
  EXPECT_EQ(ini.ReadString("global", "late", "def"), "def");  // the first section wins
  EXPECT_EQ(ini.ReadSectionValues("Global"),
            (std::vector<std::string>{"Key=value with blanks", "KEY=second", "Name=\" \""}));
}

TEST(MemIniFile, WritesAndRoundTrips) {
  TMemIniFile ini;
  ini.WriteString("S", "a", "1");
  ini.WriteString("s", "A", "2");
  ini.WriteString("T", "b", "3");
  // The name is written as the last writer gave it.
  EXPECT_EQ(ini.ToLines(), (std::vector<std::string>{"[S]", "A=2", "[T]", "b=3"}));
  EXPECT_EQ(TMemIniFile(ini.ToLines()).ToLines(), ini.ToLines());
}

}  // namespace
}  // namespace kv
