#include "platform/ado/recordset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ado/stream.h"
#include "platform/datetime.h"

#include "tests/support/test_support.h"

namespace kv {
namespace {

using RS = std::shared_ptr<TRecordset>;


// ID (integer), Name (wide varchar 10), Amount (numeric 18,2), Code (varchar
// 5, not nullable), with rows (1,"uno",1.50,"A") (2,"dos",2.50,"B")
// (3,"tres",3.50,"C") committed.
RS Sample() {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID", adInteger);
  rs->Fields().Append("Name", adVarWChar, 10);
  rs->Fields().Append("Amount", adNumeric);
  rs->Fields("Amount").SetPrecision(18);
  rs->Fields("Amount").SetNumericScale(2);
  rs->Fields().Append("Code", adVarChar, 5, adFldUpdatable);
  rs->Open();
  const char* names[] = {"uno", "dos", "tres"};
  const char* amounts[] = {"1.50", "2.50", "3.50"};
  const char* codes[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i)
    rs->AddNew({"ID", "Name", "Amount", "Code"}, {Variant(i + 1), names[i], amounts[i], codes[i]});
  rs->UpdateBatch();
  rs->MoveFirst();
  return rs;
}

// The IDs of the visible rows, in cursor order, e.g. "1,2,4".
std::string Ids(const RS& rs) {
  std::string out;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    if (!out.empty()) out += ",";
    out += rs->Status() & adRecDeleted ? rs->Fields("ID").OriginalValue().AsString()
                                       : rs->Fields("ID").Value().AsString();
  }
  return out;
}

// Row 2 modified (Name "DOS"), row 3 deleted, row 4 new.
void MakePending(const RS& rs) {
  rs->MoveFirst();
  rs->MoveNext();
  rs->Fields("Name").SetValue("DOS");
  rs->Update();
  rs->MoveNext();
  rs->Delete();
  rs->AddNew({"ID", "Name", "Code"}, {4, "cuatro", "D"});
}

TEST(RecordsetTest, FabricatedFieldsKeepTheirDefinition) {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID_X", adInteger, 0, adFldUpdatable | adFldFixed);
  rs->Fields().Append("Descr", adVarWChar, 40);
  rs->Fields().Append("Items", adChapter);
  rs->Fields("Descr").Properties().Set("BaseTableName", "X");
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields().Append("id_x", adInteger); }), adErrInvalidArgument);
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields().Append("Z", static_cast<DataTypeEnum>(99)); }),
            adErrInvalidArgument);
  rs->Open();
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields().Append("Late", adInteger); }), adErrObjectOpen);

  TField id = rs->Fields("id_x");
  EXPECT_EQ(id.Name(), "ID_X");
  EXPECT_EQ(id.Type(), adInteger);
  EXPECT_EQ(id.Attributes(), adFldUpdatable | adFldFixed);
  EXPECT_EQ(rs->Fields("Descr").Attributes(), adFldUpdatable | adFldIsNullable | adFldMayBeNull);
  EXPECT_EQ(rs->Fields("Descr").DefinedSize(), 40);
  EXPECT_EQ(rs->Fields("Items").Attributes() & adFldIsChapter, adFldIsChapter);
  EXPECT_EQ(rs->Fields("Descr").Properties("basetablename").Value().AsString(), "X");
  EXPECT_FALSE(id.Properties("ISAUTOINCREMENT").Value().AsBoolean());
  id.Properties("Optimize").SetValue(true);
  EXPECT_TRUE(id.Properties("Optimize").Value().AsBoolean());
  std::string message;
  EXPECT_EQ(test::OleCodeOf([&] { id.Properties("NoSuch"); }, &message), adErrItemNotFound);
  EXPECT_NE(message.find("NoSuch"), std::string::npos);
  EXPECT_EQ(rs->Fields().IndexOf("items"), 2);
  EXPECT_EQ(rs->Fields().IndexOf("none"), -1);
}

// Set on a row or fetched by a provider, a value converts the same way.
TEST(RecordsetTest, ValuesAreConvertedToTheFieldType) {
  struct Case {
    DataTypeEnum type;
    int32_t size;
    Variant input;
    TVarType expectType;  // 0: must fail
    std::string expectText;
  };
  const Case cases[] = {
      {adInteger, 0, Variant("12"), varInteger, "12"},
      {adInteger, 0, Variant(2.5), varInteger, "2"},
      {adInteger, 0, Variant(7), varInteger, "7"},
      {adInteger, 0, Variant("doce"), 0, ""},
      {adTinyInt, 0, Variant(300), 0, ""},
      {adBigInt, 0, Variant(5), varInt64, "5"},
      {adBoolean, 0, Variant(1), varBoolean, "True"},
      {adCurrency, 0, Variant("1.5"), varCurrency, "1.5"},
      {adNumeric, 0, Variant("123.4500"), varDecimal, "123.4500"},
      {adDouble, 0, Variant(1), varDouble, "1"},
      {adDBTimeStamp, 0, Variant::Date(-700000), 0, ""},
      {adVarWChar, 5, Variant("añoño"), varOleStr, "añoño"},
      {adVarWChar, 4, Variant("añoño"), 0, ""},
      {adWChar, 4, Variant("ab"), varOleStr, "ab  "},
      {adWChar, 2, Variant("ñu"), varOleStr, "ñu"},
      {adChar, 2, Variant("abc"), 0, ""},
      {adVarChar, 10, Variant(42), varOleStr, "42"},
      {adVariant, 0, Variant(7.25), varDouble, "7.25"},
      {adInteger, 0, Variant::Null(), varNull, ""},
      {adInteger, 0, Variant(), varNull, ""},
  };
  for (const Case& c : cases) {
    for (const bool fetched : {false, true}) {
      SCOPED_TRACE(std::to_string(int(c.type)) + " <- " + VarTypeAsText(c.input.VarType()) + " " +
                   (c.input.IsNull() ? "" : c.input.AsString()) + (fetched ? " fetched" : " set"));
      RS rs = TRecordset::Create();
      rs->Fields().Append("F", c.type, c.size);
      rs->Open();
      const HRESULT code = test::OleCodeOf([&] {
        if (fetched) {
          rs->AppendFetchedRows({{c.input}});
          rs->MoveFirst();
        } else {
          rs->AddNew();
          rs->Fields("F").SetValue(c.input);
        }
      });
      if (c.expectType == 0) {
        EXPECT_EQ(code, DB_E_ERRORSOCCURRED);
        continue;
      }
      ASSERT_EQ(code, 0);
      const Variant v = rs->Fields("F").Value();
      EXPECT_EQ(v.VarType(), c.expectType);
      if (!v.IsNull()) {
        EXPECT_EQ(v.AsString(), c.expectText);
      }
    }
  }
  // A field without the nullable bits refuses Null.
  RS rs = TRecordset::Create();
  rs->Fields().Append("F", adInteger, 0, adFldUpdatable);
  rs->Open();
  EXPECT_EQ(test::OleCodeOf([&] { rs->AppendFetchedRows({{Variant::Null()}}); }), DB_E_ERRORSOCCURRED);
  rs->AddNew();
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields("F").SetValue(Variant::Null()); }), DB_E_ERRORSOCCURRED);
}

TEST(RecordsetTest, CursorAtTheEndsRaisesTheNoCurrentRecordError) {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID", adInteger);
  rs->Open();
  EXPECT_TRUE(rs->Bof());
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->RecordCount(), 0);
  std::string message;
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields("ID").Value(); }, &message), adErrNoCurrentRecord);
  EXPECT_EQ(message,
            "Either BOF or EOF is True, or the current record has been deleted. Requested "
            "operation requires a "
            "current record.");
  EXPECT_EQ(test::OleCodeOf([&] { rs->MoveNext(); }), adErrNoCurrentRecord);

  rs = Sample();
  EXPECT_FALSE(rs->Bof());
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  rs->MovePrevious();
  EXPECT_TRUE(rs->Bof());
  EXPECT_FALSE(rs->Eof());
  EXPECT_EQ(rs->AbsolutePosition(), adPosBOF);
  EXPECT_EQ(test::OleCodeOf([&] { rs->MovePrevious(); }), adErrNoCurrentRecord);
  rs->MoveLast();
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
  EXPECT_EQ(test::OleCodeOf([&] { rs->Status(); }), adErrNoCurrentRecord);
  EXPECT_EQ(test::OleCodeOf([] { TRecordset::Create()->MoveFirst(); }), adErrObjectClosed);
}

TEST(RecordsetTest, PendingChangesKeepStatusAndOriginalValues) {
  RS rs = Sample();
  MakePending(rs);
  EXPECT_EQ(Ids(rs), "1,2,4");
  EXPECT_EQ(rs->RecordCount(), 3);

  rs->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(rs->RecordCount(), 3);
  std::vector<int> statuses;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) statuses.push_back(rs->Status());
  EXPECT_EQ(statuses, (std::vector<int>{adRecModified, adRecDeleted, adRecNew}));

  rs->MoveFirst();  // row 2
  EXPECT_EQ(rs->Fields("Name").Value().AsString(), "DOS");
  EXPECT_EQ(rs->Fields("Name").OriginalValue().AsString(), "dos");
  EXPECT_EQ(rs->Fields("Name").UnderlyingValue().AsString(), "dos");
  rs->MoveNext();  // row 3, deleted
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields("Name").Value(); }), DB_E_DELETEDROW);
  EXPECT_EQ(rs->Fields("Name").OriginalValue().AsString(), "tres");
  EXPECT_EQ(test::OleCodeOf([&] { rs->Delete(); }), DB_E_DELETEDROW);
  rs->MoveNext();  // row 4, new
  EXPECT_TRUE(rs->Fields("Name").OriginalValue().IsEmpty());

  // An edit in progress shows the committed value as original until Update.
  rs->SetFilter(adFilterNone);
  rs->MoveFirst();
  rs->Fields("Name").SetValue("UNO");
  EXPECT_EQ(rs->EditMode(), adEditInProgress);
  EXPECT_EQ(rs->Status(), adRecUnmodified);
  EXPECT_EQ(rs->Fields("Name").OriginalValue().AsString(), "uno");
  rs->MoveNext();  // moving ends the edit with Update
  rs->MoveFirst();
  EXPECT_EQ(rs->Status(), adRecModified);
  EXPECT_EQ(rs->Fields("Name").OriginalValue().AsString(), "uno");

  // Deleting a new row removes it: nothing is pending for it.
  rs->AddNew({"ID", "Code"}, {5, "E"});
  rs->Delete();
  rs->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(Ids(rs), "1,2,3,4");
}

TEST(RecordsetTest, CancelUpdateRestoresTheRowOrDropsTheNewOne) {
  RS rs = Sample();
  rs->MoveNext();
  rs->Fields("Name").SetValue("x");
  rs->CancelUpdate();
  EXPECT_EQ(rs->Fields("Name").Value().AsString(), "dos");
  EXPECT_EQ(rs->Status(), adRecUnmodified);

  rs->AddNew();
  EXPECT_EQ(rs->EditMode(), adEditAdd);
  rs->Fields("ID").SetValue(9);
  rs->CancelUpdate();
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);  // back where it was
}

TEST(RecordsetTest, UpdateBatchAndCancelBatchByAffectOption) {
  struct Case {
    const char* name;
    bool update;
    AffectEnum affect;
    const char* filter;        // criteria in force, or "" (pending rows filter for adAffectGroup)
    const char* idsAfter;      // visible rows with adFilterNone
    const char* pendingAfter;  // rows still pending
    const char* name2;         // Name of row 2 afterwards
  };
  const Case cases[] = {
      {"commit all", true, adAffectAll, "", "1,2,4", "", "DOS"},
      {"cancel all", false, adAffectAll, "", "1,2,3", "", "dos"},
      {"commit current (row 2)", true, adAffectCurrent, "ID = 2", "1,2,4", "3,4", "DOS"},
      {"cancel current (row 2)", false, adAffectCurrent, "ID = 2", "1,2,4", "3,4", "dos"},
      {"commit group ID >= 3", true, adAffectGroup, "ID >= 3", "1,2,4", "2,3", "DOS"},
      {"cancel group of pending rows", false, adAffectGroup, "", "1,2,3", "", "dos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RS rs = Sample();
    MakePending(rs);
    rs->SetFilter(*c.filter ? Variant(c.filter) : Variant(int(adFilterPendingRecords)));
    if (c.update)
      rs->UpdateBatch(c.affect);
    else
      rs->CancelBatch(c.affect);
    rs->SetFilter(adFilterNone);
    EXPECT_EQ(Ids(rs), c.idsAfter);
    rs->MoveFirst();
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("Name").Value().AsString(), c.name2);
    rs->SetFilter(adFilterPendingRecords);
    EXPECT_EQ(Ids(rs), c.pendingAfter);
  }
  // A committed row stands unchanged with its values as original values.
  RS rs = Sample();
  MakePending(rs);
  rs->UpdateBatch();
  rs->MoveFirst();
  rs->MoveNext();
  EXPECT_EQ(rs->Status(), adRecUnmodified);
  EXPECT_EQ(rs->Fields("Name").OriginalValue().AsString(), "DOS");
  rs->MoveLast();
  EXPECT_EQ(rs->Status(), adRecUnmodified);
  EXPECT_EQ(rs->Fields("Code").OriginalValue().AsString(), "D");
}

TEST(RecordsetTest, EmptyingRowByRowWithCommitsWalksEveryRow) {
  // Delete, commit the current row, move on: the cursor survives the removal
  // of its row.
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID", adInteger);
  rs->Open();
  for (int i = 0; i < 200; ++i) rs->AddNew({"ID"}, {i});
  rs->UpdateBatch();
  int seen = 0;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), seen++);
    rs->Delete();
    rs->UpdateBatch(adAffectCurrent);
  }
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->Bof() && rs->Eof());
}

TEST(RecordsetTest, FilterCriteria) {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ErrorCode", adInteger);
  rs->Fields().Append("Texto", adVarChar, 20);
  rs->Fields().Append("ID_X", adBigInt);
  rs->Fields().Append("Fecha", adDBTimeStamp);
  rs->Open();
  rs->AddNew({"ErrorCode", "Texto", "ID_X", "Fecha"},
             {5, "Alfa", 12, Variant::Date(EncodeDate(2013, 1, 31))});
  rs->AddNew({"ErrorCode", "Texto", "ID_X", "Fecha"},
             {1000, "5", 13, Variant::Date(EncodeDate(2013, 2, 1))});
  rs->AddNew({"ErrorCode", "Texto", "ID_X"}, {0, Variant::Null(), 12});
  struct Case {
    const char* criteria;
    const char* errorCodes;
  };
  const Case cases[] = {
      {"ErrorCode ='5'", "5"},
      {"Texto ='5'", "1000"},
      {"ID_X = 12", "5,0"},
      {"[ID_X]<>12", "1000"},
      {"texto = 'ALFA'", "5"},
      {"Texto LIKE 'al*'", "5"},
      {"Texto LIKE '%f%'", "5"},
      {"Texto = NULL", "0"},
      {"Texto <> NULL", "5,1000"},
      {"ErrorCode >= 5 AND ID_X = 12", "5"},
      {"ErrorCode = 0 OR ErrorCode = 1000", "1000,0"},
      {"ErrorCode < 5 or Texto = 'Alfa'", "5,0"},
      {"Fecha > #2013-01-31#", "1000"},
      {"Fecha = #01/31/2013#", "5"},
      {"Texto = 'O''Brien'", ""},
      {"ErrorCode = 2.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criteria);
    rs->SetFilter(c.criteria);
    EXPECT_EQ(rs->Filter().AsString(), c.criteria);
    std::string got;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
      got += (got.empty() ? "" : ",") + rs->Fields("ErrorCode").Value().AsString();
    EXPECT_EQ(got, c.errorCodes);
  }
  const char* bad[] = {"Nada = 1",          "ErrorCode",   "ErrorCode = ", "Texto = 'abierto",
                       "ErrorCode = 1 XOR", "Fecha = #x#", "ErrorCode ! 3"};
  for (const char* criteria : bad) {
    SCOPED_TRACE(criteria);
    std::string message;
    EXPECT_EQ(test::OleCodeOf([&] { rs->SetFilter(criteria); }, &message), adErrInvalidArgument);
    EXPECT_NE(message.find(criteria), std::string::npos);
  }
  rs->SetFilter("");
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetFilter(adFilterAffectedRecords); }), adErrInvalidArgument);
}

TEST(RecordsetTest, BookmarksMoveAndAbsolutePosition) {
  RS rs = Sample();
  rs->AddNew({"ID", "Code"}, {4, "D"});
  rs->AddNew({"ID", "Code"}, {5, "E"});
  rs->SetAbsolutePosition(2);
  const Variant second = rs->Bookmark();
  EXPECT_EQ(second.VarType(), varDouble);
  struct Case {
    int num;
    Variant start;
    int expectId;  // 0: BOF, -1: EOF
  };
  const Case cases[] = {
      {2, second, 4},
      {-1, second, 1},
      {0, second, 2},
      {-2, second, 0},
      {10, second, -1},
      {1, Variant(int(adBookmarkFirst)), 2},
      {-1, Variant(int(adBookmarkLast)), 4},
      {0, Variant(int(adBookmarkLast)), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + " from " + c.start.AsString());
    rs->Move(c.num, c.start);
    if (c.expectId == 0)
      EXPECT_TRUE(rs->Bof());
    else if (c.expectId < 0)
      EXPECT_TRUE(rs->Eof());
    else
      EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), c.expectId);
  }
  rs->SetBookmark(second);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  rs->Move(2);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);

  // Deleting row 2 hides it: moving from its bookmark counts from where it was.
  rs->SetBookmark(second);
  rs->Delete();
  EXPECT_EQ(rs->AbsolutePosition(), adPosUnknown);
  rs->Move(1, second);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
  rs->Move(-1, second);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 1);
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);

  EXPECT_EQ(test::OleCodeOf([&] { rs->SetBookmark(Variant(99.0)); }), adErrInvalidArgument);
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetBookmark(Variant("x")); }), adErrInvalidArgument);
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetAbsolutePosition(5); }), adErrInvalidArgument);
  rs->MoveLast();
  rs->MoveNext();
  EXPECT_EQ(test::OleCodeOf([&] { rs->Move(1); }), adErrNoCurrentRecord);
}

TEST(RecordsetTest, FindAndLocate) {
  RS rs = Sample();
  rs->AddNew({"ID", "Name", "Code"}, {4, "dos", "B"});
  rs->MoveFirst();
  rs->Find("Name = 'dos'");
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  rs->Find("Name = 'dos'", 1);  // skips the current row
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);
  rs->Find("Name = 'dos'", 1);
  EXPECT_TRUE(rs->Eof());
  rs->MoveLast();
  rs->Find("ID < 4", 0, adSearchBackward);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
  rs->Find("Code = 'Z'", 0, adSearchBackward);
  EXPECT_TRUE(rs->Bof());
  rs->MoveFirst();
  const Variant first = rs->Bookmark();
  rs->MoveLast();
  rs->Find("Code = 'B'", 0, adSearchForward, first);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  EXPECT_EQ(test::OleCodeOf([&] { rs->Find("ID = 1 AND Code = 'A'"); }), adErrInvalidArgument);

  EXPECT_TRUE(rs->Locate("Name;Code", VarArrayOf({"dos", "B"})));
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  EXPECT_TRUE(rs->Locate("ID", 4));
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);
  EXPECT_FALSE(rs->Locate("Name;Code", VarArrayOf({"dos", "A"})));
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);  // stays
  EXPECT_FALSE(rs->Locate("Name", "DOS"));
  EXPECT_TRUE(rs->Locate("Name", "DOS", true));
  EXPECT_TRUE(rs->Locate("Amount", Variant::Null()));
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);
  EXPECT_EQ(test::OleCodeOf([&] { rs->Locate("Name;Code", "dos"); }), adErrInvalidArgument);
}

// ID, Name (nullable text), Amount (nullable double), Born (nullable date):
// (1,"beta",20,2001-05-01) (2,"Alfa",10,Null) (3,Null,20,1999-01-01)
// (4,"alfa",5,2001-05-01) (5,"Gamma",Null,2000-03-03), committed.
RS People() {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID", adInteger);
  rs->Fields().Append("Name", adVarWChar, 20);
  rs->Fields().Append("Amount", adDouble);
  rs->Fields().Append("Born", adDate);
  rs->Open();
  const Variant null = Variant::Null();
  auto date = [](int y, int m, int d) { return Variant::Date(EncodeDate(y, m, d)); };
  rs->AddNew({"ID", "Name", "Amount", "Born"}, {1, "beta", 20.0, date(2001, 5, 1)});
  rs->AddNew({"ID", "Name", "Amount", "Born"}, {2, "Alfa", 10.0, null});
  rs->AddNew({"ID", "Name", "Amount", "Born"}, {3, null, 20.0, date(1999, 1, 1)});
  rs->AddNew({"ID", "Name", "Amount", "Born"}, {4, "alfa", 5.0, date(2001, 5, 1)});
  rs->AddNew({"ID", "Name", "Amount", "Born"}, {5, "Gamma", null, date(2000, 3, 3)});
  rs->UpdateBatch();
  rs->MoveFirst();
  return rs;
}

// The IDs of the visible rows walked backwards from the last one.
std::vector<int> IdsBackwards(const RS& rs) {
  std::vector<int> out;
  for (rs->MoveLast(); !rs->Bof(); rs->MovePrevious())
    out.push_back(rs->Fields("ID").Value().AsInteger());
  return out;
}

TEST(RecordsetTest, SortOrdersTheRowsShown) {
  struct Case {
    const char* filter;  // nullptr: none
    const char* sort;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {nullptr, "", {1, 2, 3, 4, 5}},
      {nullptr, "Name", {3, 2, 4, 1, 5}},  // Null first; "Alfa" and "alfa" keep their order
      {nullptr, "Name DESC", {5, 1, 2, 4, 3}},
      {nullptr, "Amount ASC", {5, 4, 2, 1, 3}},
      {nullptr, "Amount DESC, ID DESC", {3, 1, 2, 4, 5}},
      {nullptr, "Born, Name", {2, 3, 5, 4, 1}},
      {nullptr, " [name] desc ,amount", {5, 1, 4, 2, 3}},
      {"Amount >= 10", "Amount DESC", {1, 3, 2}},
      {"Name LIKE 'a*'", "ID DESC", {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter ? c.filter : "") + " / " + c.sort);
    RS rs = People();
    if (c.filter) rs->SetFilter(Variant(c.filter));
    rs->SetSort(c.sort);
    EXPECT_EQ(rs->Sort(), c.sort);
    std::string ids;
    for (int id : c.ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(Ids(rs), ids);
    EXPECT_EQ(IdsBackwards(rs), std::vector<int>(c.ids.rbegin(), c.ids.rend()));
    EXPECT_EQ(rs->RecordCount(), static_cast<int>(c.ids.size()));
    for (int k = 0; k < static_cast<int>(c.ids.size()); ++k) {
      rs->SetAbsolutePosition(k + 1);
      EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), c.ids[k]);
      EXPECT_EQ(rs->AbsolutePosition(), k + 1);
      rs->Move(k, Variant(int(adBookmarkFirst)));
      EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), c.ids[k]);
    }
    rs->MoveLast();
    rs->MoveNext();
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
  }
}

TEST(RecordsetTest, SortKeepsStorageBookmarksAndTheCurrentRow) {
  RS rs = People();
  const std::string saved = rs->SaveToBytes();
  rs->SetBookmark(Variant(1.0));
  const Variant beta = rs->Bookmark();
  rs->SetSort("Name");
  // The cursor stays on its row, which now stands fourth.
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 1);
  EXPECT_EQ(rs->AbsolutePosition(), 4);
  rs->MoveFirst();
  rs->SetBookmark(beta);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 1);
  rs->Move(1, beta);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 5);
  rs->Move(-2, beta);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  // Storage and the persisted form do not change; a copy is in storage order.
  EXPECT_EQ(rs->SaveToBytes(), saved);
  RS copy = TRecordset::Create();
  copy->Open(rs);
  EXPECT_EQ(copy->Sort(), "");
  EXPECT_EQ(Ids(copy), "1,2,3,4,5");
  // A hidden current row counts as lying between its neighbours in the order.
  rs->SetBookmark(beta);
  rs->Delete();
  EXPECT_EQ(rs->AbsolutePosition(), adPosUnknown);
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 5);
  rs->Move(-1, beta);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);
  rs->CancelBatch();
  rs->SetSort("");
  EXPECT_EQ(Ids(rs), "1,2,3,4,5");
  EXPECT_EQ(rs->SaveToBytes(), saved);
}

TEST(RecordsetTest, SortFollowsChangedRows) {
  RS rs = People();
  rs->SetSort("Amount");
  ASSERT_TRUE(rs->Locate("ID", 4));
  rs->Fields("Amount").SetValue(30.0);
  rs->MoveNext();  // from the row's new place, the last
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(Ids(rs), "5,2,1,3,4");
  rs->AddNew({"ID", "Amount"}, {6, 0.0});
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  EXPECT_EQ(Ids(rs), "5,6,2,1,3,4");
  // A new row deleted goes at once: moving on goes from where it stood.
  ASSERT_TRUE(rs->Locate("ID", 6));
  rs->Delete();
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 2);
  ASSERT_TRUE(rs->Locate("ID", 6) == false);
  // Find and Locate search in the order shown.
  rs->SetSort("Name");
  EXPECT_TRUE(rs->Locate("Amount", 20.0));
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
  rs->MoveFirst();
  rs->Find("Amount = 20", 1);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 1);
  rs->MoveLast();
  rs->MoveNext();
  rs->Find("Amount = 20", 0, adSearchBackward);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 1);
  rs->Find("Amount = 20", 1, adSearchBackward);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
}

TEST(RecordsetTest, BadSortRaisesAndKeepsTheSort) {
  RS rs = People();
  rs->SetSort("Amount DESC");
  std::string message;
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetSort("Nope"); }, &message), adErrItemNotFound);
  EXPECT_NE(message.find("Item cannot be found"), std::string::npos) << message;
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetSort("Name,,ID"); }), adErrInvalidArgument);
  EXPECT_EQ(test::OleCodeOf([&] { rs->SetSort("Name SIDEWAYS"); }), adErrItemNotFound);
  EXPECT_EQ(rs->Sort(), "Amount DESC");
  EXPECT_EQ(Ids(rs), "1,3,2,4,5");
  RS closed = TRecordset::Create();
  EXPECT_EQ(test::OleCodeOf([&] { closed->SetSort("ID"); }), adErrObjectClosed);
}

TEST(RecordsetTest, GetRowsReadsABlockOfRows) {
  RS rs = Sample();
  rs->MoveNext();
  const Variant block = rs->GetRows(adGetRowsRest, Variant(), "Name");
  ASSERT_EQ(VarArrayDimCount(block), 2);
  EXPECT_EQ(VarArrayHighBound(block, 1), 0);
  EXPECT_EQ(VarArrayHighBound(block, 2), 1);
  EXPECT_EQ(VarArrayGet(block, {0, 0}).AsString(), "dos");
  EXPECT_EQ(VarArrayGet(block, {0, 1}).AsString(), "tres");
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(test::OleCodeOf([&] { rs->GetRows(); }), adErrNoCurrentRecord);
  rs->MoveFirst();
  const Variant two = rs->GetRows(2, Variant(), VarArrayOf({"Code", 0}));
  EXPECT_EQ(VarArrayGet(two, {0, 1}).AsString(), "B");
  EXPECT_EQ(VarArrayGet(two, {1, 1}).AsInteger(), 2);
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 3);
}

TEST(RecordsetTest, CloneSharesRowsAndOpenOnARecordsetCopiesThem) {
  RS rs = Sample();
  MakePending(rs);
  rs->SetFilter("ID = 1");
  RS clone = rs->Clone();
  EXPECT_EQ(clone->RecordCount(), 3);  // no filter
  clone->MoveLast();
  const Variant bm = clone->Bookmark();
  rs->SetFilter(adFilterNone);
  rs->SetBookmark(bm);  // bookmarks are shared
  EXPECT_EQ(rs->Fields("ID").Value().AsInteger(), 4);
  clone->Fields("Name").SetValue("CUATRO");
  clone->Update();
  EXPECT_EQ(rs->Fields("Name").Value().AsString(), "CUATRO");

  RS copy = TRecordset::Create();
  copy->Open(rs);
  EXPECT_EQ(Ids(copy), "1,2,4");
  copy->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(Ids(copy), "2,3,4");
  copy->SetBookmark(bm);
  EXPECT_EQ(copy->Fields("Name").Value().AsString(), "CUATRO");
  copy->Fields("Name").SetValue("otro");
  copy->UpdateBatch();
  EXPECT_EQ(rs->Fields("Name").Value().AsString(), "CUATRO");
  rs->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(rs->RecordCount(), 3);
}

RS AsRecordset(const Variant& v) { return std::dynamic_pointer_cast<TRecordset>(v.AsDispatch()); }

// Order (ID_PEDIDO, Items chapter (ID_ITEM, Notes chapter (Texto))).
RS Orders() {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID_PEDIDO", adInteger);
  rs->Fields().Append("Items", adChapter);
  RS items = rs->Fields("Items").ChildShape();
  items->Fields().Append("ID_ITEM", adInteger);
  items->Fields().Append("Notes", adChapter);
  items->Fields("Notes").ChildShape()->Fields().Append("Texto", adVarWChar, 50);
  rs->Open();
  return rs;
}

TEST(RecordsetTest, ChapterFieldsHoldAChildRecordsetPerRow) {
  RS rs = Orders();
  for (int order = 1; order <= 2; ++order) {
    rs->AddNew({"ID_PEDIDO"}, {order});
    RS items = AsRecordset(rs->Fields("Items").Value());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->State(), adStateOpen);
    for (int item = 1; item <= order; ++item) {
      items->AddNew({"ID_ITEM"}, {order * 10 + item});
      items->Fields("Notes").Chapter()->AddNew({"Texto"},
                                               {"nota " + std::to_string(order * 10 + item)});
    }
  }
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields("Items").SetValue(1); }), adErrIllegalOperation);
  EXPECT_EQ(test::OleCodeOf([&] { rs->Fields("ID_PEDIDO").ChildShape(); }), adErrInvalidArgument);
  rs->MoveFirst();
  EXPECT_EQ(rs->Fields("Items").Chapter()->RecordCount(), 1);
  rs->MoveNext();
  RS items = rs->Fields("Items").Chapter();
  EXPECT_EQ(items->RecordCount(), 2);
  items->MoveLast();
  RS notes = items->Fields("Notes").Chapter();
  EXPECT_EQ(notes->Fields("Texto").Value().AsString(), "nota 22");

  // Committing the parent leaves the children pending unless all chapters
  // are asked for.
  rs->UpdateBatch(adAffectAll);
  items->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(items->RecordCount(), 2);
  rs->UpdateBatch(adAffectAllChapters);
  EXPECT_EQ(items->RecordCount(), 0);
  notes->SetFilter(adFilterPendingRecords);
  EXPECT_EQ(notes->RecordCount(), 0);
}

TEST(RecordsetTest, LateBoundSurface) {
  RS rs = Sample();
  std::shared_ptr<IDispatch> disp = rs;
  const int32_t count = disp->GetIDsOfNames("recordcount");
  std::vector<Variant> none;
  Variant result;
  disp->Invoke(count, DISPATCH_PROPERTYGET, none, &result);
  EXPECT_EQ(result.AsInteger(), 3);
  EXPECT_EQ(test::OleCodeOf([&] { disp->GetIDsOfNames("Requery"); }), DISP_E_UNKNOWNNAME);

  auto stream = TStream::Create();
  std::vector<Variant> saveArgs{Variant(0), Variant::Dispatch(stream)};  // COM order
  disp->Invoke(disp->GetIDsOfNames("Save"), DISPATCH_METHOD, saveArgs, nullptr);
  EXPECT_GT(stream->Size(), 0);

  RS other = TRecordset::Create();
  std::vector<Variant> openArgs{Variant::Dispatch(stream)};
  other->Invoke(other->GetIDsOfNames("Open"), DISPATCH_METHOD, openArgs, nullptr);
  EXPECT_EQ(other->RecordCount(), 3);

  std::vector<Variant> bad{Variant(5)};
  EXPECT_EQ(test::OleCodeOf([&] { TRecordset::Create()->Invoke(2, DISPATCH_METHOD, bad, nullptr); }),
            DISP_E_TYPEMISMATCH);
  std::vector<Variant> missing{Variant("/nonexistent/file.atg")};
  std::string message;
  EXPECT_EQ(
      test::OleCodeOf([&] { TRecordset::Create()->Invoke(2, DISPATCH_METHOD, missing, nullptr); }, &message),
      DISP_E_EXCEPTION);
  EXPECT_NE(message.find("/nonexistent/file.atg"), std::string::npos);
}

}  // namespace
}  // namespace kv
