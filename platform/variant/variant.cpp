#include "platform/variant/variant.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

// Raw values (array elements, typed references) are the little-endian bytes
// of the value, copied to and from the front of Variant::Scalar.
static_assert(std::endian::native == std::endian::little,
              "raw variant values assume a little-endian host");

struct TVarArrayData {
  TVarType ElementType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  size_t Count = 0;
  std::vector<uint8_t> Raw;    // fixed-size element types
  std::vector<Variant> Items;  // the other element types, each of the element type
};

namespace {

constexpr double kMinOleDate = -657434.0;  // 1 January 100
constexpr double kMaxOleDate = 2958466.0;  // 1 January 10000, excluded
constexpr int kMaxArrayDims = 64;
constexpr int64_t kMaxCurrencyWhole = std::numeric_limits<int64_t>::max() / 10000;

[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void BadIndexError() {
  throw EVariantBadIndexError("Variant or safe array index out of bounds");
}
[[noreturn]] void ArrayCreateError() {
  throw EVariantArrayCreateError("Error creating variant or safe array");
}
[[noreturn]] void BadVarTypeError() { throw EVariantBadVarTypeError("Invalid variant type"); }
[[noreturn]] void InvalidArgError() { throw EVariantInvalidArgError("Invalid argument"); }

bool IsValidArrayElementType(TVarType t) {
  return (t >= varSmallint && t <= varUnknown) || (t >= varShortInt && t <= varUInt64);
}

// The double rounded half to even to a whole number; false outside Int64.
bool RoundToInt64(double d, int64_t& out) {
  const double r = std::nearbyint(d);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

bool IsTrueText(std::string_view s) { return SameText(Trim(s), "True"); }
bool IsFalseText(std::string_view s) { return SameText(Trim(s), "False"); }

// ---- Text to date ----------------------------------------------------------

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> SplitOn(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    parts.emplace_back(
        Trim(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start)));
    if (p == std::string_view::npos) return parts;
    start = p + 1;
  }
}

// A time "h:n[:s[.zzz]]" with an optional a.m./p.m. marker.
bool ParseTime(std::string_view text, double& value) {
  const TFormatSettings& fs = FormatSettings();
  std::string s = Trim(text);
  int ampm = 0;  // 1 a.m., 2 p.m.
  const std::pair<std::string, int> markers[] = {
      {fs.TimeAMString, 1}, {fs.TimePMString, 2}, {"AM", 1}, {"PM", 2}};
  for (const auto& [marker, kind] : markers) {
    if (!marker.empty() && s.size() > marker.size() &&
        SameText(std::string_view(s).substr(s.size() - marker.size()), marker)) {
      s = Trim(std::string_view(s).substr(0, s.size() - marker.size()));
      ampm = kind;
      break;
    }
  }
  const std::vector<std::string> parts = SplitOn(s, fs.TimeSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  int msec = 0;
  std::string secText = parts.size() == 3 ? parts[2] : "0";
  const size_t dot = secText.find_first_of(std::string(".") + fs.DecimalSeparator);
  if (dot != std::string::npos) {
    std::string frac = secText.substr(dot + 1);
    secText.resize(dot);
    if (!AllDigits(frac)) return false;
    frac = (frac + "00").substr(0, 3);
    msec = std::stoi(frac);
  }
  if (!AllDigits(parts[0]) || !AllDigits(parts[1]) || !AllDigits(secText)) return false;
  int hour = std::stoi(parts[0]);
  if (ampm != 0) {
    if (hour < 1 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (ampm == 2) hour += 12;
  }
  return TryEncodeTime(hour, std::stoi(parts[1]), std::stoi(secText), msec, value);
}

// A date in the order of the short date format, with the date separator;
// the year may be left out (this year) or given with two digits.
bool ParseDate(std::string_view text, double& value) {
  const TFormatSettings& fs = FormatSettings();
  const std::vector<std::string> parts = SplitOn(text, fs.DateSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  for (const auto& p : parts)
    if (!AllDigits(p)) return false;
  // The order of day, month and year in the short date format.
  const std::string f = UpperCase(fs.ShortDateFormat);
  size_t posD = f.find('D'), posM = f.find('M'), posY = f.find('Y');
  if (posD == std::string::npos || posM == std::string::npos || posY == std::string::npos) {
    posD = 0;
    posM = 1;
    posY = 2;
  }
  std::vector<std::pair<size_t, char>> order = {{posD, 'D'}, {posM, 'M'}};
  if (parts.size() == 3) order.push_back({posY, 'Y'});
  std::sort(order.begin(), order.end());
  int day = 0, month = 0, year = -1;
  bool shortYear = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const int n = std::stoi(parts[i]);
    switch (order[i].second) {
      case 'D':
        day = n;
        break;
      case 'M':
        month = n;
        break;
      default:
        year = n;
        shortYear = parts[i].size() <= 2;
    }
  }
  int thisYear, m, d;
  DecodeDate(Now(), thisYear, m, d);
  if (year < 0) {
    year = thisYear;
  } else if (shortYear) {
    // The run-time library's two-digit year window of 50 years.
    const int windowStart = thisYear - 50;
    year += windowStart / 100 * 100;
    if (year < windowStart) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

bool TryTextToDateTime(std::string_view text, double& value) {
  const TFormatSettings& fs = FormatSettings();
  const std::string t = Trim(text);
  if (t.empty()) return false;
  const size_t blank = t.find(' ');
  const std::string first = t.substr(0, blank);
  if (first.find(fs.DateSeparator) == std::string::npos) return ParseTime(t, value);
  double date = 0, time = 0;
  if (!ParseDate(first, date)) return false;
  if (blank != std::string::npos && !ParseTime(std::string_view(t).substr(blank), time))
    return false;
  value = date < 0 ? date - time : date + time;
  return true;
}

std::string CurrToStr(int64_t scaled) {
  return TBcd::FromScaled(scaled, 4).Normalized().ToString(FormatSettings().DecimalSeparator);
}

}  // namespace

// Helpers with access to the representation.
struct VariantAccess {
  static Variant Make(TVarType type) {
    Variant v;
    v.FType = type;
    return v;
  }

  static Variant FromRaw(TVarType type, const void* p) {
    Variant v = Make(type);
    std::memcpy(&v.FValue, p, VarTypeSize(type));
    return v;
  }

  static void ToRaw(const Variant& converted, void* p) {
    std::memcpy(p, &converted.FValue, VarTypeSize(converted.FType));
  }

  // The value a reference points at; `v` itself when it is not a reference.
  static const Variant& Resolve(const Variant& v, Variant& holder) {
    if (!(v.FType & varByRef)) return v;
    if (v.FType == (varVariant | varByRef)) {
      const Variant& target = *static_cast<const Variant*>(v.FValue.Ref);
      if (!target.IsByRef()) return target;
    }
    holder = v.Deref();
    return holder;
  }

  // The variant an array operation works on: the target of a reference to a
  // Variant, else `v` itself.
  static Variant& Target(Variant& v) {
    if (v.FType == (varVariant | varByRef)) return *static_cast<Variant*>(v.FValue.Ref);
    return v;
  }
  static const Variant& Target(const Variant& v) {
    if (v.FType == (varVariant | varByRef)) return *static_cast<const Variant*>(v.FValue.Ref);
    return v;
  }

  static TVarArrayData* ArrayOf(const Variant& v) {
    if (!(v.FType & varArray)) throw EVariantNotAnArrayError("Variant is not an array");
    return std::get<Variant::ArrayBox>(v.FData).get();
  }

  static Variant MakeArray(std::unique_ptr<TVarArrayData> data) {
    Variant v = Make(static_cast<TVarType>(varArray | data->ElementType));
    v.FData = Variant::ArrayBox(std::move(data));
    return v;
  }

  static const std::string& Text(const Variant& v) { return std::get<std::string>(v.FData); }
  template <class T>
  static const T& Data(const Variant& v) {
    return std::get<T>(v.FData);
  }

  // A whole number for a conversion to `target` (an integer type).
  static int64_t Whole(const Variant& v0, TVarType target) {
    Variant holder;
    const Variant& v = Resolve(v0, holder);
    const Variant::Scalar& x = v.FValue;
    int64_t out;
    switch (v.FType) {
      case varEmpty:
        return 0;
      case varSmallint:
        return x.I16;
      case varInteger:
        return x.I32;
      case varShortInt:
        return x.I8;
      case varByte:
        return x.U8;
      case varWord:
        return x.U16;
      case varLongWord:
        return x.U32;
      case varInt64:
        return x.I64;
      case varUInt64:
        if (x.U64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          OverflowError(v.FType, target);
        return static_cast<int64_t>(x.U64);
      case varBoolean:
        return x.I16 != 0 ? -1 : 0;
      case varError:
        return x.I32;
      case varSingle:
        if (!RoundToInt64(x.Sgl, out)) OverflowError(v.FType, target);
        return out;
      case varDouble:
      case varDate:
        if (!RoundToInt64(x.Dbl, out)) OverflowError(v.FType, target);
        return out;
      case varOleStr:
        if (TryStrToInt64(Text(v), out)) return out;
        [[fallthrough]];
      case varCurrency:
      case varDecimal:
      case varFMTBcd:
        if (!Bcd(v, target).TryToScaled(0, out)) OverflowError(v.FType, target);
        return out;
      default:
        CastError(v.FType, target);
    }
  }

  // The exact value for a conversion to `target`; floats keep their first 15
  // digits (7 for a single).
  static TBcd Bcd(const Variant& v0, TVarType target) {
    Variant holder;
    const Variant& v = Resolve(v0, holder);
    const Variant::Scalar& x = v.FValue;
    TBcd out;
    switch (v.FType) {
      case varEmpty:
        return TBcd();
      case varSmallint:
        return TBcd::FromInt64(x.I16);
      case varInteger:
        return TBcd::FromInt64(x.I32);
      case varShortInt:
        return TBcd::FromInt64(x.I8);
      case varByte:
        return TBcd::FromInt64(x.U8);
      case varWord:
        return TBcd::FromInt64(x.U16);
      case varLongWord:
        return TBcd::FromInt64(x.U32);
      case varInt64:
        return TBcd::FromInt64(x.I64);
      case varUInt64:
        return TBcd::FromUInt64(x.U64);
      case varBoolean:
        return TBcd::FromInt64(x.I16 != 0 ? -1 : 0);
      case varCurrency:
        return TBcd::FromScaled(x.I64, 4);
      case varDecimal:
        return Data<TDecimal>(v).ToBcd();
      case varFMTBcd:
        return Data<TBcd>(v);
      case varSingle:
        if (!TBcd::TryFromDouble(x.Sgl, 7, out)) OverflowError(v.FType, target);
        return out;
      case varDouble:
      case varDate:
        if (!TBcd::TryFromDouble(x.Dbl, 15, out)) OverflowError(v.FType, target);
        return out;
      case varOleStr: {
        const std::string& s = Text(v);
        double d;
        if (TBcd::TryParse(s, out)) return out;
        if (TryStrToFloat(s, d)) {
          if (!TBcd::TryFromDouble(d, 15, out)) OverflowError(v.FType, target);
          return out;
        }
        if (IsTrueText(s)) return TBcd::FromInt64(-1);
        if (IsFalseText(s)) return TBcd();
        CastError(v.FType, target);
      }
      default:
        CastError(v.FType, target);
    }
  }

  // A double for a conversion to `target`.
  static double Float(const Variant& v0, TVarType target) {
    Variant holder;
    const Variant& v = Resolve(v0, holder);
    const Variant::Scalar& x = v.FValue;
    switch (v.FType) {
      case varSingle:
        return x.Sgl;
      case varDouble:
      case varDate:
        return x.Dbl;
      case varCurrency:
        return static_cast<double>(x.I64) / 10000.0;
      case varUInt64:
        return static_cast<double>(x.U64);
      case varDecimal:
        return Data<TDecimal>(v).ToDouble();
      case varFMTBcd:
        return Data<TBcd>(v).ToDouble();
      case varOleStr: {
        const std::string& s = Text(v);
        double d;
        if (TryStrToFloat(s, d)) return d;
        if (IsTrueText(s)) return -1;
        if (IsFalseText(s)) return 0;
        CastError(v.FType, target);
      }
      case varError:
        CastError(v.FType, target);
      default:
        return static_cast<double>(Whole(v, target));
    }
  }

  static TVarArrayBound Bound(const Variant& array, int dim) {
    Variant holder;
    const TVarArrayData* a = ArrayOf(Resolve(array, holder));
    if (dim < 1 || dim > static_cast<int>(a->Bounds.size())) BadIndexError();
    return a->Bounds[static_cast<size_t>(dim - 1)];
  }

  static size_t Offset(const TVarArrayData& a, std::span<const int32_t> indices) {
    if (indices.size() != a.Bounds.size()) BadIndexError();
    size_t offset = 0, stride = 1;
    for (size_t d = 0; d < indices.size(); ++d) {
      const TVarArrayBound& b = a.Bounds[d];
      if (indices[d] < b.Low || indices[d] > b.High) BadIndexError();
      offset += static_cast<size_t>(static_cast<int64_t>(indices[d]) - b.Low) * stride;
      stride *= static_cast<size_t>(static_cast<int64_t>(b.High) - b.Low + 1);
    }
    return offset;
  }

  static Variant Element(const TVarArrayData& a, size_t k) {
    const size_t size = VarTypeSize(a.ElementType);
    if (size > 0) return FromRaw(a.ElementType, &a.Raw[k * size]);
    return a.Items[k];
  }

  static Variant DefaultElement(TVarType type) {
    switch (type) {
      case varOleStr:
        return Variant(std::string());
      case varDispatch:
        return Variant::Dispatch(nullptr);
      case varUnknown:
        return Variant::Unknown(nullptr);
      default:
        return Variant();
    }
  }

  // Element count of `bounds`; raises when it is invalid or above the limit.
  static size_t CheckedCount(const std::vector<TVarArrayBound>& bounds, size_t maxElements) {
    if (bounds.empty() || bounds.size() > kMaxArrayDims) ArrayCreateError();
    size_t count = 1;
    for (const TVarArrayBound& b : bounds) {
      const int64_t n = static_cast<int64_t>(b.High) - b.Low + 1;
      if (n < 0) ArrayCreateError();
      if (n != 0 && count > maxElements / static_cast<size_t>(n)) ArrayCreateError();
      count *= static_cast<size_t>(n);
    }
    if (count > maxElements) ArrayCreateError();
    return count;
  }

  static void Resize(TVarArrayData& a, size_t count) {
    const size_t size = VarTypeSize(a.ElementType);
    if (size > 0)
      a.Raw.resize(count * size, 0);
    else
      a.Items.resize(count, DefaultElement(a.ElementType));
    a.Count = count;
  }

  static void Put(TVarArrayData& a, size_t k, const Variant& value) {
    switch (a.ElementType) {
      case varVariant: {
        Variant v = value.Deref();
        a.Items[k] = std::move(v);
        return;
      }
      case varOleStr:
        a.Items[k] = Variant(value.AsString());
        return;
      case varDispatch:
        a.Items[k] = Variant::Dispatch(value.AsDispatch());
        return;
      case varUnknown:
        a.Items[k] = Variant::Unknown(value.AsUnknown());
        return;
      default: {
        const Variant c = value.AsType(a.ElementType);
        ToRaw(c, &a.Raw[k * VarTypeSize(a.ElementType)]);
      }
    }
  }

  // ---- Comparison ----

  enum Kind { kEmpty, kNull, kExact, kFloat, kText, kInterface, kError, kArray, kOther };

  static Kind KindOf(TVarType t) {
    if (t & varArray) return kArray;
    switch (t) {
      case varEmpty:
        return kEmpty;
      case varNull:
        return kNull;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varUInt64:
      case varBoolean:
      case varCurrency:
      case varDecimal:
      case varFMTBcd:
        return kExact;
      case varSingle:
      case varDouble:
      case varDate:
        return kFloat;
      case varOleStr:
        return kText;
      case varDispatch:
      case varUnknown:
        return kInterface;
      case varError:
        return kError;
      default:
        return kOther;
    }
  }

  template <class T>
  static TVariantRelationship Order(const T& a, const T& b) {
    if (a < b) return vrLessThan;
    if (b < a) return vrGreaterThan;
    return vrEqual;
  }

  static TVariantRelationship OrderDoubles(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return vrNotEqual;
    return Order(a, b);
  }

  static TVariantRelationship Swap(TVariantRelationship r) {
    return r == vrLessThan ? vrGreaterThan : (r == vrGreaterThan ? vrLessThan : r);
  }

  static const IUnknown* Identity(const Variant& v) {
    if (v.FType == varDispatch) return Data<std::shared_ptr<IDispatch>>(v).get();
    return Data<std::shared_ptr<IUnknown>>(v).get();
  }

  // A text against a value of another kind, the text on the left.
  static TVariantRelationship CompareText(const std::string& s, const Variant& other) {
    double d;
    if (other.FType == varBoolean) {
      bool b;
      if (!TryStrToBool(s, b)) return vrNotEqual;
      return Order(b ? -1 : 0, other.FValue.I16 != 0 ? -1 : 0);
    }
    if (other.FType == varDate) {
      if (!TryTextToDateTime(s, d)) return vrNotEqual;
      return OrderDoubles(d, other.FValue.Dbl);
    }
    const Kind k = KindOf(other.FType);
    TBcd exact;
    if (k == kExact && TBcd::TryParse(s, exact)) {
      const int c = kv::Compare(exact, Bcd(other, varFMTBcd));
      return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    if ((k == kExact || k == kFloat) && TryStrToFloat(s, d))
      return OrderDoubles(d, Float(other, varDouble));
    return vrNotEqual;
  }

  static bool ArraysEqual(const Variant& a, const Variant& b) {
    const TVarArrayData& x = *ArrayOf(a);
    const TVarArrayData& y = *ArrayOf(b);
    if (x.Bounds.size() != y.Bounds.size()) return false;
    for (size_t d = 0; d < x.Bounds.size(); ++d)
      if (x.Bounds[d].Low != y.Bounds[d].Low || x.Bounds[d].High != y.Bounds[d].High) return false;
    for (size_t k = 0; k < x.Count; ++k)
      if (VarCompareValue(Element(x, k), Element(y, k)) != vrEqual) return false;
    return true;
  }

  static TVariantRelationship Compare(const Variant& a0, const Variant& b0) {
    Variant ha, hb;
    const Variant& a = Resolve(a0, ha);
    const Variant& b = Resolve(b0, hb);
    const Kind ka = KindOf(a.FType), kb = KindOf(b.FType);
    if (ka == kEmpty || ka == kNull || kb == kEmpty || kb == kNull)
      return ka == kb ? vrEqual : vrNotEqual;
    if (ka == kArray || kb == kArray) return ka == kb && ArraysEqual(a, b) ? vrEqual : vrNotEqual;
    if (ka == kInterface || kb == kInterface)
      return ka == kb && Identity(a) == Identity(b) ? vrEqual : vrNotEqual;
    if (ka == kError || kb == kError)
      return ka == kb ? Order(a.FValue.I32, b.FValue.I32) : vrNotEqual;
    if (ka == kText && kb == kText) {
      const int c = Text(a).compare(Text(b));
      return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
    }
    if (ka == kText) return CompareText(Text(a), b);
    if (kb == kText) return Swap(CompareText(Text(b), a));
    if (ka == kOther || kb == kOther) return vrNotEqual;
    if (ka == kFloat || kb == kFloat) return OrderDoubles(Float(a, varDouble), Float(b, varDouble));
    const int c = kv::Compare(Bcd(a, varFMTBcd), Bcd(b, varFMTBcd));
    return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
  }
};

// ---- ArrayBox ----------------------------------------------------------------

Variant::ArrayBox::ArrayBox() noexcept = default;
Variant::ArrayBox::ArrayBox(std::unique_ptr<TVarArrayData> data) noexcept
    : FData(std::move(data)) {}
Variant::ArrayBox::ArrayBox(const ArrayBox& other)
    : FData(other.FData ? std::make_unique<TVarArrayData>(*other.FData) : nullptr) {}
Variant::ArrayBox::ArrayBox(ArrayBox&& other) noexcept = default;
Variant::ArrayBox& Variant::ArrayBox::operator=(const ArrayBox& other) {
  ArrayBox copy(other);
  FData = std::move(copy.FData);
  return *this;
}
Variant::ArrayBox& Variant::ArrayBox::operator=(ArrayBox&& other) noexcept = default;
Variant::ArrayBox::~ArrayBox() = default;

// ---- Construction ------------------------------------------------------------

Variant::Variant(bool value) : FType(varBoolean) { FValue.I16 = value ? -1 : 0; }
Variant::Variant(signed char value) : FType(varShortInt) { FValue.I8 = value; }
Variant::Variant(unsigned char value) : FType(varByte) { FValue.U8 = value; }
Variant::Variant(short value) : FType(varSmallint) { FValue.I16 = value; }
Variant::Variant(unsigned short value) : FType(varWord) { FValue.U16 = value; }
Variant::Variant(int value) : FType(varInteger) { FValue.I32 = value; }
Variant::Variant(unsigned value) : FType(varLongWord) { FValue.U32 = value; }
Variant::Variant(long value) : FType(varInt64) { FValue.I64 = value; }
Variant::Variant(long long value) : FType(varInt64) { FValue.I64 = value; }
Variant::Variant(unsigned long value) : FType(varUInt64) { FValue.U64 = value; }
Variant::Variant(unsigned long long value) : FType(varUInt64) { FValue.U64 = value; }
Variant::Variant(float value) : FType(varSingle) { FValue.Sgl = value; }
Variant::Variant(double value) : FType(varDouble) { FValue.Dbl = value; }
Variant::Variant(const char* text) : FType(varOleStr), FData(std::string(text ? text : "")) {}
Variant::Variant(std::string text) : FType(varOleStr), FData(std::move(text)) {}
Variant::Variant(std::string_view text) : FType(varOleStr), FData(std::string(text)) {}
Variant::Variant(const TDecimal& value) : FType(varDecimal), FData(value) {}
Variant::Variant(const TBcd& value) : FType(varFMTBcd), FData(value) {}

Variant::Variant(const Variant& other)
    : FType(other.FType), FValue(other.FValue), FData(other.FData) {}

Variant::Variant(Variant&& other) noexcept
    : FType(other.FType), FValue(other.FValue), FData(std::move(other.FData)) {
  other.FType = varEmpty;
  other.FData = std::monostate{};
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    FType = other.FType;
    FValue = other.FValue;
    FData = std::move(other.FData);
    other.FType = varEmpty;
    other.FData = std::monostate{};
  }
  return *this;
}

Variant::~Variant() = default;

Variant Variant::Null() { return VariantAccess::Make(varNull); }

Variant Variant::Currency(int64_t scaled) {
  Variant v = VariantAccess::Make(varCurrency);
  v.FValue.I64 = scaled;
  return v;
}

Variant Variant::Date(TDateTime value) {
  Variant v = VariantAccess::Make(varDate);
  v.FValue.Dbl = value;
  return v;
}

Variant Variant::Error(HRESULT scode) {
  Variant v = VariantAccess::Make(varError);
  v.FValue.I32 = scode;
  return v;
}

Variant Variant::Dispatch(std::shared_ptr<IDispatch> object) {
  Variant v = VariantAccess::Make(varDispatch);
  v.FData = std::move(object);
  return v;
}

Variant Variant::Unknown(std::shared_ptr<IUnknown> object) {
  Variant v = VariantAccess::Make(varUnknown);
  v.FData = std::move(object);
  return v;
}

Variant Variant::ByRef(Variant& target) {
  if (target.IsByRef()) return target;
  Variant v = VariantAccess::Make(varVariant | varByRef);
  v.FValue.Ref = &target;
  return v;
}

Variant Variant::ByRef(TVarType type, void* storage) {
  const bool allowed = VarTypeSize(type) > 0 || type == varOleStr || type == varDispatch ||
                       type == varUnknown || type == varDecimal || type == varVariant;
  if (!allowed) BadVarTypeError();
  if (storage == nullptr) InvalidArgError();
  if (type == varVariant) return ByRef(*static_cast<Variant*>(storage));
  Variant v = VariantAccess::Make(type | varByRef);
  v.FValue.Ref = storage;
  return v;
}

// ---- References ----------------------------------------------------------------

bool Variant::IsEmpty() const {
  Variant holder;
  return VariantAccess::Resolve(*this, holder).FType == varEmpty;
}

bool Variant::IsNull() const {
  Variant holder;
  return VariantAccess::Resolve(*this, holder).FType == varNull;
}

bool Variant::IsArray() const {
  Variant holder;
  return (VariantAccess::Resolve(*this, holder).FType & varArray) != 0;
}

Variant Variant::Deref() const {
  if (!IsByRef()) return *this;
  const TVarType base = FType & varTypeMask;
  const void* p = FValue.Ref;
  switch (base) {
    case varVariant:
      return static_cast<const Variant*>(p)->Deref();
    case varOleStr:
      return Variant(*static_cast<const std::string*>(p));
    case varDispatch:
      return Dispatch(*static_cast<const std::shared_ptr<IDispatch>*>(p));
    case varUnknown:
      return Unknown(*static_cast<const std::shared_ptr<IUnknown>*>(p));
    case varDecimal:
      return Variant(*static_cast<const TDecimal*>(p));
    default:
      return VariantAccess::FromRaw(base, p);
  }
}

void Variant::SetRefValue(const Variant& value) const {
  if (!IsByRef()) InvalidArgError();
  const TVarType base = FType & varTypeMask;
  void* p = FValue.Ref;
  switch (base) {
    case varVariant: {
      Variant v = value.Deref();
      *static_cast<Variant*>(p) = std::move(v);
      return;
    }
    case varOleStr:
      *static_cast<std::string*>(p) = value.AsString();
      return;
    case varDispatch:
      *static_cast<std::shared_ptr<IDispatch>*>(p) = value.AsDispatch();
      return;
    case varUnknown:
      *static_cast<std::shared_ptr<IUnknown>*>(p) = value.AsUnknown();
      return;
    case varDecimal:
      *static_cast<TDecimal*>(p) = value.AsDecimal();
      return;
    default:
      VariantAccess::ToRaw(value.AsType(base), p);
  }
}

// ---- Conversions -----------------------------------------------------------------

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty:
    case varNull:
      return "";
    case varSmallint:
      return std::to_string(FValue.I16);
    case varInteger:
      return std::to_string(FValue.I32);
    case varShortInt:
      return std::to_string(FValue.I8);
    case varByte:
      return std::to_string(FValue.U8);
    case varWord:
      return std::to_string(FValue.U16);
    case varLongWord:
      return std::to_string(FValue.U32);
    case varInt64:
      return std::to_string(FValue.I64);
    case varUInt64:
      return std::to_string(FValue.U64);
    case varSingle:
      return FloatToStrF(FValue.Sgl, ffGeneral, 7, 0);
    case varDouble:
      return FloatToStr(FValue.Dbl);
    case varCurrency:
      return CurrToStr(FValue.I64);
    case varDate:
      return DateTimeToStr(FValue.Dbl);
    case varOleStr:
      return std::get<std::string>(FData);
    case varBoolean:
      return FValue.I16 != 0 ? "True" : "False";
    case varDecimal:
      return std::get<TDecimal>(FData).ToString(FormatSettings().DecimalSeparator);
    case varFMTBcd:
      return std::get<TBcd>(FData).ToString(FormatSettings().DecimalSeparator);
    default:
      if (IsByRef()) return Deref().AsString();
      CastError(FType, varOleStr);
  }
}

int32_t Variant::AsInteger() const {
  const int64_t v = VariantAccess::Whole(*this, varInteger);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    OverflowError(Deref().FType, varInteger);
  return static_cast<int32_t>(v);
}

int64_t Variant::AsInt64() const { return VariantAccess::Whole(*this, varInt64); }

double Variant::AsDouble() const { return VariantAccess::Float(*this, varDouble); }

bool Variant::AsBoolean() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  switch (v.FType) {
    case varSingle:
      return v.FValue.Sgl != 0;
    case varDouble:
    case varDate:
      return v.FValue.Dbl != 0;
    case varUInt64:
      return v.FValue.U64 != 0;
    case varCurrency:
      return v.FValue.I64 != 0;
    case varDecimal:
      return !std::get<TDecimal>(v.FData).IsZero();
    case varFMTBcd:
      return !std::get<TBcd>(v.FData).IsZero();
    case varOleStr: {
      bool b;
      if (!TryStrToBool(std::get<std::string>(v.FData), b)) CastError(v.FType, varBoolean);
      return b;
    }
    case varError:
      CastError(v.FType, varBoolean);
    default:
      return VariantAccess::Whole(v, varBoolean) != 0;
  }
}

TDateTime Variant::AsDateTime() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  double d;
  if (v.FType == varOleStr) {
    if (!TryTextToDateTime(std::get<std::string>(v.FData), d)) CastError(v.FType, varDate);
  } else {
    d = VariantAccess::Float(v, varDate);
  }
  if (!(d >= kMinOleDate && d < kMaxOleDate)) OverflowError(v.FType, varDate);
  return d;
}

int64_t Variant::AsCurrency() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  int64_t out;
  switch (v.FType) {
    case varSingle:
    case varDouble:
    case varDate:
      if (!RoundToInt64(VariantAccess::Float(v, varCurrency) * 10000.0, out))
        OverflowError(v.FType, varCurrency);
      return out;
    case varCurrency:
      return v.FValue.I64;
    default:
      if (!VariantAccess::Bcd(v, varCurrency).TryToScaled(4, out))
        OverflowError(v.FType, varCurrency);
      return out;
  }
}

TDecimal Variant::AsDecimal() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  if (v.FType == varDecimal) return std::get<TDecimal>(v.FData);
  TDecimal out;
  if (!TDecimal::TryFromBcd(VariantAccess::Bcd(v, varDecimal), out))
    OverflowError(v.FType, varDecimal);
  return out;
}

TBcd Variant::AsBcd() const { return VariantAccess::Bcd(*this, varFMTBcd); }

std::shared_ptr<IDispatch> Variant::AsDispatch() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  switch (v.FType) {
    case varEmpty:
      return nullptr;
    case varDispatch:
      return std::get<std::shared_ptr<IDispatch>>(v.FData);
    case varUnknown: {
      const auto& unknown = std::get<std::shared_ptr<IUnknown>>(v.FData);
      auto dispatch = std::dynamic_pointer_cast<IDispatch>(unknown);
      if (unknown && !dispatch) CastError(v.FType, varDispatch);
      return dispatch;
    }
    default:
      CastError(v.FType, varDispatch);
  }
}

std::shared_ptr<IUnknown> Variant::AsUnknown() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  switch (v.FType) {
    case varEmpty:
      return nullptr;
    case varDispatch:
      return std::get<std::shared_ptr<IDispatch>>(v.FData);
    case varUnknown:
      return std::get<std::shared_ptr<IUnknown>>(v.FData);
    default:
      CastError(v.FType, varUnknown);
  }
}

HRESULT Variant::AsError() const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  if (v.FType != varError) CastError(v.FType, varError);
  return v.FValue.I32;
}

namespace {

template <class T>
T CheckedWhole(const Variant& v, TVarType target) {
  const int64_t w = VariantAccess::Whole(v, target);
  if (w < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      w > static_cast<int64_t>(std::numeric_limits<T>::max()))
    OverflowError(v.Deref().VarType(), target);
  return static_cast<T>(w);
}

}  // namespace

Variant Variant::AsType(TVarType type) const {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(*this, holder);
  if (type & ~varTypeMask) {
    if (v.FType == type) return v;
    BadVarTypeError();
  }
  if (v.FType & varArray) {
    if (type == varVariant) return v;
    CastError(v.FType, type);
  }
  switch (type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Null();
    case varSmallint:
      return Variant(CheckedWhole<int16_t>(v, type));
    case varInteger:
      return Variant(CheckedWhole<int32_t>(v, type));
    case varShortInt:
      return Variant(CheckedWhole<int8_t>(v, type));
    case varByte:
      return Variant(CheckedWhole<uint8_t>(v, type));
    case varWord:
      return Variant(CheckedWhole<uint16_t>(v, type));
    case varLongWord:
      return Variant(CheckedWhole<uint32_t>(v, type));
    case varInt64:
      return Variant(VariantAccess::Whole(v, type));
    case varUInt64: {
      if (v.FType == varUInt64) return v;
      const int64_t w = VariantAccess::Whole(v, type);
      if (w < 0) OverflowError(v.FType, type);
      return Variant(static_cast<uint64_t>(w));
    }
    case varSingle: {
      const double d = VariantAccess::Float(v, type);
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OverflowError(v.FType, type);
      return Variant(static_cast<float>(d));
    }
    case varDouble:
      return Variant(VariantAccess::Float(v, type));
    case varCurrency:
      return Currency(v.AsCurrency());
    case varDate:
      return Date(v.AsDateTime());
    case varOleStr:
      return Variant(v.AsString());
    case varDispatch:
      return Dispatch(v.AsDispatch());
    case varUnknown:
      return Unknown(v.AsUnknown());
    case varError:
      return Error(v.AsError());
    case varBoolean:
      return Variant(v.AsBoolean());
    case varVariant:
      return v;
    case varDecimal:
      return Variant(v.AsDecimal());
    case varFMTBcd:
      return Variant(v.AsBcd());
    default:
      BadVarTypeError();
  }
}

bool operator==(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }

// ---- Free functions -------------------------------------------------------------

std::string VarTypeAsText(TVarType type) {
  static const char* const kNames[] = {
      "Empty",    "Null",     "Smallint", "Integer",  "Single",  "Double",  "Currency", "Date",
      "OleStr",   "Dispatch", "Error",    "Boolean",  "Variant", "Unknown", "Decimal",  nullptr,
      "ShortInt", "Byte",     "Word",     "LongWord", "Int64",   "UInt64"};
  const TVarType base = type & varTypeMask;
  std::string name;
  if (base < std::size(kNames) && kNames[base] != nullptr)
    name = kNames[base];
  else if (base == varString)
    name = "String";
  else if (base == varFMTBcd)
    name = "FMTBcd";
  else
    name = "$" + IntToHex(base, 4);
  if (type & varArray) name = "Array " + name;
  if (type & varByRef) name = "ByRef " + name;
  return name;
}

size_t VarTypeSize(TVarType type) {
  switch (type) {
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
      return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
    case varError:
      return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      return 8;
    default:
      return 0;
  }
}

bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsArray(const Variant& v) { return v.IsArray(); }
bool VarIsByRef(const Variant& v) { return v.IsByRef(); }

bool VarIsClear(const Variant& v) {
  const Variant x = v.IsByRef() ? v.Deref() : v;
  switch (x.VarType()) {
    case varEmpty:
      return true;
    case varDispatch:
    case varUnknown:
      return x.AsUnknown() == nullptr;
    default:
      return false;
  }
}

bool VarIsNumeric(const Variant& v) {
  const TVarType t = v.IsByRef() ? v.Deref().VarType() : v.VarType();
  switch (t) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varBoolean:
    case varDecimal:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varFMTBcd:
      return true;
    default:
      return false;
  }
}

bool VarIsStr(const Variant& v) {
  return (v.IsByRef() ? v.Deref().VarType() : v.VarType()) == varOleStr;
}

std::string VarToStrDef(const Variant& v, std::string_view def) {
  return v.IsNull() ? std::string(def) : v.AsString();
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  return VariantAccess::Compare(a, b);
}

// ---- Arrays ----------------------------------------------------------------------

Variant VarArrayCreate(const std::vector<TVarArrayBound>& bounds, TVarType elementType,
                       size_t maxElements) {
  if (!IsValidArrayElementType(elementType)) BadVarTypeError();
  const size_t count = VariantAccess::CheckedCount(bounds, maxElements);
  auto data = std::make_unique<TVarArrayData>();
  data->ElementType = elementType;
  data->Bounds = bounds;
  VariantAccess::Resize(*data, count);
  return VariantAccess::MakeArray(std::move(data));
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  Variant array = VarArrayCreate({{0, static_cast<int32_t>(values.size()) - 1}}, varVariant);
  TVarArrayData& a = *VariantAccess::ArrayOf(array);
  for (size_t i = 0; i < values.size(); ++i) VariantAccess::Put(a, i, values[i]);
  return array;
}

int VarArrayDimCount(const Variant& array) {
  Variant holder;
  const Variant& v = VariantAccess::Resolve(array, holder);
  return v.IsArray() ? static_cast<int>(VariantAccess::ArrayOf(v)->Bounds.size()) : 0;
}

int32_t VarArrayLowBound(const Variant& array, int dim) {
  return VariantAccess::Bound(array, dim).Low;
}
int32_t VarArrayHighBound(const Variant& array, int dim) {
  return VariantAccess::Bound(array, dim).High;
}

size_t VarArrayElementCount(const Variant& array) {
  Variant holder;
  return VariantAccess::ArrayOf(VariantAccess::Resolve(array, holder))->Count;
}

Variant VarArrayGet(const Variant& array, std::span<const int32_t> indices) {
  Variant holder;
  const TVarArrayData& a = *VariantAccess::ArrayOf(VariantAccess::Resolve(array, holder));
  return VariantAccess::Element(a, VariantAccess::Offset(a, indices));
}

Variant VarArrayGet(const Variant& array, std::initializer_list<int32_t> indices) {
  return VarArrayGet(array, std::span<const int32_t>(indices.begin(), indices.size()));
}

void VarArrayPut(Variant& array, const Variant& value, std::span<const int32_t> indices) {
  TVarArrayData& a = *VariantAccess::ArrayOf(VariantAccess::Target(array));
  VariantAccess::Put(a, VariantAccess::Offset(a, indices), value);
}

void VarArrayPut(Variant& array, const Variant& value, std::initializer_list<int32_t> indices) {
  VarArrayPut(array, value, std::span<const int32_t>(indices.begin(), indices.size()));
}

void VarArrayRedim(Variant& array, int32_t highBound, size_t maxElements) {
  TVarArrayData& a = *VariantAccess::ArrayOf(VariantAccess::Target(array));
  std::vector<TVarArrayBound> bounds = a.Bounds;
  bounds.back().High = highBound;
  const size_t count = VariantAccess::CheckedCount(bounds, maxElements);
  // The last index varies slowest, so the elements that stay are a prefix.
  VariantAccess::Resize(a, count);
  a.Bounds = std::move(bounds);
}

std::span<uint8_t> VarArrayRawData(Variant& array) {
  TVarArrayData& a = *VariantAccess::ArrayOf(VariantAccess::Target(array));
  if (VarTypeSize(a.ElementType) == 0) InvalidArgError();
  return std::span<uint8_t>(a.Raw);
}

std::span<const uint8_t> VarArrayRawData(const Variant& array) {
  const TVarArrayData& a = *VariantAccess::ArrayOf(VariantAccess::Target(array));
  if (VarTypeSize(a.ElementType) == 0) InvalidArgError();
  return std::span<const uint8_t>(a.Raw);
}

}  // namespace kv
