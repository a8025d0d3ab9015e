#include "data/UXMLInterfaceParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/format.h"
#include "platform/sysutils.h"

namespace kv {
namespace {

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

TFormatSettings DecimalComma() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  return s;
}

Variant Cell(const Variant& array, int32_t a, int32_t b) { return VarArrayGet(array, {a, b}); }

TEST(TXMLGetData, NewRequestIsTheTemplateWithoutItsDocumentType) {
  TXMLGetData r;
  EXPECT_EQ(r.XML(), std::string(kHeader) +
                         "<GetData LogicalComponentName=\"\" CompressResult=\"\"><Filter>"
                         "<Conditions></Conditions></Filter></GetData>");
  EXPECT_TRUE(VarIsEmpty(r.FilterInfo()));
  EXPECT_FALSE(r.Test());
  EXPECT_EQ(r.FiltroHorizontal(), 0);
}

// Every kind of condition, written in a locale with a decimal comma.
TEST(TXMLGetData, BuiltRequestIsWrittenExactly) {
  ScopedFormatSettings locale(DecimalComma());
  TXMLGetData r;
  r.setGetDataInfo("LIQUIDACION", "N");
  r.SetTest(true);
  r.SetFiltroHorizontal(2);
  r.addFilter("CODE", 12.5, ">", Variant(), 1, "S", "S");
  r.addFilter("NOMBRE", "O'Neil", "=", "Or", 2, "", "");
  r.addFilterINAsInteger("ID", {1, 2, 3}, "AND", 3, "S");
  r.addFilterINAsInteger("ID", {4}, "AND", 3, "S", true);
  r.addFilterINAsInteger("ID", {}, "AND", 3, "S");
  r.addFilterINAsString("TIPO", {}, "AND", 3, "S");
  r.addFilterBetweenAsString("PERIODO", "201301", "201312", "Or", 4, "S");
  r.addFilterSQLSentence("NOMBRE <> \"x\" & 1", 5, "", "S", "S");
  r.addFilterByPKKEY(15);
  r.addFilterByFinderName("PorNombre");

  EXPECT_EQ(
      r.XML(),
      std::string(kHeader) +
          "<GetData LogicalComponentName=\"LIQUIDACION\" CompressResult=\"N\" Test=\"True\" "
          "FiltroHorizontal=\"2\"><Filter><Conditions>"
          "<Condition Field=\"CODE\" RelationalOperator=\"&amp;gt;\" Value=\"12.5\" "
          "LogicalOperator=\"AND\" ConditionName=\"1\" Inclusion=\"S\" aplicaTodos=\"S\">"
          "</Condition>"
          "<Condition Field=\"NOMBRE\" RelationalOperator=\"=\" Value=\"'O'Neil'\" "
          "LogicalOperator=\"Or\" ConditionName=\"2\" Inclusion=\"\" aplicaTodos=\"\"></Condition>"
          "<Condition Field=\"ID\" RelationalOperator=\"IN\" Value=\"'(1,2,3)'\" "
          "LogicalOperator=\"AND\" ConditionName=\"3\" Inclusion=\"S\" aplicaTodos=\"N\">"
          "</Condition>"
          "<Condition Field=\"ID\" RelationalOperator=\"NOT IN\" Value=\"'(4)'\" "
          "LogicalOperator=\"AND\" ConditionName=\"3\" Inclusion=\"S\" aplicaTodos=\"N\">"
          "</Condition>"
          "<Condition Field=\"PERIODO\" RelationalOperator=\"&amp;gt;=\" Value=\"'201301'\" "
          "LogicalOperator=\"And\" ConditionName=\"4\" Inclusion=\"S\" aplicaTodos=\"N\">"
          "</Condition>"
          "<Condition Field=\"PERIODO\" RelationalOperator=\"&amp;lt;=\" Value=\"'201312'\" "
          "LogicalOperator=\"Or\" ConditionName=\"4\" Inclusion=\"S\" aplicaTodos=\"N\">"
          "</Condition>"
          "<Condition Field=\"@SQL\" RelationalOperator=\"\" "
          "Value=\"'NOMBRE &amp;lt;&amp;gt; &amp;quote;x&amp;quote; &amp;amp; 1'\" "
          "LogicalOperator=\"AND\" ConditionName=\"5\" Inclusion=\"S\" aplicaTodos=\"S\">"
          "</Condition>"
          "</Conditions><PK_KEY Value=\"15\"></PK_KEY><FinderName Value=\"PorNombre\">"
          "</FinderName></Filter></GetData>");

  // Read back, through the text, with the locale's decimal comma.
  TXMLGetData back;
  back.SetXML(r.XML());
  EXPECT_EQ(back.LogicalComponentName(), "LIQUIDACION");
  EXPECT_EQ(back.Compress(), "N");
  EXPECT_TRUE(back.Test());
  EXPECT_EQ(back.FiltroHorizontal(), 2);
  const Variant info = back.FilterInfo();
  ASSERT_EQ(VarArrayDimCount(info), 2);
  ASSERT_EQ(VarArrayHighBound(info, 1), 6);
  ASSERT_EQ(VarArrayHighBound(info, 2), 6);
  const struct {
    const char* Field;
    const char* Value;
    const char* Relational;
    const char* Logical;
    int Group;
    const char* Inclusion;
    const char* AplicaTodos;
  } rows[] = {
      {"CODE", "12,5", ">", "AND", 1, "S", "S"},
      {"NOMBRE", "O'Neil", "=", "Or", 2, "", ""},
      {"ID", "(1,2,3)", "IN", "AND", 3, "S", "N"},
      {"ID", "(4)", "NOT IN", "AND", 3, "S", "N"},
      {"PERIODO", "201301", ">=", "And", 4, "S", "N"},
      {"PERIODO", "201312", "<=", "Or", 4, "S", "N"},
      {"@SQL", "NOMBRE <> \"x\" & 1", "", "AND", 5, "S", "S"},
  };
  for (int row = 0; row < 7; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(VarToStr(Cell(info, row, 0)), rows[row].Field);
    EXPECT_EQ(VarToStr(Cell(info, row, 1)), rows[row].Value);
    EXPECT_EQ(VarToStr(Cell(info, row, 2)), rows[row].Relational);
    EXPECT_EQ(VarToStr(Cell(info, row, 3)), rows[row].Logical);
    EXPECT_EQ(Cell(info, row, 4).VarType(), varInteger);
    EXPECT_EQ(Cell(info, row, 4).AsInteger(), rows[row].Group);
    EXPECT_EQ(VarToStr(Cell(info, row, 5)), rows[row].Inclusion);
    EXPECT_EQ(VarToStr(Cell(info, row, 6)), rows[row].AplicaTodos);
  }
}

TEST(TXMLGetData, EscapingRoundTrips) {
  const struct {
    const char* Text;
    const char* Escaped;
  } cases[] = {
      {"a >= b", "a &gt;= b"},
      {"<\"&\">", "&lt;&quote;&amp;&quote;&gt;"},
      // Entities written literally come back literally.
      {"&gt;", "&amp;gt;"},
      {"&quote;&amp;", "&amp;quote;&amp;amp;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EscapeXMLValue(c.Text), c.Escaped);
    EXPECT_EQ(UnescapeXMLValue(c.Escaped), c.Text);
  }
}

// The "Value" stored for one value, in a locale with a decimal comma and
// other date and time separators.
TEST(TXMLGetData, ScalarValuesAreFormattedByType) {
  TFormatSettings settings = DecimalComma();
  settings.DateSeparator = '-';
  settings.TimeSeparator = '.';
  ScopedFormatSettings locale(settings);
  const TDateTime when = EncodeDate(2024, 3, 15) + EncodeTime(10, 5, 9, 0);
  TDecimal decimal;
  ASSERT_TRUE(TDecimal::TryParse("-1234,50", decimal));
  // Stored: "Value" in the document; Read: what FilterInfo gives back.
  const struct {
    Variant Value;
    const char* Stored;
    const char* Read;
  } cases[] = {
      {Variant::Null(), "", ""},
      {Variant(), "''", ""},
      {Variant(7), "7", "7"},
      {Variant(int64_t{-9000000000}), "-9000000000", "-9000000000"},
      {Variant(0.25), "0.25", "0,25"},
      {Variant::Currency(15000), "1.5", "1,5"},
      {Variant(decimal), "-1234.50", "-1234,50"},
      {Variant::Date(when), "'15-03-2024 10.05.09'", "15-03-2024 10.05.09"},
      {Variant(true), "'True'", "True"},
      {Variant("a,b"), "'a,b'", "a,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    TXMLGetData r;
    r.addFilter("F", c.Value, "=", "", 0, "", "");
    EXPECT_NE(r.XML().find(std::string("Value=\"") + c.Stored + "\""), std::string::npos)
        << r.XML();
    EXPECT_EQ(VarToStr(Cell(r.FilterInfo(), 0, 1)), c.Read);
  }
}

TEST(TXMLGetData, ListsFormatTheirItemsByType) {
  ScopedFormatSettings locale(DecimalComma());
  TXMLGetData r;
  r.addFilterINAsString("A", {"x", "O'Neil"}, "", 1, "");
  r.addFilterINAsExtended("B", {1.5, -2}, "", 1, "");
  r.addFilterINAsDateTime("C", {EncodeDate(2013, 6, 30), EncodeDate(2013, 12, 31)}, "", 1, "");
  // A logical operator "IN" (any case) stores the value as given.
  r.addFilter("D", "(1,2)", "IN", "in", 1, "", "");
  const Variant info = r.FilterInfo();
  EXPECT_EQ(VarToStr(Cell(info, 0, 1)), "('x','O'Neil')");
  EXPECT_EQ(VarToStr(Cell(info, 1, 1)), "(1.5,-2)");
  EXPECT_EQ(VarToStr(Cell(info, 2, 1)), "('30/06/2013 00:00:00','31/12/2013 00:00:00')");
  EXPECT_EQ(VarToStr(Cell(info, 3, 1)), "(1,2)");
  EXPECT_NE(r.XML().find("Value=\"'(1.5,-2)'\""), std::string::npos) << r.XML();
  EXPECT_NE(r.XML().find("Field=\"D\" RelationalOperator=\"IN\" Value=\"(1,2)\" "
                         "LogicalOperator=\"in\""),
            std::string::npos)
      << r.XML();
}

TEST(TXMLGetData, FilterInfoWithoutConditions) {
  TXMLGetData r;
  r.addFilterByPKKEY(15);
  r.addFilterByPKKEY(16);
  r.addFilterByFinderName("PorCodigo");
  EXPECT_EQ(r.FilterInfo().VarType(), varInteger);
  EXPECT_EQ(r.FilterInfo().AsInteger(), 15);

  TXMLGetData finder;
  finder.addFilterByFinderName("PorCodigo");
  EXPECT_EQ(VarToStr(finder.FilterInfo()), "PorCodigo");

  // Empty values count as absent; a key that is not a number raises.
  finder.SetXML("<GetData><Filter><Conditions/><PK_KEY Value=\"\"/><FinderName Value=\"\"/>"
                "</Filter></GetData>");
  EXPECT_TRUE(VarIsEmpty(finder.FilterInfo()));
  finder.SetXML("<GetData><Filter><PK_KEY Value=\"x\"/></Filter></GetData>");
  EXPECT_THROW(finder.FilterInfo(), EConvertError);
  finder.SetXML("<GetData><Filter><Conditions><Condition ConditionName=\"uno\"/></Conditions>"
                "</Filter></GetData>");
  EXPECT_THROW(finder.FilterInfo(), EConvertError);
}

TEST(TXMLGetData, ReadsRequestsFromText) {
  TXMLGetData r;
  // The declaration's encoding is not applied again: the text is characters.
  r.SetXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE GetData []>\n"
           "<GetData LogicalComponentName=\"Año\" Test=\"1\" FiltroHorizontal=\"x\">\n"
           "  <Filter/>\n</GetData>");
  EXPECT_EQ(r.LogicalComponentName(), "Año");
  EXPECT_TRUE(r.Test());
  EXPECT_EQ(r.FiltroHorizontal(), 0);
  EXPECT_EQ(r.Compress(), "");
  // A Filter without Conditions gets them, ahead of the rest.
  r.addFilterByPKKEY(1);
  r.addFilter("F", 1, "=", "", 0, "", "");
  EXPECT_EQ(r.XML(), std::string(kHeader) +
                         "<GetData LogicalComponentName=\"Año\" Test=\"1\" FiltroHorizontal=\"x\">"
                         "<Filter><Conditions><Condition Field=\"F\" RelationalOperator=\"=\" "
                         "Value=\"1\" LogicalOperator=\"AND\" ConditionName=\"0\" Inclusion=\"\" "
                         "aplicaTodos=\"\"></Condition></Conditions><PK_KEY Value=\"1\"></PK_KEY>"
                         "</Filter></GetData>");

  // Without Filter there is nowhere to add to.
  r.SetXML("<GetData Test=\"si\"/>");
  EXPECT_FALSE(r.Test());
  r.addFilter("F", 1, "=", "", 0, "", "");
  r.addFilterByPKKEY(1);
  r.addFilterByFinderName("X");
  EXPECT_EQ(r.XML(), std::string(kHeader) + "<GetData Test=\"si\"></GetData>");
}

TEST(TXMLGetData, TextThatDoesNotParseLeavesTheRequest) {
  TXMLGetData r;
  r.SetLogicalComponentName("CONCEPTO");
  const std::string before = r.XML();
  for (const char* bad : {"", "<GetData", "<GetData></Other>", "texto", "<?xml version=\"1.0\"?>"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(r.SetXML(bad), EParserError);
    EXPECT_EQ(r.XML(), before);
  }
}

TEST(TXMLGetData, CharactersBeyondLatin1AreWrittenAsReferences) {
  TXMLGetData r;
  r.SetLogicalComponentName("Liquidación € “SAC”");
  r.addFilter("DESCRIPCION", "€ 5", "=", "", 0, "", "");
  const std::string xml = r.XML();
  EXPECT_NE(xml.find("LogicalComponentName=\"Liquidación &#8364; &#8220;SAC&#8221;\""),
            std::string::npos)
      << xml;
  TXMLGetData back;
  back.SetXML(xml);
  EXPECT_EQ(back.LogicalComponentName(), "Liquidación € “SAC”");
  EXPECT_EQ(VarToStr(Cell(back.FilterInfo(), 0, 1)), "€ 5");
  EXPECT_EQ(back.XML(), xml);
}

TEST(TXMLGetDataPage, MoveToAndPageSizeLiveOnPagesInformation) {
  TXMLGetDataPage p;
  p.SetMoveTo(3);
  p.SetPageSize(50);
  EXPECT_EQ(p.MoveTo(), 3);
  EXPECT_EQ(p.PageSize(), 50);
  EXPECT_EQ(p.XML(), std::string(kHeader) +
                         "<GetData LogicalComponentName=\"\" CompressResult=\"\"><Filter>"
                         "<Conditions></Conditions></Filter>"
                         "<PagesInformation MoveTo=\"3\" PageSize=\"50\"></PagesInformation>"
                         "</GetData>");

  // Made right after Filter; absent or empty reads 0, other text raises.
  p.SetXML("<GetData><Filter/><Otro/><PagesInformation PageSize=\"\"/></GetData>");
  EXPECT_EQ(p.PageSize(), 0);
  p.SetXML("<GetData><Filter/><Otro/></GetData>");
  EXPECT_EQ(p.MoveTo(), 0);
  EXPECT_EQ(p.XML(), std::string(kHeader) +
                         "<GetData><Filter></Filter><PagesInformation></PagesInformation>"
                         "<Otro></Otro></GetData>");
  p.SetXML("<GetData><PagesInformation MoveTo=\"tres\"/></GetData>");
  EXPECT_THROW(p.MoveTo(), EConvertError);
}

Variant PagerRows() {
  Variant info = VarArrayCreate({{0, 5}, {0, 5}}, varVariant);
  const Variant rows[6][6] = {
      {"FECHA", Variant::Date(EncodeDate(2024, 3, 15) + EncodeTime(10, 5, 0, 0)), 1, 0, 1,
       "DATO_FIJO"},
      {"IMPORTE", 1234.5, 0, 1, 0, "LIQ"},
      {"NOMBRE", "Ana \"la\" <B>", 0, 0, 1, "EMP"},
      {"ID", 42, true, false, true, "EMP"},
      {"SALDO", Variant(StrToBcd("10.25")), 0, 0, 0, "CTA"},
      {"BAJA", Variant::Null(), 0, 0, 0, ""},
  };
  for (int32_t row = 0; row < 6; ++row)
    for (int32_t col = 0; col < 6; ++col) VarArrayPut(info, rows[row][col], {col, row});
  return info;
}

TEST(TXMLGetDataPage, PagerInfoIsWrittenAndReadBackByType) {
  TXMLGetDataPage p;
  p.addPagerInfo(Variant());
  EXPECT_TRUE(VarIsEmpty(p.GetPagerInfo()));
  p.addPagerInfo(PagerRows());
  EXPECT_EQ(
      p.XML(),
      std::string(kHeader) +
          "<GetData LogicalComponentName=\"\" CompressResult=\"\"><Filter><Conditions>"
          "</Conditions></Filter><PagesInformation>"
          "<PageInfo FieldName=\"FECHA\" FieldValue=\"'15/03/2024 10:05:00'\" FieldType=\"7\" "
          "IsIdField=\"1\" IsMaxMin=\"0\" Ascending=\"1\" TableName=\"DATO_FIJO\"></PageInfo>"
          "<PageInfo FieldName=\"IMPORTE\" FieldValue=\"1234.5\" FieldType=\"5\" IsIdField=\"0\" "
          "IsMaxMin=\"1\" Ascending=\"0\" TableName=\"LIQ\"></PageInfo>"
          "<PageInfo FieldName=\"NOMBRE\" "
          "FieldValue=\"'Ana &amp;quote;la&amp;quote; &amp;lt;B&amp;gt;'\" FieldType=\"8\" "
          "IsIdField=\"0\" IsMaxMin=\"0\" Ascending=\"1\" TableName=\"EMP\"></PageInfo>"
          "<PageInfo FieldName=\"ID\" FieldValue=\"'42'\" FieldType=\"3\" IsIdField=\"True\" "
          "IsMaxMin=\"False\" Ascending=\"True\" TableName=\"EMP\"></PageInfo>"
          "<PageInfo FieldName=\"SALDO\" FieldValue=\"10.25\" FieldType=\"_TBCD_\" "
          "IsIdField=\"0\" IsMaxMin=\"0\" Ascending=\"0\" TableName=\"CTA\"></PageInfo>"
          "<PageInfo FieldName=\"BAJA\" FieldValue=\"''\" FieldType=\"1\" IsIdField=\"0\" "
          "IsMaxMin=\"0\" Ascending=\"0\" TableName=\"\"></PageInfo>"
          "</PagesInformation></GetData>");

  TXMLGetDataPage back;
  back.SetXML(p.XML());
  const Variant info = back.GetPagerInfo();
  ASSERT_EQ(VarArrayHighBound(info, 1), 5);
  ASSERT_EQ(VarArrayHighBound(info, 2), 5);
  // A date-time comes back as its text.
  EXPECT_EQ(Cell(info, 1, 0).VarType(), varOleStr);
  EXPECT_EQ(VarToStr(Cell(info, 1, 0)), "15/03/2024 10:05:00");
  EXPECT_EQ(Cell(info, 1, 1).VarType(), varDouble);
  EXPECT_EQ(Cell(info, 1, 1).AsDouble(), 1234.5);
  EXPECT_EQ(VarToStr(Cell(info, 1, 2)), "Ana \"la\" <B>");
  EXPECT_EQ(Cell(info, 1, 3).VarType(), varInteger);
  EXPECT_EQ(Cell(info, 1, 3).AsInteger(), 42);
  EXPECT_EQ(Cell(info, 1, 4).VarType(), varFMTBcd);
  EXPECT_EQ(VarToStr(Cell(info, 1, 4)), "10.25");
  EXPECT_TRUE(VarIsNull(Cell(info, 1, 5)));
  const bool flags[6][3] = {{true, false, true}, {false, true, false}, {false, false, true},
                            {true, false, true}, {false, false, false}, {false, false, false}};
  for (int32_t row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(VarToStr(Cell(info, 0, row)), VarToStr(VarArrayGet(PagerRows(), {0, row})));
    for (int32_t col = 2; col <= 4; ++col) {
      EXPECT_EQ(Cell(info, col, row).VarType(), varBoolean);
      EXPECT_EQ(Cell(info, col, row).AsBoolean(), flags[row][col - 2]) << col;
    }
    EXPECT_EQ(VarToStr(Cell(info, 5, row)), VarToStr(VarArrayGet(PagerRows(), {5, row})));
  }

  back.ClearPageInfo();
  EXPECT_TRUE(VarIsEmpty(back.GetPagerInfo()));
  EXPECT_NE(back.XML().find("<PagesInformation></PagesInformation>"), std::string::npos);
}

TEST(TXMLGetDataPage, PagerInfoThatDoesNotConvertAddsNothing) {
  TXMLGetDataPage p;
  const std::string before = p.XML();
  Variant info = PagerRows();
  VarArrayPut(info, VarArrayOf({1, 2}), {5, 5});  // an array has no text
  EXPECT_THROW(p.addPagerInfo(info), EVariantError);
  EXPECT_THROW(p.addPagerInfo(VarArrayOf({"A", 1})), EVariantError);  // one dimension
  EXPECT_EQ(p.XML(), before);
}

}  // namespace
}  // namespace kv
