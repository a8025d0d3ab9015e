#include "platform/variant/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

__extension__ using uint128 = unsigned __int128;

std::string StripLeadingZeros(std::string digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  digits.erase(0, i);
  return digits.empty() ? "0" : digits;
}

std::string UnsignedDigits(uint128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// Digits to an unsigned 128-bit integer; false on overflow.
bool DigitsToUInt128(const std::string& digits, uint128& out) {
  const uint128 max = ~uint128(0);
  uint128 v = 0;
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Drops the last `drop` digits of `digits`, rounding half to even.
std::string RoundOff(const std::string& digits, int drop) {
  if (drop <= 0) return digits;
  std::string kept, dropped;
  if (static_cast<size_t>(drop) >= digits.size()) {
    kept = "0";
    dropped = std::string(static_cast<size_t>(drop) - digits.size(), '0') + digits;
  } else {
    kept = digits.substr(0, digits.size() - static_cast<size_t>(drop));
    dropped = digits.substr(kept.size());
  }
  bool up = false;
  if (dropped[0] > '5') {
    up = true;
  } else if (dropped[0] == '5') {
    up = dropped.find_first_not_of('0', 1) != std::string::npos || ((kept.back() - '0') % 2 == 1);
  }
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i];
  }
  return StripLeadingZeros(kept);
}

int CompareMagnitude(std::string a, int scaleA, std::string b, int scaleB) {
  if (scaleA < scaleB) a.append(static_cast<size_t>(scaleB - scaleA), '0');
  if (scaleB < scaleA) b.append(static_cast<size_t>(scaleA - scaleB), '0');
  a = StripLeadingZeros(std::move(a));
  b = StripLeadingZeros(std::move(b));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// ---- TBcd ------------------------------------------------------------------

TBcd::TBcd(bool negative, std::string digits, int scale)
    : FDigits(StripLeadingZeros(std::move(digits))), FScale(scale) {
  FNegative = negative && FDigits != "0";
}

int TBcd::Precision() const {
  const int len = static_cast<int>(FDigits.size());
  return len > FScale ? len : (FScale > 0 ? FScale : 1);
}

bool TBcd::TryParse(std::string_view text, TBcd& value) {
  const std::string t = Trim(text);
  const char sep = FormatSettings().DecimalSeparator;
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string digits;
  int scale = 0;
  bool seenSep = false, anyDigit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      anyDigit = true;
      if (seenSep) ++scale;
    } else if ((c == '.' || c == sep) && !seenSep) {
      seenSep = true;
    } else {
      return false;
    }
  }
  if (!anyDigit || scale > kMaxScale) return false;
  TBcd r(negative, std::move(digits), scale);
  if (r.Precision() > kMaxPrecision) return false;
  value = std::move(r);
  return true;
}

TBcd TBcd::FromUInt64(uint64_t value) { return TBcd(false, UnsignedDigits(value), 0); }

TBcd TBcd::FromInt64(int64_t value) {
  const uint64_t mag =
      value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return TBcd(value < 0, UnsignedDigits(mag), 0);
}

TBcd TBcd::FromScaled(int64_t value, int scale) {
  if (scale < 0 || scale > kMaxScale) throw EArgumentException("BCD scale out of range");
  TBcd r = FromInt64(value);
  r.FScale = scale;
  return r;
}

bool TBcd::TryFromDouble(double value, int significantDigits, TBcd& result) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    result = TBcd();
    return true;
  }
  if (significantDigits < 1) significantDigits = 1;
  if (significantDigits > 17) significantDigits = 17;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", significantDigits - 1, std::fabs(value));
  // buf: d.ddde[+-]xx; the decimal point may be any character of the C locale.
  std::string mant;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mant += *p;
  int shift = std::atoi(p + 1) - (significantDigits - 1);  // value = mant * 10^shift
  while (mant.size() > 1 && mant.back() == '0') {
    mant.pop_back();
    ++shift;
  }
  TBcd r;
  if (shift >= 0) {
    if (static_cast<int>(mant.size()) + shift > kMaxPrecision) return false;
    r = TBcd(value < 0, mant + std::string(static_cast<size_t>(shift), '0'), 0);
  } else if (-shift > kMaxScale) {
    r = TBcd(value < 0, RoundOff(mant, -shift - kMaxScale), kMaxScale);
  } else {
    r = TBcd(value < 0, mant, -shift);
  }
  result = std::move(r);
  return true;
}

std::string TBcd::ToString(char decimalSeparator) const {
  std::string s = FDigits;
  if (FScale > 0) {
    if (static_cast<int>(s.size()) <= FScale)
      s.insert(0, static_cast<size_t>(FScale + 1) - s.size(), '0');
    s.insert(s.size() - static_cast<size_t>(FScale), 1, decimalSeparator);
  }
  return FNegative ? "-" + s : s;
}

double TBcd::ToDouble() const {
  // No decimal point in the text, so strtod reads it the same in any locale.
  const std::string s = (FNegative ? "-" : "") + FDigits + "e-" + std::to_string(FScale);
  return std::strtod(s.c_str(), nullptr);
}

TBcd TBcd::WithScale(int scale) const {
  if (scale < 0 || scale > kMaxScale) throw EArgumentException("BCD scale out of range");
  if (scale >= FScale) {
    const std::string digits =
        FDigits == "0" ? "0" : FDigits + std::string(static_cast<size_t>(scale - FScale), '0');
    return TBcd(FNegative, digits, scale);
  }
  return TBcd(FNegative, RoundOff(FDigits, FScale - scale), scale);
}

TBcd TBcd::Normalized() const {
  std::string digits = FDigits;
  int scale = FScale;
  while (scale > 0 && digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (digits == "0") scale = 0;
  return TBcd(FNegative, digits, scale);
}

bool TBcd::TryToScaled(int scale, int64_t& out) const {
  if (scale < 0 || scale > kMaxScale) return false;
  const TBcd r = WithScale(scale);
  uint128 mag;
  if (!DigitsToUInt128(r.FDigits, mag)) return false;
  const uint128 limit = uint128(std::numeric_limits<int64_t>::max()) + (r.FNegative ? 1 : 0);
  if (mag > limit) return false;
  out = r.FNegative ? static_cast<int64_t>(uint64_t(0) - static_cast<uint64_t>(mag))
                    : static_cast<int64_t>(mag);
  return true;
}

int Compare(const TBcd& a, const TBcd& b) {
  if (a.FNegative != b.FNegative) return a.FNegative ? -1 : 1;
  const int m = CompareMagnitude(a.FDigits, a.FScale, b.FDigits, b.FScale);
  return a.FNegative ? -m : m;
}

bool TryStrToBcd(std::string_view text, TBcd& value) { return TBcd::TryParse(text, value); }

TBcd StrToBcd(std::string_view text) {
  TBcd v;
  if (!TBcd::TryParse(text, v))
    throw EBcdException(std::string(text) + " is not a valid BCD value");
  return v;
}

std::string BcdToStr(const TBcd& value) {
  return value.ToString(FormatSettings().DecimalSeparator);
}

// ---- TDecimal --------------------------------------------------------------

TDecimal::TDecimal(uint32_t hi32, uint64_t lo64, uint8_t scale, bool negative)
    : FLo64(lo64), FHi32(hi32), FScale(scale) {
  if (scale > kMaxScale) throw EArgumentException("Decimal scale out of range");
  FNegative = negative && !IsZero();
}

TDecimal TDecimal::FromUInt64(uint64_t value) { return TDecimal(0, value, 0, false); }

TDecimal TDecimal::FromInt64(int64_t value) {
  const uint64_t mag =
      value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return TDecimal(0, mag, 0, value < 0);
}

TBcd TDecimal::ToBcd() const {
  const uint128 m = (uint128(FHi32) << 64) | FLo64;
  return TBcd(FNegative, UnsignedDigits(m), FScale);
}

bool TDecimal::TryFromBcd(const TBcd& value, TDecimal& result) {
  const uint128 limit = uint128(1) << 96;
  // Each try rounds from the given digits, never from an earlier rounding.
  for (int scale = value.Scale() < kMaxScale ? value.Scale() : kMaxScale; scale >= 0; --scale) {
    const TBcd b = value.WithScale(scale);
    uint128 m;
    if (DigitsToUInt128(b.Digits(), m) && m < limit) {
      result = TDecimal(static_cast<uint32_t>(m >> 64), static_cast<uint64_t>(m),
                        static_cast<uint8_t>(scale), b.IsNegative());
      return true;
    }
  }
  return false;
}

bool TDecimal::TryParse(std::string_view text, TDecimal& value) {
  TBcd b;
  return TBcd::TryParse(text, b) && TryFromBcd(b, value);
}

}  // namespace kv
