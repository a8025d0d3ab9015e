#include "platform/text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Cp1252, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(Cp1252, MapsTheTableBothWays) {
  const struct {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"Tamaño", "Tama\xF1o"},
      {"Excepción €", "Excepci\xF3n \x80"},
      {"“quoted” – dash", "\x93quoted\x94 \x96 dash"},
      {"Œuvre Ÿ ž", "\x8Cuvre \x9F \x9E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
  }
}

TEST(Cp1252, UnmappedAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToAnsi("a\xE2\x82"), "a??");             // cut short
  EXPECT_EQ(Utf8ToAnsi("日本"), "??");                     // no mapping
  EXPECT_EQ(Utf8ToAnsi("x\xFFy"), "x?y");                 // not UTF-8 at all
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80!"), "?!");       // outside the BMP
}

TEST(Text, TrimCaseAndLines) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_TRUE(SameText("Archivo_Texto_Tamaño_Maximo", "ARCHIVO_TEXTO_TAMAÑO_MAXIMO"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_EQ(UpperCase("año ÿ"), "AÑO Ÿ");
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ValueOf({"X=1", "key=first", "KEY=second"}, "Key"), "first");
  EXPECT_EQ(StringReplace("%Dir%/a/%DIR%", "%dir%", "v", true), "v/a/v");
  EXPECT_EQ(Utf8Left("áéí", 2), "áé");
  EXPECT_EQ(Utf8Length("áé!"), 3u);
}

}  // namespace
}  // namespace kv
