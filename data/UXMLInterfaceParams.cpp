#include "data/UXMLInterfaceParams.h"

#include <array>

#include "platform/sysutils.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr std::string_view kTemplate =
    "<?xml version=\"1.0\"?><!DOCTYPE GetData []><GetData LogicalComponentName=\"\" "
    "CompressResult=\"\"><Filter><Conditions></Conditions></Filter></GetData>";

// "/" and ":" stand for the locale's date and time separators.
constexpr std::string_view kDateTimeFormat = "dd/mm/yyyy hh:nn:ss";

std::string Attr(const pugi::xml_node& node, const char* name) {
  return node.attribute(name).value();
}

// Sets an attribute, appending it after the others when the element lacks it.
void SetAttr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(std::string(value).c_str());
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string QuotedDateTime(TDateTime value) {
  return Quoted(FormatDateTime(kDateTimeFormat, value));
}

// Removes the quotes around a text that has one at each end.
std::string Unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

// A condition's stored value as the caller gave it: without the quotes of a
// text (for "IN", a leading and a trailing quote each when present), a number
// with the locale's decimal separator back, and unescaped.
std::string ReadConditionValue(std::string value, std::string_view relational) {
  if (relational == "IN") {
    if (!value.empty() && value.front() == '\'') value.erase(0, 1);
    if (!value.empty() && value.back() == '\'') value.pop_back();
  } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = Unquoted(value);
  } else {
    value = StringReplace(value, ".", std::string(1, FormatSettings().DecimalSeparator));
  }
  return UnescapeXMLValue(value);
}

// Integers, floats, currencies and the exact decimals: numbers the server
// reads with a full stop.
bool IsNumberType(TVarType type) {
  switch (type) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDecimal: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64: case varFMTBcd:
      return true;
    default:
      return false;
  }
}

// The value of a condition as the server reads it: Null as nothing, numbers
// with a full stop, date-times and everything else in quotes.
std::string FormatScalar(const Variant& value) {
  const Variant v = value.Deref();
  const TVarType type = v.VarType();
  if (type == varNull) return "";
  if (IsNumberType(type)) return StringReplace(VarToStr(v), ",", ".");
  if (type == varDate) return QuotedDateTime(v.AsDateTime());
  return Quoted(VarToStr(v));
}

// The paging value as stored: the floating and exact types plain, in the
// locale's form; the other types quoted and escaped.
std::string FormatPageValue(const Variant& v) {
  switch (v.VarType()) {
    case varDate:
      return QuotedDateTime(v.AsDateTime());
    case varSingle: case varDouble: case varCurrency: case varDecimal: case varInt64:
    case varUInt64: case varFMTBcd:
      return VarToStr(v);
    default:
      return Quoted(EscapeXMLValue(VarToStr(v)));
  }
}

// A stored paging value back as a value of the type "FieldType" names.
Variant ParsePageValue(const std::string& text, const std::string& fieldType) {
  if (fieldType == "_TBCD_") return Variant(UnescapeXMLValue(Unquoted(text))).AsType(varFMTBcd);
  const int32_t type = StrToInt(fieldType);
  if (type == varEmpty) return Variant();
  if (type == varNull) return Variant::Null();
  if (type == varDate) return Variant(Unquoted(text));
  if (type < 0 || type > varTypeMask) throw EVariantBadVarTypeError("Invalid variant type");
  return Variant(UnescapeXMLValue(Unquoted(text))).AsType(static_cast<TVarType>(type));
}

// Integer attribute of paging: empty reads 0, other non-numbers raise.
int32_t IntAttr(const pugi::xml_node& node, const char* name) {
  const std::string text = Attr(node, name);
  return text.empty() ? 0 : StrToInt(text);
}

template <class T, class F>
std::string JoinList(const std::vector<T>& items, F format) {
  std::string list = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += ",";
    list += format(items[i]);
  }
  return list + ")";
}

}  // namespace

std::string EscapeXMLValue(std::string_view text) {
  std::string s = StringReplace(text, "&", "&amp;");
  s = StringReplace(s, ">", "&gt;");
  s = StringReplace(s, "<", "&lt;");
  return StringReplace(s, "\"", "&quote;");
}

std::string UnescapeXMLValue(std::string_view text) {
  std::string s = StringReplace(text, "&gt;", ">");
  s = StringReplace(s, "&lt;", "<");
  s = StringReplace(s, "&quote;", "\"");
  return StringReplace(s, "&amp;", "&");
}

// ---- TXMLGetData -------------------------------------------------------------

TXMLGetData::TXMLGetData() : FXMLManager(std::make_unique<TXMLManager2>()) {
  FXMLManager->SetXML(kTemplate);
}

TXMLGetData::~TXMLGetData() = default;

pugi::xml_node TXMLGetData::Root() const { return FXMLManager->Doc().document_element(); }

std::string TXMLGetData::XML() const { return FXMLManager->GetXml(); }

void TXMLGetData::SetXML(std::string_view text) { FXMLManager->SetXML(text); }

std::string TXMLGetData::LogicalComponentName() const {
  return Attr(Root(), "LogicalComponentName");
}

void TXMLGetData::SetLogicalComponentName(std::string_view value) {
  SetAttr(Root(), "LogicalComponentName", value);
}

std::string TXMLGetData::Compress() const { return Attr(Root(), "CompressResult"); }

void TXMLGetData::SetCompress(std::string_view value) { SetAttr(Root(), "CompressResult", value); }

bool TXMLGetData::Test() const { return StrToBoolDef(Attr(Root(), "Test"), false); }

void TXMLGetData::SetTest(bool value) { SetAttr(Root(), "Test", BoolToStr(value, true)); }

int32_t TXMLGetData::FiltroHorizontal() const {
  return StrToIntDef(Attr(Root(), "FiltroHorizontal"), 0);
}

void TXMLGetData::SetFiltroHorizontal(int32_t value) {
  SetAttr(Root(), "FiltroHorizontal", IntToStr(value));
}

void TXMLGetData::setGetDataInfo(std::string_view LogicalComponentName,
                                 std::string_view Compress) {
  SetLogicalComponentName(LogicalComponentName);
  SetCompress(Compress);
}

Variant TXMLGetData::FilterInfo() const {
  const pugi::xml_node filter = Root().child("Filter");
  const pugi::xml_node conditions = filter.child("Conditions");

  std::vector<pugi::xml_node> rows;
  for (const pugi::xml_node& c : conditions.children("Condition")) rows.push_back(c);
  if (!rows.empty()) {
    Variant result = VarArrayCreate({{0, static_cast<int32_t>(rows.size()) - 1}, {0, 6}}, varVariant);
    for (int32_t row = 0; row < static_cast<int32_t>(rows.size()); ++row) {
      const pugi::xml_node& c = rows[row];
      const std::string relational = UnescapeXMLValue(Attr(c, "RelationalOperator"));
      VarArrayPut(result, Attr(c, "Field"), {row, 0});
      VarArrayPut(result, ReadConditionValue(Attr(c, "Value"), relational), {row, 1});
      VarArrayPut(result, relational, {row, 2});
      VarArrayPut(result, Attr(c, "LogicalOperator"), {row, 3});
      VarArrayPut(result, StrToInt(Attr(c, "ConditionName")), {row, 4});
      VarArrayPut(result, Attr(c, "Inclusion"), {row, 5});
      VarArrayPut(result, Attr(c, "aplicaTodos"), {row, 6});
    }
    return result;
  }
  if (const std::string pk = Attr(filter.child("PK_KEY"), "Value"); !pk.empty())
    return Variant(StrToInt(pk));
  if (const std::string finder = Attr(filter.child("FinderName"), "Value"); !finder.empty())
    return Variant(finder);
  return Variant();
}

void TXMLGetData::addFilter(const Variant& FieldName, const Variant& Value,
                            const Variant& RelacionalOperator, const Variant& LogicalOperator,
                            int32_t GrupoCondicion, std::string_view Inclusion,
                            std::string_view aplicaTodos) {
  pugi::xml_node filter = Root().child("Filter");
  if (!filter) return;

  // Everything is converted before the document changes, so that a value
  // that does not convert leaves no half-made condition behind.
  const std::string logical = VarToStr(LogicalOperator);
  const std::string value =
      UpperCase(logical) == "IN" ? VarToStr(Value) : FormatScalar(Value);
  const std::array<std::pair<const char*, std::string>, 7> attrs{{
      {"Field", VarToStr(FieldName)},
      {"RelationalOperator", EscapeXMLValue(VarToStr(RelacionalOperator))},
      {"Value", EscapeXMLValue(value)},
      {"LogicalOperator", logical.empty() ? "AND" : logical},
      {"ConditionName", IntToStr(GrupoCondicion)},
      {"Inclusion", std::string(Inclusion)},
      {"aplicaTodos", std::string(aplicaTodos)},
  }};

  pugi::xml_node conditions = filter.child("Conditions");
  if (!conditions) conditions = filter.prepend_child("Conditions");
  pugi::xml_node condition = conditions.append_child("Condition");
  for (const auto& [name, text] : attrs) condition.append_attribute(name).set_value(text.c_str());
}

void TXMLGetData::addFilterINAsString(std::string_view FieldName,
                                      const std::vector<std::string>& Value,
                                      const Variant& LogicalOperator, int32_t GrupoCondicion,
                                      std::string_view Inclusion, bool UsarNotIn) {
  if (Value.empty()) return;
  addFilter(FieldName, JoinList(Value, Quoted), UsarNotIn ? "NOT IN" : "IN", LogicalOperator,
            GrupoCondicion, Inclusion, "N");
}

void TXMLGetData::addFilterINAsInteger(std::string_view FieldName,
                                       const std::vector<int32_t>& Value,
                                       const Variant& LogicalOperator, int32_t GrupoCondicion,
                                       std::string_view Inclusion, bool UsarNotIn) {
  if (Value.empty()) return;
  addFilter(FieldName, JoinList(Value, [](int32_t v) { return IntToStr(v); }),
            UsarNotIn ? "NOT IN" : "IN", LogicalOperator, GrupoCondicion, Inclusion, "N");
}

void TXMLGetData::addFilterINAsExtended(std::string_view FieldName,
                                        const std::vector<double>& Value,
                                        const Variant& LogicalOperator, int32_t GrupoCondicion,
                                        std::string_view Inclusion, bool UsarNotIn) {
  if (Value.empty()) return;
  const auto format = [](double v) { return StringReplace(FloatToStr(v), ",", "."); };
  addFilter(FieldName, JoinList(Value, format), UsarNotIn ? "NOT IN" : "IN", LogicalOperator,
            GrupoCondicion, Inclusion, "N");
}

void TXMLGetData::addFilterINAsDateTime(std::string_view FieldName,
                                        const std::vector<TDateTime>& Value,
                                        const Variant& LogicalOperator, int32_t GrupoCondicion,
                                        std::string_view Inclusion, bool UsarNotIn) {
  if (Value.empty()) return;
  addFilter(FieldName, JoinList(Value, QuotedDateTime), UsarNotIn ? "NOT IN" : "IN",
            LogicalOperator, GrupoCondicion, Inclusion, "N");
}

void TXMLGetData::addFilterBetweenAsString(std::string_view FieldName, std::string_view Value1,
                                           std::string_view value2,
                                           const Variant& LogicalOperator,
                                           int32_t GrupoCondicion, std::string_view Inclusion) {
  addFilter(FieldName, Value1, ">=", "And", GrupoCondicion, Inclusion, "N");
  addFilter(FieldName, value2, "<=", LogicalOperator, GrupoCondicion, Inclusion, "N");
}

void TXMLGetData::addFilterSQLSentence(std::string_view strSQL, int32_t NumeroGrupo,
                                       const Variant& LogicalOperator,
                                       std::string_view Inclusion, std::string_view aplicaTodos) {
  addFilter("@SQL", strSQL, "", LogicalOperator, NumeroGrupo, Inclusion, aplicaTodos);
}

void TXMLGetData::addFilterByPKKEY(int32_t Value) {
  pugi::xml_node filter = Root().child("Filter");
  if (filter) SetAttr(filter.append_child("PK_KEY"), "Value", IntToStr(Value));
}

void TXMLGetData::addFilterByFinderName(std::string_view Value) {
  pugi::xml_node filter = Root().child("Filter");
  if (filter) SetAttr(filter.append_child("FinderName"), "Value", Value);
}

// ---- TXMLGetDataPage ---------------------------------------------------------

pugi::xml_node TXMLGetDataPage::PagesInformation() {
  pugi::xml_node root = Root();
  if (pugi::xml_node pages = root.child("PagesInformation")) return pages;
  if (const pugi::xml_node filter = root.child("Filter"))
    return root.insert_child_after("PagesInformation", filter);
  return root.append_child("PagesInformation");
}

int32_t TXMLGetDataPage::MoveTo() { return IntAttr(PagesInformation(), "MoveTo"); }

void TXMLGetDataPage::SetMoveTo(int32_t value) {
  SetAttr(PagesInformation(), "MoveTo", IntToStr(value));
}

int32_t TXMLGetDataPage::PageSize() { return IntAttr(PagesInformation(), "PageSize"); }

void TXMLGetDataPage::SetPageSize(int32_t value) {
  SetAttr(PagesInformation(), "PageSize", IntToStr(value));
}

void TXMLGetDataPage::addPagerInfo(const Variant& info) {
  if (VarIsEmpty(info)) return;

  // All rows are read and formatted first: a row that does not convert
  // leaves the request as it was.
  static constexpr const char* kNames[] = {"FieldName", "FieldValue", "FieldType", "IsIdField",
                                           "IsMaxMin",  "Ascending",  "TableName"};
  std::vector<std::array<std::string, 7>> rows;
  const int32_t high = VarArrayHighBound(info, 2);
  for (int32_t row = 0; row <= high; ++row) {
    const Variant value = VarArrayGet(info, {1, row}).Deref();
    const TVarType type = value.VarType();
    rows.push_back({VarToStr(VarArrayGet(info, {0, row})), FormatPageValue(value),
                    type == varFMTBcd ? "_TBCD_" : IntToStr(type),
                    VarToStr(VarArrayGet(info, {2, row})), VarToStr(VarArrayGet(info, {3, row})),
                    VarToStr(VarArrayGet(info, {4, row})), VarToStr(VarArrayGet(info, {5, row}))});
  }

  pugi::xml_node pages = PagesInformation();
  for (const auto& row : rows) {
    pugi::xml_node page = pages.append_child("PageInfo");
    for (size_t i = 0; i < row.size(); ++i) page.append_attribute(kNames[i]).set_value(row[i].c_str());
  }
}

void TXMLGetDataPage::ClearPageInfo() {
  pugi::xml_node pages = Root().child("PagesInformation");
  while (pugi::xml_node child = pages.first_child()) pages.remove_child(child);
}

Variant TXMLGetDataPage::GetPagerInfo() const {
  std::vector<pugi::xml_node> rows;
  for (const pugi::xml_node& p : Root().child("PagesInformation").children("PageInfo"))
    rows.push_back(p);
  if (rows.empty()) return Variant();

  Variant result = VarArrayCreate({{0, 5}, {0, static_cast<int32_t>(rows.size()) - 1}}, varVariant);
  for (int32_t row = 0; row < static_cast<int32_t>(rows.size()); ++row) {
    const pugi::xml_node& p = rows[row];
    VarArrayPut(result, Attr(p, "FieldName"), {0, row});
    VarArrayPut(result, ParsePageValue(Attr(p, "FieldValue"), Attr(p, "FieldType")), {1, row});
    VarArrayPut(result, StrToBoolDef(Attr(p, "IsIdField"), false), {2, row});
    VarArrayPut(result, StrToBoolDef(Attr(p, "IsMaxMin"), false), {3, row});
    VarArrayPut(result, StrToBoolDef(Attr(p, "Ascending"), false), {4, row});
    VarArrayPut(result, Attr(p, "TableName"), {5, row});
  }
  return result;
}

}  // namespace kv
