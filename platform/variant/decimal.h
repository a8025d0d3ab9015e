// Exact decimal numbers: the binary-coded decimal of the run-time library
// (TBcd, up to 64 digits) and the OLE DECIMAL (TDecimal, a 96-bit integer
// with a scale of 0 to 28 and a sign).
//
// Both keep the digits they were given: "123.4500" stays 1234500 with scale
// 4 and prints again as "123.4500". Comparison is by value (1.50 equals 1.5).
// Values are plain data: copyable, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace kv {

// Raised by StrToBcd: "<text> is not a valid BCD value".
KV_DECLARE_EXCEPTION(EBcdException, Exception);

class TBcd {
 public:
  static constexpr int kMaxPrecision = 64;
  static constexpr int kMaxScale = 64;

  TBcd() = default;  // 0

  // Text: optional blanks, an optional sign, digits with at most one decimal
  // separator ("." or the current FormatSettings().DecimalSeparator) and at
  // least one digit, optional blanks. No exponent, no thousands separators.
  // False for anything else and for more than 64 digits of precision.
  static bool TryParse(std::string_view text, TBcd& value);

  static TBcd FromInt64(int64_t value);
  static TBcd FromUInt64(uint64_t value);
  // value / 10^scale, exactly (a currency is FromScaled(cy, 4)).
  static TBcd FromScaled(int64_t value, int scale);
  // The value's first `significantDigits` (1..17) digits, trailing zeros
  // dropped, as OLE converts a float to a decimal (15 for a double, 7 for a
  // single). False for NaN, infinity, and values needing more than 64 digits;
  // digits below the 64th decimal place are rounded off.
  static bool TryFromDouble(double value, int significantDigits, TBcd& result);

  bool IsNegative() const { return FNegative; }
  bool IsZero() const { return FDigits == "0"; }
  int Scale() const { return FScale; }
  // Significant positions: the digit count or the scale, whichever is
  // larger (at least 1): 123.45 has 5, 0.05 has 2.
  int Precision() const;
  // The unscaled magnitude as decimal digits, without leading zeros ("0" for
  // zero): 123.4500 gives "1234500".
  const std::string& Digits() const { return FDigits; }

  // The exact text, e.g. "-123.4500", "0.05"; the scale decides the number of
  // decimals.
  std::string ToString(char decimalSeparator = '.') const;
  // The nearest double.
  double ToDouble() const;
  // value * 10^scale rounded half to even into `out` (scale 0: the whole
  // number, scale 4: a currency); false when it does not fit.
  bool TryToScaled(int scale, int64_t& out) const;
  // The same value with `scale` decimals: padded with zeros, or rounded half
  // to even when it has more.
  TBcd WithScale(int scale) const;
  // Trailing fractional zeros dropped: 1.5000 gives 1.5.
  TBcd Normalized() const;

  // -1, 0 or 1 by value.
  friend int Compare(const TBcd& a, const TBcd& b);
  friend bool operator==(const TBcd& a, const TBcd& b) { return Compare(a, b) == 0; }

 private:
  friend class TDecimal;
  TBcd(bool negative, std::string digits, int scale);

  bool FNegative = false;
  std::string FDigits = "0";
  int FScale = 0;
};

int Compare(const TBcd& a, const TBcd& b);

// Text to BCD as TBcd::TryParse; raises EBcdException
// "<text> is not a valid BCD value" when it does not convert.
TBcd StrToBcd(std::string_view text);
bool TryStrToBcd(std::string_view text, TBcd& value);
std::string BcdToStr(const TBcd& value);  // with the current decimal separator

// The OLE DECIMAL: magnitude Hi32:Lo64 (96 bits) / 10^Scale, with a sign. Zero
// is never negative.
class TDecimal {
 public:
  static constexpr int kMaxScale = 28;

  TDecimal() = default;  // 0
  // Raises EArgumentException when scale is above 28.
  TDecimal(uint32_t hi32, uint64_t lo64, uint8_t scale, bool negative);

  static TDecimal FromInt64(int64_t value);
  static TDecimal FromUInt64(uint64_t value);
  // The exact BCD value when it fits; decimals beyond the 28th, or beyond
  // what 96 bits hold, are rounded half to even (as OLE fits a value into a
  // decimal). False when the integer part needs more than 96 bits.
  static bool TryFromBcd(const TBcd& value, TDecimal& result);
  // Text as TBcd::TryParse, then TryFromBcd.
  static bool TryParse(std::string_view text, TDecimal& value);

  uint32_t Hi32() const { return FHi32; }
  uint64_t Lo64() const { return FLo64; }
  uint8_t Scale() const { return FScale; }
  bool IsNegative() const { return FNegative; }
  bool IsZero() const { return FHi32 == 0 && FLo64 == 0; }

  TBcd ToBcd() const;  // exact
  std::string ToString(char decimalSeparator = '.') const {
    return ToBcd().ToString(decimalSeparator);
  }
  double ToDouble() const { return ToBcd().ToDouble(); }

  friend int Compare(const TDecimal& a, const TDecimal& b) { return Compare(a.ToBcd(), b.ToBcd()); }
  friend bool operator==(const TDecimal& a, const TDecimal& b) { return Compare(a, b) == 0; }

 private:
  uint64_t FLo64 = 0;
  uint32_t FHi32 = 0;
  uint8_t FScale = 0;
  bool FNegative = false;
};

int Compare(const TDecimal& a, const TDecimal& b);

}  // namespace kv
