// kv::Variant: the OLE variant of this platform, with the type codes,
// arrays, by-reference values and conversions of the run-time library.
//
// Type word. VarType() returns the full word: the base type in the low 12
// bits (varTypeMask), plus varArray (0x2000) for an array of that element
// type, or varByRef (0x4000) for a reference to a value of that type. The
// codes keep the OLE numbers because they travel on the wire.
//
// Values. A Variant is a value: copying copies the text and deep-copies an
// array; an interface (varDispatch, varUnknown) is shared, copying adds a
// reference. Not synchronised: a Variant belongs to one thread at a time.
//
// Text. varOleStr holds UTF-8 in std::string (it is UTF-16 only on the wire).
//
// References (varByRef). A by-reference variant points at storage it does not
// own: another Variant (varVariant | varByRef, made by ByRef(Variant&)) or a
// value of a fixed type (ByRef(type, storage)). The storage must outlive the
// reference and every copy of it; copying a reference copies the pointer, as
// OLE does. Reading (As*, comparisons, array access) looks through the
// reference; SetRefValue writes through it. Assigning another Variant to a
// reference replaces the reference itself, as for any value. A target that
// is itself a reference is followed; a chain must not lead back to itself.
//
// Conversions (As*) follow the run-time library:
// - Empty converts to 0, "", False and the date 0.
// - Null converts to text as "" (VarToStr) and raises EVariantTypeCastError
//   "Could not convert variant of type (Null) into type (Integer)" for any
//   other type.
// - Boolean: True is -1 as a number and "True"/"False" as text; a number is
//   True when it is not 0.
// - Floats, currencies and decimals become integers rounded half to even
//   (2.5 gives 2); a value outside the target's range raises
//   EVariantOverflowError "Overflow while converting variant of type (Double)
//   into type (Integer)".
// - Text converts to numbers with the current FormatSettings() decimal
//   separator: to an integer type as an integer (StrToInt rules, "$"/"0x"
//   hexadecimal included), else an exact decimal number rounded, else a float
//   (StrToFloat rules); to a double by StrToFloat; "True" and "False" give
//   -1 and 0. To Boolean by StrToBool. To decimals and BCD exactly ("." is
//   also taken as the decimal separator). To dates by the order of the short
//   date format and the separators of FormatSettings() ("dd/mm/yyyy
//   hh:nn:ss", a.m./p.m. allowed), or a time alone; a date without year is
//   in this year, a two-digit year in the century window of the run-time
//   library (the 100 years from 50 years before Now()).
// - Numbers convert to text as the run-time library prints them: integers in
//   decimal, doubles by FloatToStr (15 digits), singles with 7 digits,
//   currencies by CurrToStr (up to 4 decimals), dates by DateTimeToStr,
//   decimals and BCD with all their digits.
// - A date is the TDateTime number; a date outside 1 January 100 to
//   31 December 9999 raises EVariantOverflowError.
// - Arrays, interfaces and error codes convert to nothing but themselves
//   (an error code also to an integer, as OLE allows);
//   EVariantTypeCastError otherwise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/variant/decimal.h"
#include "platform/variant/dispatch.h"

namespace kv {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;  // 16-bit signed
constexpr TVarType varInteger = 0x0003;   // 32-bit signed
constexpr TVarType varSingle = 0x0004;    // 32-bit float
constexpr TVarType varDouble = 0x0005;    // 64-bit float
constexpr TVarType varCurrency = 0x0006;  // 64-bit signed, value * 10000
constexpr TVarType varDate = 0x0007;      // TDateTime
constexpr TVarType varOleStr = 0x0008;    // text
constexpr TVarType varDispatch = 0x0009;  // std::shared_ptr<IDispatch>, may be null
constexpr TVarType varError = 0x000A;     // HRESULT
constexpr TVarType varBoolean = 0x000B;   // 16-bit: -1 true, 0 false
constexpr TVarType varVariant = 0x000C;   // only as array element type or reference
constexpr TVarType varUnknown = 0x000D;   // std::shared_ptr<IUnknown>, may be null
constexpr TVarType varDecimal = 0x000E;   // TDecimal
constexpr TVarType varShortInt = 0x0010;  // 8-bit signed
constexpr TVarType varByte = 0x0011;      // 8-bit unsigned
constexpr TVarType varWord = 0x0012;      // 16-bit unsigned
constexpr TVarType varLongWord = 0x0013;  // 32-bit unsigned
constexpr TVarType varInt64 = 0x0014;     // 64-bit signed
constexpr TVarType varUInt64 = 0x0015;    // 64-bit unsigned
// The run-time library's single-byte string. Reserved: no Variant holds one.
constexpr TVarType varString = 0x0100;
// The run-time library's BCD (TBcd). A code of this process only, outside
// the OLE range: never written to files or to the wire.
constexpr TVarType varFMTBcd = 0x0110;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// The base exception of variant operations; the subclasses name the case.
KV_DECLARE_EXCEPTION(EVariantError, Exception);
// "Could not convert variant of type (%s) into type (%s)"
KV_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
// "Overflow while converting variant of type (%s) into type (%s)"
KV_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
// "Variant or safe array index out of bounds"
KV_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
// "Variant is not an array"
KV_DECLARE_EXCEPTION(EVariantNotAnArrayError, EVariantError);
// "Error creating variant or safe array"
KV_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError);
// "Invalid variant type"
KV_DECLARE_EXCEPTION(EVariantBadVarTypeError, EVariantError);
// "Invalid argument"
KV_DECLARE_EXCEPTION(EVariantInvalidArgError, EVariantError);

// Bounds of one array dimension; High is Low - 1 for an empty dimension.
struct TVarArrayBound {
  int32_t Low;
  int32_t High;
};

// Storage of an array; defined in variant.cpp.
struct TVarArrayData;

class Variant {
 public:
  Variant() noexcept {}  // Empty
  Variant(bool value);
  Variant(signed char value);         // varShortInt
  Variant(unsigned char value);       // varByte
  Variant(short value);               // varSmallint
  Variant(unsigned short value);      // varWord
  Variant(int value);                 // varInteger
  Variant(unsigned value);            // varLongWord
  Variant(long value);                // varInt64
  Variant(long long value);           // varInt64
  Variant(unsigned long value);       // varUInt64
  Variant(unsigned long long value);  // varUInt64
  Variant(float value);               // varSingle
  Variant(double value);              // varDouble (for a date use Date())
  Variant(const char* text);          // varOleStr; null gives ""
  Variant(std::string text);
  Variant(std::string_view text);
  Variant(const TDecimal& value);  // varDecimal
  Variant(const TBcd& value);      // varFMTBcd
  // A char is neither a number nor a text here; say which.
  Variant(char) = delete;
  // Pointers other than texts would silently become Booleans.
  template <class T>
  Variant(T*) = delete;

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant Empty() { return Variant(); }
  static Variant Null();
  // `scaled` is the amount times 10000 (1.5 is 15000).
  static Variant Currency(int64_t scaled);
  static Variant Date(TDateTime value);
  static Variant Error(HRESULT scode);
  static Variant Dispatch(std::shared_ptr<IDispatch> object);
  static Variant Unknown(std::shared_ptr<IUnknown> object);

  // A reference to `target` (varVariant | varByRef). A reference to a
  // reference points at the same target.
  static Variant ByRef(Variant& target);
  // A reference (type | varByRef) to storage holding a value of `type`:
  // - fixed-size types (varSmallint..varDate, varError, varBoolean,
  //   varShortInt..varUInt64): the value's bytes, little-endian, of the size
  //   VarTypeSize gives (a Boolean is a 16-bit -1 or 0);
  // - varOleStr: a std::string; varDispatch: a std::shared_ptr<IDispatch>;
  //   varUnknown: a std::shared_ptr<IUnknown>; varDecimal: a TDecimal;
  //   varVariant: a Variant.
  // Raises EVariantBadVarTypeError for other types, EVariantInvalidArgError
  // for null storage.
  static Variant ByRef(TVarType type, void* storage);

  TVarType VarType() const noexcept { return FType; }
  bool IsByRef() const noexcept { return (FType & varByRef) != 0; }
  // These look through a reference.
  bool IsEmpty() const;
  bool IsNull() const;
  bool IsArray() const;

  // The referenced value as a plain value; a copy of *this when it is not a
  // reference.
  Variant Deref() const;
  // Writes `value` to what this reference points at: a Variant target takes
  // the value itself (looked through when it is a reference), a typed target
  // takes it converted to its type (EVariantTypeCastError or
  // EVariantOverflowError when it does not convert). Raises
  // EVariantInvalidArgError when this is not a reference.
  void SetRefValue(const Variant& value) const;

  // Conversions; see the header comment.
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  int64_t AsCurrency() const;  // amount times 10000
  TDecimal AsDecimal() const;
  TBcd AsBcd() const;
  // Empty gives null; varUnknown gives the object when it offers IDispatch.
  std::shared_ptr<IDispatch> AsDispatch() const;
  std::shared_ptr<IUnknown> AsUnknown() const;
  HRESULT AsError() const;  // varError only
  // A plain value of base type `type` (VarAsType); varVariant gives the
  // referenced value. Raises EVariantBadVarTypeError for a type word with
  // flags or a code that is not a type.
  Variant AsType(TVarType type) const;

  // The run-time library's comparison (VarCompareValue) is vrEqual.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  friend struct VariantAccess;

  // Deep-copying owner of an array's storage.
  class ArrayBox {
   public:
    ArrayBox() noexcept;
    explicit ArrayBox(std::unique_ptr<TVarArrayData> data) noexcept;
    ArrayBox(const ArrayBox& other);
    ArrayBox(ArrayBox&& other) noexcept;
    ArrayBox& operator=(const ArrayBox& other);
    ArrayBox& operator=(ArrayBox&& other) noexcept;
    ~ArrayBox();
    TVarArrayData* get() const noexcept { return FData.get(); }

   private:
    std::unique_ptr<TVarArrayData> FData;
  };

  union Scalar {
    int8_t I8;
    uint8_t U8;
    int16_t I16;
    uint16_t U16;
    int32_t I32;
    uint32_t U32;
    int64_t I64;
    uint64_t U64;
    float Sgl;
    double Dbl;
    void* Ref;
  };

  TVarType FType = varEmpty;
  Scalar FValue{.U64 = 0};
  std::variant<std::monostate, std::string, std::shared_ptr<IDispatch>, std::shared_ptr<IUnknown>,
               TDecimal, TBcd, ArrayBox>
      FData;
};

// ---- Type tests ------------------------------------------------------------

inline TVarType VarType(const Variant& v) { return v.VarType(); }
// The run-time library's names: "Empty", "Null", "Smallint", "Integer",
// "Single", "Double", "Currency", "Date", "OleStr", "Dispatch", "Error",
// "Boolean", "Variant", "Unknown", "Decimal", "ShortInt", "Byte", "Word",
// "LongWord", "Int64", "UInt64", "String", "FMTBcd", "$XXXX" for other codes;
// with "Array " and "ByRef " in front for the flags ("Array Variant").
std::string VarTypeAsText(TVarType type);
// Size of a fixed-size type's value in bytes; 0 for the other types.
size_t VarTypeSize(TVarType type);

// These look through references.
bool VarIsEmpty(const Variant& v);
bool VarIsNull(const Variant& v);
// Empty, or an interface that is null.
bool VarIsClear(const Variant& v);
bool VarIsArray(const Variant& v);
bool VarIsByRef(const Variant& v);
// Integer types with Boolean (the run-time library counts it as ordinal),
// single, double, currency, decimal and BCD; not dates.
bool VarIsNumeric(const Variant& v);
bool VarIsStr(const Variant& v);

// ---- Conversions -----------------------------------------------------------

inline std::string VarToStr(const Variant& v) { return v.AsString(); }
// `def` for Null, else VarToStr.
std::string VarToStrDef(const Variant& v, std::string_view def);
inline Variant VarAsType(const Variant& v, TVarType type) { return v.AsType(type); }

// ---- Comparison ------------------------------------------------------------

enum TVariantRelationship : int { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// Compares two values (references looked through):
// - Empty equals Empty and Null equals Null; either against anything else is
//   vrNotEqual.
// - Integers, Booleans (-1/0), currencies, decimals and BCD compare exactly by
//   value across their types; when a single, double or date takes part, both
//   compare as doubles (a single widened, so 0.1f is not 0.1; NaN is
//   vrNotEqual).
// - Texts compare by their bytes, letter case counting. A text against a
//   number, Boolean or date compares as that type when it converts, else
//   vrNotEqual.
// - Interfaces are equal when they are the same object; error codes when the
//   codes are; arrays when element types may differ but the bounds and all
//   elements are equal. Any other pair is vrNotEqual.
// Never raises for values of any type.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

// ---- Arrays ----------------------------------------------------------------

// Largest element count VarArrayCreate accepts unless told otherwise.
// (A variant element takes about 72 bytes, a fixed-size one its own size.)
constexpr size_t kVarArrayMaxElements = size_t(1) << 22;

// A new array (varArray | elementType) with one dimension per bound, every
// element 0, "", a null interface or Empty. Element types: varSmallint ..
// varBoolean, varVariant, varUnknown and varShortInt .. varUInt64
// (EVariantBadVarTypeError for others). Raises EVariantArrayCreateError for
// no dimension, more than 64, a High below Low - 1, or more than
// `maxElements` elements in all: decoders of outside data pass their own
// limit so that a count read from the wire cannot allocate without bound.
//
// Layout: the elements lie with the first (leftmost) index varying fastest,
// as in an OLE safe array; [0..12, 0..0] holds (0,0), (1,0) ... (12,0).
Variant VarArrayCreate(const std::vector<TVarArrayBound>& bounds, TVarType elementType,
                       size_t maxElements = kVarArrayMaxElements);
// A one-dimensional array of variants [0..n-1] holding the values.
Variant VarArrayOf(const std::vector<Variant>& values);

// These look through references. Dimensions count from 1, as in the run-time
// library. Not an array: EVariantNotAnArrayError "Variant is not an array"
// (VarArrayDimCount gives 0 instead); a dimension or index outside the array,
// or a wrong number of indices: EVariantBadIndexError "Variant or safe array
// index out of bounds".
int VarArrayDimCount(const Variant& array);
int32_t VarArrayLowBound(const Variant& array, int dim);
int32_t VarArrayHighBound(const Variant& array, int dim);
size_t VarArrayElementCount(const Variant& array);

// A copy of one element.
Variant VarArrayGet(const Variant& array, std::span<const int32_t> indices);
Variant VarArrayGet(const Variant& array, std::initializer_list<int32_t> indices);
// Stores `value` in one element, converted to the element type (a variant
// element takes the value itself, references looked through).
void VarArrayPut(Variant& array, const Variant& value, std::span<const int32_t> indices);
void VarArrayPut(Variant& array, const Variant& value, std::initializer_list<int32_t> indices);
// Changes the high bound of the last dimension, keeping the elements that
// remain; new elements are as VarArrayCreate makes them. Same limits as
// VarArrayCreate.
void VarArrayRedim(Variant& array, int32_t highBound, size_t maxElements = kVarArrayMaxElements);

// The element memory of an array of a fixed-size element type
// (VarTypeSize > 0): VarArrayElementCount * VarTypeSize bytes, little-endian
// values, first index fastest. Raises EVariantInvalidArgError for other
// element types. Valid until the array is changed in size, assigned or
// destroyed.
std::span<uint8_t> VarArrayRawData(Variant& array);
std::span<const uint8_t> VarArrayRawData(const Variant& array);

}  // namespace kv
