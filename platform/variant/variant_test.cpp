#include "platform/variant/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "platform/env.h"
#include "platform/sysutils.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

TDecimal Dec(std::string_view text) {
  TDecimal d;
  EXPECT_TRUE(TDecimal::TryParse(text, d)) << text;
  return d;
}

// The message of the EVariantError `f` raises, with its class name in front.
std::string VariantErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVariantError& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

class FakeDispatch : public IDispatch {
 public:
  int32_t GetIDsOfNames(const std::string&) override {
    throw EOleException("x", DISP_E_UNKNOWNNAME);
  }
  void Invoke(int32_t, uint16_t, std::vector<Variant>&, Variant*) override {}
};

class PlainUnknown : public IUnknown {};

TEST(Variant, ConvertsToTextAsTheRunTimeLibrary) {
  struct Case {
    Variant value;
    std::string text;
  };
  const Case cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-7), "-7"},
      {Variant(static_cast<unsigned char>(255)), "255"},
      {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Variant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Variant(1.5), "1.5"},
      {Variant(0.1f), "0.1"},
      {Variant::Currency(15000), "1.5"},
      {Variant::Currency(-1), "-0.0001"},
      {Variant::Date(EncodeDate(2013, 3, 1)), "01/03/2013"},
      {Variant::Date(EncodeDate(2013, 3, 1) + EncodeTime(10, 30, 0, 0)), "01/03/2013 10:30:00"},
      {Variant(Dec("123.4500")), "123.4500"},
      {Variant(Dec("-0.05")), "-0.05"},
      {Variant(StrToBcd("0001.10")), "1.10"},
      {Variant("día"), "día"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value.AsString(), c.text) << VarTypeAsText(c.value.VarType());

  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  ScopedFormatSettings scoped(fs);
  EXPECT_EQ(Variant(Dec("123.4500")).AsString(), "123,4500");
  EXPECT_EQ(Variant::Currency(15000).AsString(), "1,5");
  EXPECT_EQ(Variant(1.25).AsString(), "1,25");
}

TEST(Variant, ConvertsToNumbersRoundingHalfToEven) {
  struct Case {
    Variant value;
    int64_t whole;
    double real;
    int64_t currency;
  };
  const Case cases[] = {
      {Variant(), 0, 0, 0},
      {Variant(true), -1, -1, -10000},
      {Variant(2.5), 2, 2.5, 25000},
      {Variant(3.5), 4, 3.5, 35000},
      {Variant(-2.5), -2, -2.5, -25000},
      {Variant("2.5"), 2, 2.5, 25000},
      {Variant(" 42 "), 42, 42, 420000},
      {Variant("1E3"), 1000, 1000, 10000000},
      {Variant("True"), -1, -1, -10000},
      {Variant::Currency(25000), 2, 2.5, 25000},
      {Variant::Currency(35001), 4, 3.5001, 35001},
      {Variant(Dec("1.23456")), 1, 1.23456, 12346},
      {Variant(Dec("0.00005")), 0, 0.00005, 0},
      {Variant(Dec("0.00015")), 0, 0.00015, 2},
      {Variant::Date(41334.75), 41335, 41334.75, 413347500},
      {Variant(static_cast<unsigned long long>(1) << 40), int64_t(1) << 40, 1099511627776.0,
       10995116277760000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.value.VarType()) + " " + c.value.AsString());
    EXPECT_EQ(c.value.AsInt64(), c.whole);
    EXPECT_EQ(c.value.AsDouble(), c.real);
    EXPECT_EQ(c.value.AsCurrency(), c.currency);
  }

  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  ScopedFormatSettings scoped(fs);
  EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant("1,5").AsDecimal().ToString(), "1.5");
}

TEST(Variant, ConvertsToBooleanAndTypeWords) {
  EXPECT_TRUE(Variant(0.5).AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_TRUE(Variant("-1").AsBoolean());
  EXPECT_FALSE(Variant(Dec("0.000")).AsBoolean());
  EXPECT_FALSE(Variant().AsBoolean());

  EXPECT_EQ(Variant("300").AsType(varSmallint).VarType(), varSmallint);
  EXPECT_EQ(Variant(true).AsType(varInteger).AsInteger(), -1);
  EXPECT_EQ(Variant(7).AsType(varOleStr).AsString(), "7");
  EXPECT_EQ(Variant(Dec("1.5")).AsType(varFMTBcd).AsBcd().ToString(), "1.5");
  EXPECT_EQ(Variant::Currency(15000).AsDecimal().ToString(), "1.5000");

  EXPECT_EQ(VarTypeAsText(varArray | varVariant), "Array Variant");
  EXPECT_EQ(VarTypeAsText(varByRef | varInteger), "ByRef Integer");
  EXPECT_EQ(VarTypeAsText(0x000F), "$000F");
}

TEST(Variant, ReadsDatesWithTheFormatSettings) {
  test::FakeEnv env;
  env.SetNow(EncodeDate(2025, 6, 1));
  ScopedEnv scopedEnv(env);
  struct Case {
    const char* text;
    TDateTime value;
  };
  const Case cases[] = {
      {"01/03/2013", EncodeDate(2013, 3, 1)},
      {" 1/3/2013 10:30 ", EncodeDate(2013, 3, 1) + EncodeTime(10, 30, 0, 0)},
      {"01/03/2013 10:30:15.5", EncodeDate(2013, 3, 1) + EncodeTime(10, 30, 15, 500)},
      {"10:30 p.m.", EncodeTime(22, 30, 0, 0)},
      {"12:05 AM", EncodeTime(0, 5, 0, 0)},
      {"1/3/13", EncodeDate(2013, 3, 1)},
      {"1/3/80", EncodeDate(1980, 3, 1)},
      {"1/3", EncodeDate(2025, 3, 1)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Variant(c.text).AsDateTime(), c.value) << c.text;

  TFormatSettings fs;
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.DateSeparator = '-';
  ScopedFormatSettings scoped(fs);
  EXPECT_EQ(Variant("2013-03-01").AsDateTime(), EncodeDate(2013, 3, 1));
  EXPECT_EQ(Variant::Date(EncodeDate(2013, 3, 1)).AsString(), "2013-03-01");
}

TEST(Variant, RaisesWhereAValueDoesNotConvert) {
  struct Case {
    std::function<void()> f;
    std::string error;
  };
  const Variant array = VarArrayOf({1, 2});
  const Case cases[] = {
      {[] { (void)Variant::Null().AsInteger(); },
       "EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
      {[] { (void)Variant::Null().AsDateTime(); },
       "EVariantTypeCastError: Could not convert variant of type (Null) into type (Date)"},
      {[] { (void)Variant("abc").AsDouble(); },
       "EVariantTypeCastError: Could not convert variant of type (OleStr) into type (Double)"},
      {[] { (void)Variant("31/02/2013").AsDateTime(); },
       "EVariantTypeCastError: Could not convert variant of type (OleStr) into type (Date)"},
      {[] { (void)Variant("maybe").AsBoolean(); },
       "EVariantTypeCastError: Could not convert variant of type (OleStr) into type (Boolean)"},
      {[&] { (void)array.AsString(); },
       "EVariantTypeCastError: Could not convert variant of type (Array Variant) into type "
       "(OleStr)"},
      {[] { (void)Variant::Error(E_FAIL).AsString(); },
       "EVariantTypeCastError: Could not convert variant of type (Error) into type (OleStr)"},
      {[] { (void)Variant::Dispatch(nullptr).AsInteger(); },
       "EVariantTypeCastError: Could not convert variant of type (Dispatch) into type (Integer)"},
      {[] { (void)Variant::Unknown(std::make_shared<PlainUnknown>()).AsDispatch(); },
       "EVariantTypeCastError: Could not convert variant of type (Unknown) into type (Dispatch)"},
      {[] { (void)Variant(int64_t(1) << 40).AsInteger(); },
       "EVariantOverflowError: Overflow while converting variant of type (Int64) into type "
       "(Integer)"},
      {[] { (void)Variant(1e300).AsInt64(); },
       "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
       "(Int64)"},
      {[] { (void)Variant("1e30").AsCurrency(); },
       "EVariantOverflowError: Overflow while converting variant of type (OleStr) into type "
       "(Currency)"},
      {[] { (void)Variant(3e6).AsDateTime(); },
       "EVariantOverflowError: Overflow while converting variant of type (Double) into type "
       "(Date)"},
      {[] { (void)Variant(-1).AsType(varByte); },
       "EVariantOverflowError: Overflow while converting variant of type (Integer) into type "
       "(Byte)"},
      {[] { (void)Variant(1).AsType(varArray | varInteger); },
       "EVariantBadVarTypeError: Invalid variant type"},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantErrorOf(c.f), c.error);
}

TEST(Decimal, KeepsItsDigitsExactly) {
  const TDecimal d = Dec("123.4500");
  EXPECT_EQ(d.Scale(), 4);
  EXPECT_EQ(d.Lo64(), 1234500u);
  EXPECT_EQ(d.ToString(), "123.4500");
  EXPECT_EQ(d, Dec("123.45"));
  EXPECT_DOUBLE_EQ(d.ToDouble(), 123.45);

  // The full 96 bits, and one more.
  const TDecimal max = Dec("79228162514264337593543950335");
  EXPECT_EQ(max.Hi32(), 0xFFFFFFFFu);
  EXPECT_EQ(max.Lo64(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(Variant(max).AsString(), "79228162514264337593543950335");
  TDecimal out;
  EXPECT_FALSE(TDecimal::TryParse("79228162514264337593543950336", out));
  EXPECT_EQ(VariantErrorOf([] { (void)Variant("79228162514264337593543950336").AsDecimal(); }),
            "EVariantOverflowError: Overflow while converting variant of type (OleStr) into type "
            "(Decimal)");
  // Decimals beyond the 28th are rounded half to even.
  EXPECT_EQ(Dec("0.00000000000000000000000000025").ToString(), "0.0000000000000000000000000002");
  EXPECT_EQ(Dec("0.00000000000000000000000000035").ToString(), "0.0000000000000000000000000004");
  // Beyond 96 bits the scale gives way, rounding once from the given digits.
  EXPECT_EQ(Dec("7922816251426433759354395033.549").ToString(), "7922816251426433759354395033.5");
  EXPECT_EQ(Dec("7922816251426433759354395033.55").ToString(), "7922816251426433759354395034");
  EXPECT_THROW(TDecimal(0, 1, 29, false), EArgumentException);

  // BCD: up to 64 digits; the error text of the run-time library.
  const std::string digits64(64, '7');
  EXPECT_EQ(StrToBcd(digits64).ToString(), digits64);
  EXPECT_EQ(StrToBcd("-0." + digits64.substr(1)).ToString(), "-0." + digits64.substr(1));
  TBcd scratch;
  EXPECT_FALSE(TBcd::TryParse(digits64 + "7", scratch));
  for (const char* bad : {"", "-", "1.2.3", "1e5", "12a", ".", "1 2"})
    EXPECT_FALSE(TBcd::TryParse(bad, scratch)) << bad;
  try {
    StrToBcd("12a");
    FAIL();
  } catch (const EBcdException& e) {
    EXPECT_STREQ(e.ClassName(), "EBcdException");
    EXPECT_EQ(e.Message(), "12a is not a valid BCD value");
  }
  EXPECT_EQ(StrToBcd("2.50").Normalized().ToString(), "2.5");
  EXPECT_EQ(StrToBcd("1.005").WithScale(2).ToString(), "1.00");
  EXPECT_EQ(StrToBcd("-1.015").WithScale(2).ToString(), "-1.02");
  EXPECT_LT(Compare(StrToBcd("-2"), StrToBcd("-1.99")), 0);
  EXPECT_EQ(Variant(0.1).AsBcd().ToString(), "0.1");
  EXPECT_EQ(Variant(1e20).AsDecimal().ToString(), "100000000000000000000");
}

TEST(VariantArray, LaysOutElementsFirstIndexFastest) {
  Variant a = VarArrayCreate({{1, 3}, {-1, 0}}, varInteger);
  EXPECT_EQ(a.VarType(), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarArrayLowBound(a, 2), -1);
  EXPECT_EQ(VarArrayHighBound(a, 2), 0);
  for (int32_t j = -1; j <= 0; ++j)
    for (int32_t i = 1; i <= 3; ++i) VarArrayPut(a, Variant(std::to_string(10 * i + j)), {i, j});
  const std::span<const uint8_t> raw = VarArrayRawData(std::as_const(a));
  ASSERT_EQ(raw.size(), 24u);
  int32_t values[6];
  std::memcpy(values, raw.data(), sizeof values);
  EXPECT_EQ(std::vector<int32_t>(values, values + 6),
            (std::vector<int32_t>{9, 19, 29, 10, 20, 30}));
  EXPECT_EQ(VarArrayGet(a, {3, -1}).VarType(), varInteger);
  EXPECT_EQ(VarArrayGet(a, {3, -1}).AsInteger(), 29);

  // Copies are deep.
  Variant copy = a;
  VarArrayPut(copy, 0, {1, -1});
  EXPECT_EQ(VarArrayGet(a, {1, -1}).AsInteger(), 9);
  EXPECT_NE(copy, a);

  // Growing the last dimension keeps the elements.
  VarArrayRedim(a, 2);
  EXPECT_EQ(VarArrayElementCount(a), 12u);
  EXPECT_EQ(VarArrayGet(a, {2, 0}).AsInteger(), 20);
  EXPECT_EQ(VarArrayGet(a, {2, 2}).AsInteger(), 0);

  // The record shape: 13 columns of variants, one row.
  Variant record = VarArrayCreate({{0, 12}, {0, 0}}, varVariant);
  EXPECT_EQ(record.VarType(), 0x200C);
  VarArrayPut(record, VarArrayCreate({{0, 9}, {0, 0}}, varVariant), {11, 0});
  VarArrayPut(record, "Atención", {4, 0});
  EXPECT_TRUE(VarArrayGet(record, {0, 0}).IsEmpty());
  EXPECT_EQ(VarArrayGet(record, {4, 0}).AsString(), "Atención");
  EXPECT_EQ(VarArrayHighBound(VarArrayGet(record, {11, 0}), 1), 9);

  Variant texts = VarArrayCreate({{0, 1}}, varOleStr);
  VarArrayPut(texts, 12, {0});
  EXPECT_EQ(VarArrayGet(texts, {0}).VarType(), varOleStr);
  EXPECT_EQ(VarArrayGet(texts, {1}).AsString(), "");
  EXPECT_EQ(VarArrayGet(VarArrayOf({1, "b"}), {1}).AsString(), "b");
}

TEST(VariantArray, RejectsBadIndexesAndSizes) {
  Variant a = VarArrayCreate({{0, 1}, {0, 1}}, varByte);
  const std::string outOfBounds =
      "EVariantBadIndexError: Variant or safe array index out of bounds";
  const std::string createError = "EVariantArrayCreateError: Error creating variant or safe array";
  struct Case {
    std::function<void()> f;
    std::string error;
  };
  const Case cases[] = {
      {[&] {
         VarArrayGet(a, {2, 0});
       },
       outOfBounds},
      {[&] {
         VarArrayGet(a, {0, -1});
       },
       outOfBounds},
      {[&] { VarArrayGet(a, {0}); }, outOfBounds},
      {[&] {
         VarArrayPut(a, 1, {0, 0, 0});
       },
       outOfBounds},
      {[&] { VarArrayLowBound(a, 3); }, outOfBounds},
      {[&] {
         VarArrayPut(a, 256, {0, 0});
       },
       "EVariantOverflowError: Overflow while converting variant of type (Integer) into type "
       "(Byte)"},
      {[&] {
         VarArrayPut(a, "x", {0, 0});
       },
       "EVariantTypeCastError: Could not convert variant of type (OleStr) into type (Byte)"},
      {[] { VarArrayGet(Variant(1), {0}); }, "EVariantNotAnArrayError: Variant is not an array"},
      {[] {
         VarArrayCreate({{0, 1}}, varDecimal);
       },
       "EVariantBadVarTypeError: Invalid variant type"},
      {[] { VarArrayCreate({}, varVariant); }, createError},
      {[] {
         VarArrayCreate({{5, 3}}, varVariant);
       },
       createError},
      {[] {
         VarArrayCreate({{0, 100}}, varByte, 100);
       },
       createError},
      {[] {
         VarArrayCreate(
             {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
              {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
             varVariant);
       },
       createError},
      {[&] { VarArrayRedim(a, 1000, 100); }, createError},
      {[] { VarArrayRawData(VarArrayOf({1})); }, "EVariantInvalidArgError: Invalid argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantErrorOf(c.f), c.error);
  EXPECT_EQ(VarArrayElementCount(a), 4u);  // unchanged by the failed redim
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  // An empty dimension is allowed.
  const Variant none = VarArrayCreate({{0, -1}}, varVariant);
  EXPECT_EQ(VarArrayElementCount(none), 0u);
  EXPECT_EQ(VarArrayHighBound(VarArrayOf({}), 1), -1);
}

TEST(Variant, ReferencesWriteThrough) {
  int32_t number = 5;
  const Variant refNumber = Variant::ByRef(varInteger, &number);
  EXPECT_EQ(refNumber.VarType(), varByRef | varInteger);
  EXPECT_EQ(refNumber.AsInteger(), 5);
  refNumber.SetRefValue("42");
  EXPECT_EQ(number, 42);
  EXPECT_THROW(refNumber.SetRefValue("x"), EVariantTypeCastError);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(refNumber, Variant(42));

  int16_t flag = 0;
  Variant::ByRef(varBoolean, &flag).SetRefValue(true);
  EXPECT_EQ(flag, -1);
  std::string name = "a";
  const Variant refName = Variant::ByRef(varOleStr, &name);
  refName.SetRefValue(12);
  EXPECT_EQ(name, "12");
  EXPECT_EQ(refName.Deref().VarType(), varOleStr);

  Variant target = Variant::Null();
  Variant ref = Variant::ByRef(target);
  EXPECT_EQ(ref.VarType(), varByRef | varVariant);
  EXPECT_TRUE(ref.IsNull());
  const Variant copy = ref;
  copy.SetRefValue(Dec("1.10"));
  EXPECT_EQ(target.VarType(), varDecimal);
  EXPECT_EQ(ref.AsString(), "1.10");
  Variant refOfRef = ref;
  EXPECT_EQ(Variant::ByRef(refOfRef).Deref().AsString(), "1.10");
  // A reference given as a value is stored as the value it points at.
  Variant other = 1;
  Variant::ByRef(other).SetRefValue(ref);
  EXPECT_EQ(other.VarType(), varDecimal);

  // Arrays are reached and changed through a reference.
  target = VarArrayOf({1, 2});
  VarArrayPut(ref, "x", {1});
  EXPECT_EQ(VarArrayGet(target, {1}).AsString(), "x");
  EXPECT_EQ(VarArrayDimCount(ref), 1);

  EXPECT_THROW(Variant(1).SetRefValue(2), EVariantInvalidArgError);
  EXPECT_THROW(Variant::ByRef(varInteger, nullptr), EVariantInvalidArgError);
  EXPECT_THROW(Variant::ByRef(varNull, &number), EVariantBadVarTypeError);
}

TEST(Variant, ComparesAsTheRunTimeLibrary) {
  auto object = std::make_shared<FakeDispatch>();
  struct Case {
    Variant a, b;
    TVariantRelationship expected;
  };
  const Case cases[] = {
      {Variant(), Variant(), vrEqual},
      {Variant::Null(), Variant::Null(), vrEqual},
      {Variant::Null(), Variant(), vrNotEqual},
      {Variant(), Variant(0), vrNotEqual},
      {Variant::Null(), Variant(""), vrNotEqual},
      {Variant(1), Variant(1.0), vrEqual},
      {Variant(1), Variant::Currency(10000), vrEqual},
      {Variant(Dec("1.50")), Variant(StrToBcd("1.5")), vrEqual},
      {Variant(Dec("0.1")), Variant::Currency(1000), vrEqual},
      {Variant(std::numeric_limits<uint64_t>::max()), Variant(int64_t(-1)), vrGreaterThan},
      {Variant(int64_t(9007199254740993)), Variant(Dec("9007199254740992")), vrGreaterThan},
      {Variant(true), Variant(-1), vrEqual},
      {Variant(0.1f), Variant(0.1), vrGreaterThan},
      {Variant(2), Variant(2.5), vrLessThan},
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("abc"), Variant("ABC"), vrGreaterThan},
      {Variant("10"), Variant(10), vrEqual},
      {Variant(9), Variant("10"), vrLessThan},
      {Variant("abc"), Variant(1), vrNotEqual},
      {Variant("True"), Variant(true), vrEqual},
      {Variant("01/03/2013"), Variant::Date(EncodeDate(2013, 3, 1)), vrEqual},
      {Variant::Date(1.0), Variant(1.0), vrEqual},
      {Variant::Error(E_FAIL), Variant::Error(E_FAIL), vrEqual},
      {Variant::Error(E_FAIL), Variant(static_cast<int>(E_FAIL)), vrNotEqual},
      {Variant::Dispatch(object), Variant::Unknown(object), vrEqual},
      {Variant::Dispatch(object), Variant::Dispatch(std::make_shared<FakeDispatch>()), vrNotEqual},
      {VarArrayOf({1, "a"}), VarArrayOf({1.0, "a"}), vrEqual},
      {VarArrayOf({1, "a"}), VarArrayOf({1, "b"}), vrNotEqual},
      {VarArrayOf({1}), VarArrayCreate({{1, 1}}, varVariant), vrNotEqual},
      {VarArrayOf({1}), Variant(1), vrNotEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.a.VarType()) + " " + VarTypeAsText(c.b.VarType()));
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected);
    const TVariantRelationship swapped =
        c.expected == vrLessThan ? vrGreaterThan
                                 : (c.expected == vrGreaterThan ? vrLessThan : c.expected);
    EXPECT_EQ(VarCompareValue(c.b, c.a), swapped);
    EXPECT_EQ(c.a == c.b, c.expected == vrEqual);
  }
}

TEST(Variant, HoldsSharedInterfaces) {
  auto object = std::make_shared<FakeDispatch>();
  const Variant v = Variant::Dispatch(object);
  EXPECT_EQ(v.AsDispatch(), object);
  EXPECT_EQ(Variant::Unknown(object).AsDispatch(), object);
  EXPECT_EQ(object.use_count(), 2);
  EXPECT_TRUE(VarIsClear(Variant::Dispatch(nullptr)));
  EXPECT_FALSE(VarIsClear(v));
  EXPECT_EQ(Variant().AsDispatch(), nullptr);
  try {
    object->GetIDsOfNames("Nada");
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.ClassName(), "EOleException");
    EXPECT_EQ(e.ErrorCode(), static_cast<HRESULT>(0x80020006));
  }
}

}  // namespace
}  // namespace kv
