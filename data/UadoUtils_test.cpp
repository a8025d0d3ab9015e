#include "data/UadoUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/uKvWriteToLog.h"
#include "platform/ado/stream.h"
#include "platform/datetime.h"
#include "platform/env.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

using RS = _RecordsetPtr;

// CLIENTE (ID_CLIENTE, NOMBRE, SALDO, CUENTAS chapter (ID_CUENTA, IMPORTE)),
// the first field naming the base table so that ID_CLIENTE is the key.
RS Clientes(bool autoIncrementChild = false) {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID_CLIENTE", adInteger);
  rs->Fields().Append("NOMBRE", adVarChar, 50);
  rs->Fields().Append("SALDO", adNumeric);
  rs->Fields("SALDO").SetPrecision(18);
  rs->Fields("SALDO").SetNumericScale(2);
  rs->Fields().Append("CUENTAS", adChapter);
  RS cuentas = rs->Fields("CUENTAS").ChildShape();
  cuentas->Fields().Append("ID_CUENTA", adInteger);
  cuentas->Fields().Append("IMPORTE", adInteger);
  cuentas->Fields(0).Properties().Set("BaseTableName", "CUENTA");
  if (autoIncrementChild) cuentas->Fields(0).Properties().Set("ISAUTOINCREMENT", true);
  rs->Fields(0).Properties().Set("BaseTableName", "CLIENTE");
  rs->Open();
  return rs;
}

void AddCliente(const RS& rs, int id, const std::string& nombre, std::vector<int> cuentas = {}) {
  rs->AddNew({"ID_CLIENTE", "NOMBRE", "SALDO"}, {id, nombre, id * 10});
  for (int c : cuentas) rs->Fields("CUENTAS").Chapter()->AddNew({"ID_CUENTA", "IMPORTE"}, {c, c});
}

// Three committed clients with one account each, then: 1 left unchanged, 2
// modified (and its account modified), 3 deleted, 4 added with a new
// account.
RS PendingClientes() {
  RS rs = Clientes();
  AddCliente(rs, 1, "uno", {11});
  AddCliente(rs, 2, "dos", {21});
  AddCliente(rs, 3, "tres", {31, 32});
  rs->UpdateBatch(adAffectAllChapters);
  rs->SetFilter(Variant("ID_CLIENTE = 2"));
  rs->Fields("NOMBRE").SetValue("DOS");
  rs->Update();
  RS c2 = rs->Fields("CUENTAS").Chapter();
  c2->Fields("IMPORTE").SetValue(210);
  c2->Update();
  rs->SetFilter(Variant("ID_CLIENTE = 3"));
  rs->Delete();
  rs->SetFilter(Variant(int(adFilterNone)));
  AddCliente(rs, 4, "cuatro", {41});
  rs->MoveFirst();
  return rs;
}

// Rows visible under the filter as "status:ID:NOMBRE" (original values for
// deleted rows), walked from the first.
std::vector<std::string> Rows(const RS& rs, const Variant& filter = Variant(int(adFilterNone))) {
  std::vector<std::string> out;
  rs->SetFilter(filter);
  rs->MoveFirst();
  while (!rs->Eof()) {
    const int st = rs->Status();
    const bool del = st & adRecDeleted;
    out.push_back(std::to_string(st) + ":" +
                  VarToStr(del ? rs->Fields(0).OriginalValue() : rs->Fields(0).Value()) + ":" +
                  VarToStr(del ? rs->Fields(1).OriginalValue() : rs->Fields(1).Value()));
    rs->MoveNext();
  }
  return out;
}

bool Locate(const RS& rs, int id) {
  rs->SetFilter(Variant(int(adFilterNone)));
  return rs->Locate("ID_CLIENTE", Variant(id));
}

TEST(TKvDBTest, AccessorsGiveDefaultsWhenThereIsNothingToRead) {
  RS rs = Clientes();
  EXPECT_FALSE(TKvDB::IsValid(rs));  // open but empty: BOF and EOF
  EXPECT_FALSE(TKvDB::IsValid(nullptr));
  EXPECT_FALSE(TKvDB::IsValid(TRecordset::Create()));  // closed
  EXPECT_EQ(TKvDB::FieldAsInteger(rs, "ID_CLIENTE"), 0);
  EXPECT_EQ(TKvDB(nullptr).FieldAsString("NOMBRE"), "");
  EXPECT_FALSE(TKvDB(nullptr).IsNull("NOMBRE"));
  EXPECT_EQ(TKvDB(nullptr).getRecordsetStates(), 0);
  TKvDB(nullptr).MoveNext();  // does nothing

  rs->AddNew({"ID_CLIENTE"}, {7});
  TKvDB db(rs);
  EXPECT_TRUE(db.IsValid());
  EXPECT_TRUE(db.IsNull("NOMBRE"));
  EXPECT_EQ(db.FieldAsString("NOMBRE"), "");
  EXPECT_EQ(db.FieldAsInteger("SALDO"), 0);
  EXPECT_EQ(db.FieldAsFloat("SALDO"), 0.0);
  EXPECT_EQ(db.FieldAsDateTime("SALDO"), 0.0);
  EXPECT_FALSE(db.FieldAsBoolean("SALDO"));
  EXPECT_EQ(db.FieldAsInt64("id_cliente"), 7);
  EXPECT_TRUE(db.IsRecNew());
  EXPECT_EQ(TKvDB::FieldsIndexOf(rs, "id_cliente"), 0);
  EXPECT_EQ(TKvDB::FieldsIndexOf(rs, "NOPE"), -1);
  EXPECT_TRUE(db.FieldExists("Cuentas"));
  ASSERT_TRUE(db.FieldAsDetail("CUENTAS"));
  EXPECT_EQ(db.FieldAsDetail("CUENTAS")->Fields().Count(), 2);

  rs->Fields("NOMBRE").SetValue("siete");
  rs->UpdateBatch();
  rs->Fields("NOMBRE").SetValue("SIETE");
  rs->Fields("SALDO").SetValue("12.5");
  rs->Update();
  EXPECT_TRUE(db.IsRecModified());
  EXPECT_EQ(db.FieldAsString("NOMBRE"), "SIETE");
  EXPECT_EQ(db.OriginalValue_FieldAsString("NOMBRE"), "siete");
  EXPECT_TRUE(db.OriginalValue_IsNull("SALDO"));
  EXPECT_EQ(db.OriginalValue_FieldAsFloat("SALDO"), 0.0);
  EXPECT_EQ(db.FieldAsFloat("SALDO"), 12.5);
  // A value that is there but does not convert is an error, not a default.
  EXPECT_THROW(db.FieldAsInteger("NOMBRE"), Exception);
}

TEST(TOrbelRecordsetTest, ValidateAndVariantConversions) {
  RS rs = Clientes();
  try {
    TOrbelRecordset::Validate(rs);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Recordset inválido");
  }
  AddCliente(rs, 1, "uno");
  EXPECT_NO_THROW(TOrbelRecordset::Validate(rs));

  struct Case {
    Variant value;
    int32_t asInteger;
    std::string asString;
  } cases[] = {
      {Variant(), 0, ""},
      {Variant::Null(), 0, ""},
      {Variant(""), 0, ""},
      {Variant(42), 42, "42"},
      {Variant("17"), 17, "17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TOrbelRecordset::FieldAsInteger(c.value), c.asInteger) << c.asString;
    EXPECT_EQ(TOrbelRecordset::FieldAsInt64(c.value), c.asInteger) << c.asString;
    EXPECT_EQ(TOrbelRecordset::FieldAsString(c.value), c.asString);
  }
}

TEST(TOrbelRecordsetTest, FieldTypeGroups) {
  struct Case {
    DataTypeEnum type;
    bool isDecimal, isInteger, isString;
  } cases[] = {
      {adDecimal, true, false, false},  {adSingle, true, false, false},
      {adNumeric, true, false, false},  {adDouble, true, false, false},
      {adCurrency, true, false, false}, {adInteger, false, true, false},
      {adSmallInt, false, false, false}, {adBigInt, false, false, false},
      {adChar, false, false, true},     {adWChar, false, false, true},
      {adVarChar, false, false, true},  {adLongVarChar, false, false, true},
      {adVarWChar, false, false, true}, {adLongVarWChar, false, false, true},
      {adDate, false, false, false},    {adBoolean, false, false, false},
  };
  for (const auto& c : cases) {
    RS rs = TRecordset::Create();
    rs->Fields().Append("F", c.type, 10);
    EXPECT_EQ(TOrbelRecordset::IsDecimalField(rs->Fields(0)), c.isDecimal) << c.type;
    EXPECT_EQ(TOrbelRecordset::IsIntegerField(rs->Fields(0)), c.isInteger) << c.type;
    EXPECT_EQ(TOrbelRecordset::IsStringField(rs->Fields(0)), c.isString) << c.type;
  }
  RS rs = TRecordset::Create();
  rs->Fields().Append("OPCIONAL", adInteger);
  rs->Fields().Append("REQUERIDO", adInteger, 0, adFldUpdatable);
  rs->Fields().Append("HIJOS", adChapter);
  rs->Fields("HIJOS").ChildShape()->Fields().Append("X", adInteger);
  EXPECT_FALSE(TOrbelRecordset::IsRequiredField(rs, "opcional"));
  EXPECT_TRUE(TOrbelRecordset::IsRequiredField(rs, "requerido"));
  EXPECT_FALSE(TOrbelRecordset::IsRequiredField(rs, "no_existe"));
  EXPECT_TRUE(TOrbelRecordset::IsChapterField(rs, "hijos"));
  EXPECT_FALSE(TOrbelRecordset::IsChapterField(rs, "OPCIONAL"));
}

TEST(TOrbelRecordsetTest, RowHelpersCheckValidityFirst) {
  RS empty = Clientes();
  RS target = Clientes();
  TOrbelRecordset::CopyRecord(empty, target);
  TOrbelRecordset::CopyRecordS(nullptr, target);
  TOrbelRecordset::DeleteRecordsetPhysical(empty);
  EXPECT_EQ(target->RecordCount(), 0);
  EXPECT_FALSE(TOrbelRecordset::HasRecordsetDetail(empty));
  EXPECT_FALSE(TOrbelRecordset::CloneStructure(empty));

  RS source = PendingClientes();
  EXPECT_TRUE(TOrbelRecordset::HasRecordsetDetail(Variant::Dispatch(source)));
  TOrbelRecordset::CopyRecord(source, target);
  TOrbelRecordset::CopyRecordS(source, target);
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"1:1:uno", "1:1:uno", "1:2:DOS", "1:4:cuatro"}));
  target->MoveLast();
  EXPECT_EQ(TKvDB::FieldAsInteger(target->Fields("CUENTAS").Chapter(), "IMPORTE"), 41);
  EXPECT_EQ(TOrbelRecordset::CloneStructure(source)->Fields().Count(), 4);

  TOrbelRecordset::DeleteRecordsetPhysical(source);
  EXPECT_EQ(source->RecordCount(), 0);
  source->SetFilter(Variant(int(adFilterPendingRecords)));
  EXPECT_EQ(source->RecordCount(), 0);
  source->CancelBatch();  // nothing comes back
  source->SetFilter(Variant(int(adFilterNone)));
  EXPECT_EQ(source->RecordCount(), 0);
}

TEST(TKvDBTest, RecordsetStatesNameThePendingKinds) {
  RS rs = Clientes();
  AddCliente(rs, 1, "uno");
  AddCliente(rs, 2, "dos");
  AddCliente(rs, 3, "tres");
  rs->UpdateBatch();
  EXPECT_EQ(TKvDB::getRecordsetStates(rs), 0);
  AddCliente(rs, 4, "cuatro");
  rs->MoveFirst();
  rs->Delete();
  EXPECT_EQ(TKvDB::getRecordsetStates(rs), kRsStateNew | kRsStateDeleted);  // 10
  rs->SetFilter(Variant("ID_CLIENTE = 2"));
  rs->Fields("NOMBRE").SetValue("DOS");
  EXPECT_EQ(TKvDB(rs).getRecordsetStates(), 14);
  EXPECT_EQ(rs->Filter().AsInteger(), adFilterNone);
  EXPECT_EQ(rs->AbsolutePosition(), 1);
}

TEST(TKvDBTest, CopyFieldsValueHonoursUpdatabilitySkipListAndDetail) {
  RS target = TRecordset::Create();
  target->Fields().Append("ID_CLIENTE", adInteger);
  target->Fields().Append("nombre", adVarChar, 50);
  target->Fields().Append("SALDO", adNumeric, 0, adFldIsNullable);  // read-only
  target->Fields().Append("CUENTAS", adChapter);
  target->Fields("CUENTAS").ChildShape()->Fields().Append("IMPORTE", adInteger);
  target->Open();
  RS source = PendingClientes();  // at client 1, account 11

  struct Case {
    std::vector<std::string> skip;
    bool detail;
    std::string id, nombre;
    int cuentas;
  } cases[] = {
      {{}, false, "1", "uno", 0},
      {{"NOMBRE"}, true, "1", "", 1},
      {{"nombre"}, false, "1", "uno", 0},  // the skip list compares exactly
  };
  for (const auto& c : cases) {
    target->AddNew();
    TKvDB::CopyFieldsValue(source, target, c.skip, c.detail);
    target->Update();
    EXPECT_EQ(VarToStr(target->Fields("ID_CLIENTE").Value()), c.id);
    EXPECT_EQ(VarToStr(target->Fields("NOMBRE").Value()), c.nombre);
    EXPECT_TRUE(VarIsNull(target->Fields("SALDO").Value()));
    RS cuentas = target->Fields("CUENTAS").Chapter();
    EXPECT_EQ(cuentas->RecordCount(), c.cuentas);
    if (c.cuentas) {
      EXPECT_EQ(TKvDB::FieldAsInteger(cuentas, "IMPORTE"), 11);
    }
  }
}

TEST(TKvDBTest, ModifyAndDeleteRowsByKey) {
  RS target = Clientes();
  for (int id = 1; id <= 3; ++id) AddCliente(target, id, "viejo");
  target->UpdateBatch();
  RS source = Clientes();
  AddCliente(source, 2, "nuevo");
  AddCliente(source, 9, "sin par");
  source->Update();

  TKvDB::ModifyRecordValueS(source, target, "ID_CLIENTE");
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"8:1:viejo", "2:2:nuevo", "8:3:viejo"}));
  TKvDB::DeleteRecordS(source, target, "ID_CLIENTE");
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"8:1:viejo", "8:3:viejo"}));

  // A text key is quoted: a quote in it cannot widen the criteria.
  RS byName = Clientes();
  AddCliente(byName, 5, "x' OR NOMBRE <> '");
  byName->Update();
  TKvDB::DeleteRecordS(byName, target, "NOMBRE");
  EXPECT_EQ(Rows(target).size(), 2u);
}

TEST(TKvDBTest, FillListReadsTheColumnInRowOrder) {
  RS rs = Clientes();
  AddCliente(rs, 1, "pera");
  AddCliente(rs, 2, "manzana");
  rs->AddNew({"ID_CLIENTE"}, {3});
  AddCliente(rs, 4, "pera");
  rs->Update();
  struct Case {
    bool sorted;
    std::vector<std::string> want;
  } cases[] = {
      {false, {"previo", "pera", "manzana", "", "pera"}},
      {true, {"", "manzana", "pera", "pera", "previo"}},
  };
  for (const auto& c : cases) {
    TMyStringList list{"previo"};
    TKvDB(rs).FillList("NOMBRE", c.sorted, &list);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.want);
    EXPECT_EQ(list.Sorted(), c.sorted);
  }
  TKvDB(rs).FillList("NOMBRE", true, nullptr);  // no list: nothing to do
}

TEST(TKvDBTest, OptimizeLogsEachUnknownNameAndGoesOn) {
  test::FakeEnv env;
  env.SetExecutablePath("/opt/korvex/kvwizard");
  ScopedEnv scoped{env};
  test::LogSandbox box;
  RS rs = Clientes();
  TKvDB(rs).Optimize({"NOPE", "nombre", "TAMPOCO", "SALDO"});
  EXPECT_TRUE(rs->Fields("NOMBRE").Properties("Optimize").Value().AsBoolean());
  EXPECT_TRUE(rs->Fields("SALDO").Properties("Optimize").Value().AsBoolean());
  EXPECT_FALSE(rs->Fields("ID_CLIENTE").Properties("Optimize").Value().AsBoolean());
  std::vector<std::string> fails;
  for (const auto& line : SplitLines(AnsiToUtf8(test::ReadFile(box.LogsDir() + "kvwizard.log"))))
    if (line.find("No se optimizó el campo: ") != std::string::npos) fails.push_back(line);
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_NE(fails[0].find("#EXCEP | No se optimizó el campo: NOPE"), std::string::npos) << fails[0];
  EXPECT_NE(fails[1].find("No se optimizó el campo: TAMPOCO"), std::string::npos) << fails[1];
}

TEST(TKvDBTest, AssignNullToFieldsInEveryRow) {
  RS rs = Clientes();
  AddCliente(rs, 1, "uno");
  AddCliente(rs, 2, "dos");
  rs->UpdateBatch();
  TKvDB(rs).AssignNullToFields({"NOMBRE", "saldo"});
  EXPECT_EQ(Rows(rs), (std::vector<std::string>{"2:1:", "2:2:"}));
  rs->MoveLast();
  EXPECT_TRUE(VarIsNull(rs->Fields("SALDO").Value()));
}

// Checks a copy of PendingClientes(): every row with its state, values,
// original values and children's states. A replicated copy holds the deleted
// rows first; a plain copy keeps the source's order.
void ExpectPendingClientes(const RS& copy, bool deletedFirst) {
  EXPECT_EQ(Rows(copy, Variant(int(adFilterPendingRecords))),
            deletedFirst ? (std::vector<std::string>{"4:3:tres", "2:2:DOS", "1:4:cuatro"})
                         : (std::vector<std::string>{"2:2:DOS", "4:3:tres", "1:4:cuatro"}));
  EXPECT_EQ(Rows(copy), (std::vector<std::string>{"8:1:uno", "2:2:DOS", "1:4:cuatro"}));
  ASSERT_TRUE(Locate(copy, 2));
  EXPECT_EQ(copy->Fields("NOMBRE").OriginalValue().AsString(), "dos");
  EXPECT_EQ(copy->Fields("SALDO").OriginalValue().AsString(), "20");
  RS c2 = copy->Fields("CUENTAS").Chapter();
  EXPECT_EQ(c2->Status(), adRecModified);
  EXPECT_EQ(c2->Fields("IMPORTE").Value().AsInteger(), 210);
  EXPECT_EQ(c2->Fields("IMPORTE").OriginalValue().AsInteger(), 21);
  ASSERT_TRUE(Locate(copy, 4));
  RS c4 = copy->Fields("CUENTAS").Chapter();
  EXPECT_EQ(c4->Status(), adRecNew);
  EXPECT_EQ(c4->Fields("ID_CUENTA").Value().AsInteger(), 41);
  ASSERT_TRUE(Locate(copy, 1));
  EXPECT_EQ(copy->Fields("CUENTAS").Chapter()->Status(), adRecUnmodified);
  // The deleted client's accounts stand deleted with it; taking the batch
  // back brings both.
  copy->CancelBatch(adAffectAllChapters);
  EXPECT_EQ(Rows(copy),
            deletedFirst ? (std::vector<std::string>{"8:3:tres", "8:1:uno", "8:2:dos"})
                         : (std::vector<std::string>{"8:1:uno", "8:2:dos", "8:3:tres"}));
  ASSERT_TRUE(Locate(copy, 3));
  EXPECT_EQ(copy->Fields("CUENTAS").Chapter()->RecordCount(), 2);
}

TEST(UadoUtilsTest, CopyPendingRecordsReplicatesStatesOriginalsAndChildren) {
  RS source = PendingClientes();
  source->SetFilter(Variant("ID_CLIENTE > 1"));
  RS target = CloneEmptyRecordset(source);
  ASSERT_TRUE(target);
  CopyPendingRecords(source, target);
  ExpectPendingClientes(target, true);
  // The source is as it was: its filter, its pending rows.
  EXPECT_EQ(source->Filter().AsString(), "ID_CLIENTE > 1");
  EXPECT_EQ(Rows(source, Variant(int(adFilterPendingRecords))),
            (std::vector<std::string>{"2:2:DOS", "4:3:tres", "1:4:cuatro"}));
}

TEST(UadoUtilsTest, ReplicateRecordKeepsAnEditThatChangedNothing) {
  RS source = Clientes();
  AddCliente(source, 1, "uno");
  source->UpdateBatch();
  source->Fields("NOMBRE").SetValue("uno");  // edited back to what it was
  source->Update();
  ASSERT_EQ(source->Status(), adRecModified);
  RS target = CloneEmptyRecordset(source);
  ReplicateRecord(source, target);
  EXPECT_EQ(target->Status(), adRecModified);
  EXPECT_EQ(target->Fields("SALDO").OriginalValue().AsInteger(), 10);
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"2:1:uno"}));
}

TEST(UadoUtilsTest, CopiesByStreamDetachedAndByAttributes) {
  RS source = PendingClientes();
  ExpectPendingClientes(CopyRecordsetByStream(PendingClientes()), false);
  ExpectPendingClientes(CopyRecordsetDetached(PendingClientes()), false);
  RS byAttr = TKvDB::CopiarRecordSetSegunAtributos(source, adFldKeyColumn);
  ExpectPendingClientes(byAttr, true);
  EXPECT_EQ(byAttr->Fields("SALDO").Attributes(),
            source->Fields("SALDO").Attributes() | adFldKeyColumn);
  EXPECT_EQ(byAttr->Fields("SALDO").NumericScale(), 2);
  EXPECT_EQ(byAttr->Fields("SALDO").Precision(), 18);

  RS empty = TKvDB::CopyStructureWithoutShape(source);
  EXPECT_EQ(empty->State(), adStateOpen);
  EXPECT_EQ(empty->RecordCount(), 0);
  EXPECT_EQ(empty->Fields().Count(), 4);

  EXPECT_FALSE(CopyRecordsetDetached(nullptr));
  EXPECT_FALSE(CopyRecordsetDetached(TRecordset::Create()));  // closed
  EXPECT_FALSE(CopyRecordsetByStream(nullptr));
  EXPECT_FALSE(CloneEmptyRecordset(nullptr));
}

TEST(UadoUtilsTest, CloneEmptyRecordsetKeepsStructureAndLeavesSourceAlone) {
  RS source = PendingClientes();
  source->SetFilter(Variant(int(adFilterPendingRecords)));
  source->SetAbsolutePosition(2);
  RS clone = CloneEmptyRecordset(source);
  EXPECT_EQ(source->Filter().AsInteger(), adFilterPendingRecords);
  EXPECT_EQ(source->AbsolutePosition(), 2);

  EXPECT_EQ(clone->RecordCount(), 0);
  clone->SetFilter(Variant(int(adFilterPendingRecords)));
  EXPECT_EQ(clone->RecordCount(), 0);
  clone->SetFilter(Variant(int(adFilterNone)));
  ASSERT_EQ(clone->Fields().Count(), 4);
  EXPECT_EQ(clone->Fields("SALDO").NumericScale(), 2);
  EXPECT_EQ(clone->Fields(0).Properties("BaseTableName").Value().AsString(), "CLIENTE");
  AddCliente(clone, 5, "cinco", {51});
  EXPECT_EQ(clone->Fields("CUENTAS").Chapter()->Fields(1).Name(), "IMPORTE");
}

TEST(UadoUtilsTest, MergeCurrentRecordKeepsTheCurrentRowAndTheReferenceRows) {
  RS source = PendingClientes();
  ASSERT_TRUE(Locate(source, 2));
  const int position = source->AbsolutePosition();

  RS alone = MergeCurrentRecord(source, nullptr);
  EXPECT_EQ(source->AbsolutePosition(), position);
  EXPECT_EQ(Rows(alone), (std::vector<std::string>{"2:2:DOS"}));
  EXPECT_EQ(Rows(alone, Variant(int(adFilterPendingRecords))),
            (std::vector<std::string>{"2:2:DOS"}));  // the deleted row 3 is gone too

  RS reference = Clientes();
  AddCliente(reference, 1, "otro nombre");
  AddCliente(reference, 3, "tres");
  reference->UpdateBatch();
  RS merged = MergeCurrentRecord(source, reference);
  EXPECT_EQ(Rows(merged, Variant(int(adFilterPendingRecords))),
            (std::vector<std::string>{"2:2:DOS", "4:3:tres"}));
  merged->SetFilter(Variant(int(adFilterNone)));
  merged->MoveLast();
  EXPECT_EQ(Rows(merged), (std::vector<std::string>{"8:1:uno", "2:2:DOS"}));
}

TEST(UadoUtilsTest, SameRecordByKeyOrByAllFields) {
  RS a = Clientes();
  AddCliente(a, 1, "uno");
  a->UpdateBatch();
  RS b = Clientes();
  AddCliente(b, 1, "UNO");  // same key, other name: the same row, edited
  b->UpdateBatch();
  EXPECT_TRUE(SameRecord(a, b));
  b->Fields("ID_CLIENTE").SetValue(2);  // the original key still counts
  b->Update();
  EXPECT_TRUE(SameRecord(a, b));
  EXPECT_FALSE(SameRecord(a, nullptr));
  EXPECT_FALSE(SameRecord(a, Clientes()));

  // Without a base table every field counts.
  for (const RS& rs : {a, b}) rs->Fields(0).Properties().Set("BaseTableName", "");
  EXPECT_FALSE(SameRecord(a, b));
  RS c = CopyRecordsetByStream(a);
  EXPECT_TRUE(SameRecord(a, c));

  // A new row compares every field, its auto-increment column as 0.
  RS n = Clientes();
  n->Fields(0).Properties().Set("ISAUTOINCREMENT", true);
  n->AddNew({"ID_CLIENTE", "NOMBRE", "SALDO"}, {99, "cero", 0});
  RS z = Clientes();
  z->AddNew({"ID_CLIENTE", "NOMBRE", "SALDO"}, {0, "cero", 0});
  EXPECT_TRUE(SameRecord(n, z));
  z->Fields("NOMBRE").SetValue("otro");
  EXPECT_FALSE(SameRecord(n, z));
}

TEST(UadoUtilsTest, HasAutoIncrementKeyLooksIntoChildren) {
  RS plain = Clientes();
  EXPECT_FALSE(HasAutoIncrementKey(plain));
  EXPECT_FALSE(HasAutoIncrementKey(nullptr));
  RS child = Clientes(true);
  EXPECT_TRUE(HasAutoIncrementKey(child));  // no row: the children's structure
  AddCliente(child, 1, "uno", {11});
  EXPECT_TRUE(HasAutoIncrementKey(child));
  RS own = Clientes();
  own->Fields("ID_CLIENTE").Properties().Set("ISAUTOINCREMENT", true);
  EXPECT_TRUE(HasAutoIncrementKey(own));
  // Without a key any auto-increment field answers.
  RS noKey = TRecordset::Create();
  noKey->Fields().Append("A", adInteger);
  noKey->Fields().Append("B", adInteger);
  noKey->Open();
  EXPECT_FALSE(HasAutoIncrementKey(noKey));
  noKey->Fields("B").Properties().Set("ISAUTOINCREMENT", true);
  EXPECT_TRUE(HasAutoIncrementKey(noKey));
}

Variant Bytes(std::vector<uint8_t> bytes) {
  Variant v = VarArrayCreate({{0, static_cast<int32_t>(bytes.size()) - 1}}, varByte);
  for (size_t i = 0; i < bytes.size(); ++i) VarArrayPut(v, Variant(bytes[i]), {int32_t(i)});
  return v;
}

TEST(UadoUtilsTest, VariantsEqualTable) {
  TDecimal d15;
  ASSERT_TRUE(TDecimal::TryParse("1.50", d15));
  Variant target = Variant(3);
  struct Case {
    Variant x, y;
    bool equal;
  } cases[] = {
      {Variant(), Variant(), true},
      {Variant(), Variant::Null(), false},
      {Variant::Null(), Variant(), false},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(0), false},
      {Variant(), Variant(0), false},
      {Variant(3), Variant(3.0), true},
      {Variant("a"), Variant("A"), false},
      {Variant(d15), Variant(StrToBcd("1.5")), true},
      {Variant(d15), Variant(1.5), true},
      {Variant(d15), Variant(1.51), false},
      {Bytes({1, 2, 3}), Bytes({1, 2, 3}), true},
      {Bytes({1, 2, 3}), Bytes({1, 2, 4}), false},
      {Bytes({1, 2}), Bytes({1, 2, 3}), false},
      {Bytes({}), Bytes({}), true},
      {Variant::ByRef(target), Variant(3), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(VariantsEqual(cases[i].x, cases[i].y), cases[i].equal) << "case " << i;
    EXPECT_EQ(VariantsEqual(cases[i].y, cases[i].x), cases[i].equal) << "case " << i;
  }
}

TEST(UadoUtilsTest, NormalizeDecimalVariantAndLogText) {
  TDecimal d;
  ASSERT_TRUE(TDecimal::TryParse("-123.4500", d));
  {
    TFormatSettings comma = FormatSettings();
    comma.DecimalSeparator = ',';
    ScopedFormatSettings scoped(comma);
    const Variant n = NormalizeDecimalVariant(Variant(d));
    EXPECT_EQ(n.VarType(), varFMTBcd);
    EXPECT_EQ(n.AsBcd().ToString('.'), "-123.4500");
  }
  struct Case {
    Variant value;
    TVarType type;
    std::string logText;
  } cases[] = {
      {Variant(), varEmpty, "unassigned"},
      {Variant::Null(), varNull, "NULL"},
      {Variant(5), varInteger, "5"},
      {Variant("5,5"), varOleStr, "5,5"},
      {Variant(true), varBoolean, "True"},
      {Bytes({1}), varArray | varByte, "(Array Byte)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeDecimalVariant(c.value).VarType(), c.type) << c.logText;
    EXPECT_EQ(VariantToLogText(c.value), c.logText);
  }
}

TEST(UadoUtilsTest, VariantToRecordsetTakesDispatchUnknownAndReferences) {
  RS rs = Clientes();
  Variant disp = Variant::Dispatch(rs);
  EXPECT_EQ(VariantToRecordset(disp), rs);
  EXPECT_EQ(VariantToRecordset(Variant::Unknown(rs)), rs);
  EXPECT_EQ(VariantToRecordset(Variant::ByRef(disp)), rs);
  EXPECT_FALSE(VariantToRecordset(Variant(1)));
  EXPECT_FALSE(VariantToRecordset(Variant::Dispatch(TStream::Create())));
}

TEST(TOrbelRecordsetTest, LogRecordsetDumpsRowsAndChildren) {
  test::FakeEnv env;
  env.SetNow(EncodeDate(2013, 12, 20) + EncodeTime(10, 15, 30, 123));
  ScopedEnv scoped{env};
  test::TempDir dir;
  const std::string file = dir.Path() + "rs.txt";
  RS rs = PendingClientes();
  rs->SetFilter(Variant(int(adFilterPendingRecords)));
  rs->SetAbsolutePosition(2);

  TOrbelRecordset::LogRecordset(rs, file, "Clientes ñ", false);
  TOrbelRecordset::LogRecordset(rs, file, "Solo cambios", true);
  const std::string bytes = test::ReadFile(file);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  EXPECT_EQ(SplitLines(AnsiToUtf8(bytes)),
            (std::vector<std::string>{
                "10:15:30.123 - Clientes ñ",
                "1 [Modificado] ID_CLIENTE=2, NOMBRE=DOS, SALDO=20",
                "       1 [Modificado] ID_CUENTA=21, IMPORTE=210",
                "2 [Eliminado] ID_CLIENTE=3, NOMBRE=tres, SALDO=30",
                "3 [Nuevo] ID_CLIENTE=4, NOMBRE=cuatro, SALDO=40",
                "       1 [Nuevo] ID_CUENTA=41, IMPORTE=41",
                "10:15:30.123 - Solo cambios",
                "1 [Modificado] NOMBRE=DOS",
                "       1 [Modificado] IMPORTE=210",
                "2 [Eliminado]",
                "3 [Nuevo] ID_CLIENTE=4, NOMBRE=cuatro, SALDO=40",
                "       1 [Nuevo] ID_CUENTA=41, IMPORTE=41",
            }));
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  EXPECT_EQ(rs->Filter().AsInteger(), adFilterPendingRecords);
  EXPECT_THROW(TOrbelRecordset::LogRecordset(rs, dir.Path() + "no/such/dir/x.txt", "t", false),
               EInOutError);
}

}  // namespace
}  // namespace kv
