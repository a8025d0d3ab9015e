// UXMLInterfaceParams: the XML data request sent to the application server.
//
// TXMLGetData edits a request: the logical component whose data is wanted,
// the filter (conditions, a primary key or a finder name) and a few flags.
// TXMLGetDataPage adds the paging part. A new request is the template
//
//   <?xml version="1.0"?><!DOCTYPE GetData []><GetData LogicalComponentName=""
//   CompressResult=""><Filter><Conditions></Conditions></Filter></GetData>
//
// (one line), and grows as follows; attributes are always written in the order
// given here, and every value is text:
//
//   GetData            LogicalComponentName, CompressResult, [Test "True"/"False"],
//                      [FiltroHorizontal integer]
//     Filter
//       Conditions
//         Condition    Field, RelationalOperator, Value, LogicalOperator,
//                      ConditionName, Inclusion, aplicaTodos   (in the order added)
//       PK_KEY         Value (integer)                         (addFilterByPKKEY)
//       FinderName     Value                                   (addFilterByFinderName)
//     PagesInformation MoveTo, PageSize                        (after Filter)
//       PageInfo       FieldName, FieldValue, FieldType, IsIdField, IsMaxMin,
//                      Ascending, TableName
//
// Value escaping. "RelationalOperator" and "Value" of a condition, and text
// values of paging, are stored escaped: "&" as "&amp;", ">" as "&gt;", "<" as
// "&lt;" and the double quote as "&quote;" (sic: not the XML entity). The
// application server undoes exactly this, so it must never change. Writing
// the document escapes the attribute values once more, as XML does, so ">="
// reads "&amp;gt;=" in the text sent.
//
// Quoting. Condition values are formatted as SQL-like scalars: texts and
// date-times in single quotes (inner quotes not doubled), numbers with a full
// stop as decimal point, date-times as "dd/mm/yyyy hh:nn:ss" with the locale's
// separators (FormatSettings()).
//
// Texts are UTF-8; GetXml and SetXML convert as UXMLManager2.h says.
// Building never validates field names, operators or values. Not
// synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/UXMLManager2.h"
#include "platform/datetime.h"
#include "platform/variant/variant.h"

namespace kv {

// The escaping of values described above, and its reverse.
std::string EscapeXMLValue(std::string_view text);
std::string UnescapeXMLValue(std::string_view text);

class TXMLGetData {
 public:
  // A new request (the template).
  TXMLGetData();
  virtual ~TXMLGetData();
  TXMLGetData(const TXMLGetData&) = delete;
  TXMLGetData& operator=(const TXMLGetData&) = delete;

  // The request as text (TXMLManager2::GetXml), and a request read from text
  // (TXMLManager2::SetXML: EParserError when it does not parse, the request
  // held before then unchanged).
  std::string XML() const;
  void SetXML(std::string_view text);

  std::string LogicalComponentName() const;
  void SetLogicalComponentName(std::string_view value);
  // The "CompressResult" attribute.
  std::string Compress() const;
  void SetCompress(std::string_view value);
  // Written "True" or "False"; false when the attribute is absent or does not
  // convert (StrToBool).
  bool Test() const;
  void SetTest(bool value);
  // 0 when the attribute is absent or not an integer.
  int32_t FiltroHorizontal() const;
  void SetFiltroHorizontal(int32_t value);

  // What the filter holds:
  // - with at least one condition, a two-dimensional variant array [row 0..n-1,
  //   column 0..6], a row per condition in document order: 0 Field, 1 Value
  //   (unquoted, unescaped), 2 RelationalOperator (unescaped), 3
  //   LogicalOperator, 4 ConditionName as an integer, 5 Inclusion, 6
  //   aplicaTodos. A value in quotes loses them (for "IN", a leading and a
  //   trailing quote each when present); a value without quotes is a number
  //   and gets the locale's decimal separator back;
  // - else the first non-empty PK_KEY as an integer;
  // - else the first non-empty FinderName as text;
  // - else Empty.
  // Raises EConvertError when a ConditionName or the PK_KEY is not an integer.
  Variant FilterInfo() const;

  void setGetDataInfo(std::string_view LogicalComponentName, std::string_view Compress);

  // Appends a condition to Filter/Conditions (Conditions is made, first in
  // Filter, when a request read from text lacks it; nothing happens without
  // Filter). The value is formatted as a scalar, unless the logical operator
  // is "IN" (any letter case): then its text is stored as it is. An empty
  // logical operator is stored as "AND".
  void addFilter(const Variant& FieldName, const Variant& Value, const Variant& RelacionalOperator,
                 const Variant& LogicalOperator, int32_t GrupoCondicion,
                 std::string_view Inclusion, std::string_view aplicaTodos);

  // One condition "IN" ("NOT IN" with UsarNotIn) whose value is the list
  // "(a,b,c)", items formatted as scalars; "aplicaTodos" is "N". Nothing for
  // an empty list. The list, a text, is stored in quotes: '(1,2,3)'.
  void addFilterINAsString(std::string_view FieldName, const std::vector<std::string>& Value,
                           const Variant& LogicalOperator, int32_t GrupoCondicion,
                           std::string_view Inclusion, bool UsarNotIn = false);
  void addFilterINAsInteger(std::string_view FieldName, const std::vector<int32_t>& Value,
                            const Variant& LogicalOperator, int32_t GrupoCondicion,
                            std::string_view Inclusion, bool UsarNotIn = false);
  void addFilterINAsExtended(std::string_view FieldName, const std::vector<double>& Value,
                             const Variant& LogicalOperator, int32_t GrupoCondicion,
                             std::string_view Inclusion, bool UsarNotIn = false);
  void addFilterINAsDateTime(std::string_view FieldName, const std::vector<TDateTime>& Value,
                             const Variant& LogicalOperator, int32_t GrupoCondicion,
                             std::string_view Inclusion, bool UsarNotIn = false);

  // Two conditions: FieldName >= Value1 joined by "And", then
  // FieldName <= value2 joined by LogicalOperator; "aplicaTodos" "N".
  void addFilterBetweenAsString(std::string_view FieldName, std::string_view Value1,
                                std::string_view value2, const Variant& LogicalOperator,
                                int32_t GrupoCondicion, std::string_view Inclusion);

  // A condition on the field "@SQL" whose value is the sentence (quoted),
  // with no relational operator. The application server runs the sentence.
  void addFilterSQLSentence(std::string_view strSQL, int32_t NumeroGrupo,
                            const Variant& LogicalOperator, std::string_view Inclusion,
                            std::string_view aplicaTodos);

  // Append a PK_KEY or FinderName element to Filter (nothing without Filter).
  void addFilterByPKKEY(int32_t Value);
  void addFilterByFinderName(std::string_view Value);

 protected:
  // The document element; a null node (on which every read gives "" and
  // every write does nothing) only for a manager without a document.
  pugi::xml_node Root() const;

 private:
  std::unique_ptr<TXMLManager2> FXMLManager;  // never null
};

class TXMLGetDataPage : public TXMLGetData {
 public:
  // Reading or writing MoveTo or PageSize makes PagesInformation (after
  // Filter) when the request has none. An absent or empty attribute reads 0;
  // any other text that is not an integer raises EConvertError.
  int32_t MoveTo();
  void SetMoveTo(int32_t value);
  int32_t PageSize();
  void SetPageSize(int32_t value);

  // Appends a PageInfo per row of `info`, a two-dimensional variant array
  // [column 0..5, row 0..n]: 0 field name, 1 value, 2 is-id-field,
  // 3 is-max-min, 4 ascending, 5 table name. The value is stored by its type:
  // a date-time as 'dd/mm/yyyy hh:nn:ss'; single, double, currency, decimal,
  // 64-bit integers and BCD as their plain text (locale decimal separator);
  // anything else as its escaped text in quotes. "FieldType" is the variant
  // type code, or "_TBCD_" for BCD. Empty `info` adds nothing.
  void addPagerInfo(const Variant& info);
  // Removes every child of PagesInformation.
  void ClearPageInfo();
  // The paging rows back as a variant array [column 0..5, row 0..n-1]: the
  // value converted to its "FieldType" (0 Empty, 1 Null, a date-time as its
  // text), columns 2 to 4 as Booleans. Empty when there is no PageInfo.
  // Raises EConvertError or a variant error for a row that does not convert.
  Variant GetPagerInfo() const;

 private:
  pugi::xml_node PagesInformation();
};

}  // namespace kv
