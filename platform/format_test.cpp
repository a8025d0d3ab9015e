#include "platform/format.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/sysutils.h"

namespace kv {
namespace {

TEST(Format, FormatsLikeTheRunTimeLibrary) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  ScopedFormatSettings scoped(fs);
  const struct {
    std::string got, want;
  } cases[] = {
      {Format("%-15s %s", {"File:", "/opt/app"}), "File:           /opt/app"},
      {Format("%15s|", {"abc"}), "            abc|"},
      {Format("%s     --> Result = %s", {"Paso", "False"}), "Paso     --> Result = False"},
      {Format("%d.%d.%d.%d", {1, 0, 0, 12}), "1.0.0.12"},
      {Format("%5d|%-5d|%.4d", {42, -7, 9}), "   42|-7   |0009"},
      {Format("%x %X %.4x", {255, 255, 10}), "FF FF 000A"},
      {Format("%x", {-1}), "FFFFFFFF"},
      {Format("%x", {-1LL}), "FFFFFFFFFFFFFFFF"},
      {Format("%u", {-1}), "4294967295"},
      {Format("%f|%.3f|%.0f", {2.5, 1.23456, 2.5}), "2,50|1,235|3"},
      {Format("%n", {1234567.891}), "1.234.567,89"},
      {Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
      {Format("%*d|%-*s|", {4, 7, 3, "x"}), "   7|x  |"},
      {Format("100%% %s", {"ok"}), "100% ok"},
      {Format("%.2s|%3s|", {"ñandú", "ñ"}), "ña|  ñ|"},
      {Format("%S %D", {"up", 3}), "up 3"},
      {Format("%d", {9223372036854775807LL}), "9223372036854775807"},
      {Format("no specifiers", {}), "no specifiers"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, RaisesConvertErrorForBadSpecifiers) {
  const struct {
    const char* format;
    std::vector<TVarRec> args;
  } cases[] = {
      {"%s %s", {"only one"}},
      {"%d", {"text"}},
      {"%s", {5}},
      {"%f", {5}},
      {"%q", {5}},
      {"trailing %", {5}},
      {"%5", {5}},
      {"%3:s", {"a"}},
  };
  for (const auto& c : cases) {
    try {
      Format(c.format, c.args);
      ADD_FAILURE() << "no error for " << c.format;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(c.format), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kv
