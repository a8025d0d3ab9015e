#include "clientdata/UControlesCliente.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clientdata/uFieldsVX.h"
#include "data/UadoUtils.h"
#include "platform/ado/rowset.h"

namespace kv {
namespace {

using RS = _RecordsetPtr;

// DATO_FIJO (ID_DATO_FIJO, DESCRIPCION, ID_ORIGEN (base column ID_DATO_FIJO),
// DETALLE (ID_DETALLE, ID_DATO_FIJO, IMPORTE)): two committed runs with one
// and two detail rows.
RS Liquidaciones() {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID_DATO_FIJO", adInteger);
  rs->Fields().Append("DESCRIPCION", adVarWChar, 40);
  rs->Fields().Append("ID_ORIGEN", adInteger);
  rs->Fields("ID_ORIGEN").Properties().Set("BaseColumnName", "ID_DATO_FIJO");
  rs->Fields().Append("DETALLE", adChapter);
  RS shape = rs->Fields("DETALLE").ChildShape();
  shape->Fields().Append("ID_DETALLE", adInteger);
  shape->Fields().Append("ID_DATO_FIJO", adInteger);
  shape->Fields().Append("IMPORTE", adNumeric);
  rs->Open();
  for (int run = 1; run <= 2; ++run) {
    rs->AddNew({"ID_DATO_FIJO", "DESCRIPCION"}, {run, run == 1 ? "Mensual" : "SAC1 2013"});
    for (int line = 1; line <= run; ++line)
      rs->Fields("DETALLE").Chapter()->AddNew({"ID_DETALLE", "ID_DATO_FIJO", "IMPORTE"},
                                              {run * 10 + line, run, Variant(StrToBcd("100.50"))});
  }
  rs->UpdateBatch(adAffectAllChapters);
  rs->MoveFirst();
  return rs;
}

class ClientDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master.Name = "Liquidaciones";
    detail.Name = "Detalle";
    master.Set_WithID(true);
    master.Set_IDFieldName(" id_dato_fijo ");
    detail.Set_WithID(true);
    detail.Set_IDFieldName("ID_DETALLE");
    master.SetRecordset(Liquidaciones());
    detail.SetDataSetField(static_cast<TDataSetField*>(&master.FieldByName("DETALLE")));
    detail.Open();
  }
  // Pending rows of the whole hierarchy, as getRecordsetStates sees them
  // (on clones: the datasets' cursors stay).
  int Pending() {
    RS rows = master.Recordset()->Clone();
    int states = TKvDB::getRecordsetStates(rows);
    for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext())
      states |= TKvDB::getRecordsetStates(rows->Fields("DETALLE").Chapter()->Clone());
    return states;
  }

  TClientDatasetVX master;
  TClientDatasetVX detail;
};

TEST_F(ClientDatasetTest, NewRowsGetTemporaryIdentifiersDownTheHierarchy) {
  EXPECT_EQ(master.Get_IDFieldName(), "ID_DATO_FIJO");
  master.Insert();
  EXPECT_EQ(master.FieldByName("ID_DATO_FIJO").AsInteger(), -1);
  // A column that is the identifier under another name takes it too.
  EXPECT_EQ(master.FieldByName("ID_ORIGEN").AsInteger(), -1);
  master.FieldByName("DESCRIPCION").SetAsStringValue("Vacaciones");
  EXPECT_EQ(detail.RecordCount(), 0);

  // A detail row of an inserting master: the master is written first.
  detail.Insert();
  EXPECT_EQ(master.State(), dsEdit);
  EXPECT_EQ(master.StateVx(), dsInsert);
  EXPECT_EQ(master.Recordset()->Status(), adRecNew);
  EXPECT_EQ(master.FieldByName("DESCRIPCION").AsString(), "Vacaciones");
  EXPECT_EQ(detail.FieldByName("ID_DETALLE").AsInteger(), -1);
  EXPECT_EQ(detail.FieldByName("ID_DATO_FIJO").AsInteger(), -1);
  EXPECT_TRUE(detail.FieldIsAncestorLinkField("id_dato_fijo"));
  EXPECT_FALSE(detail.FieldIsAncestorLinkField("ID_DETALLE"));
  EXPECT_FALSE(master.FieldIsAncestorLinkField("ID_DATO_FIJO"));
  detail.FieldByName("IMPORTE").SetAsStringValue("10.5");
  detail.Post();
  detail.Insert();
  EXPECT_EQ(detail.FieldByName("ID_DETALLE").AsInteger(), -2);
  detail.Post();
  EXPECT_TRUE(detail.NeedApply());

  master.PostAll();
  EXPECT_EQ(master.State(), dsBrowse);
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Insert();
  master.Cancel();
  master.Insert();
  EXPECT_EQ(master.FieldByName("ID_DATO_FIJO").AsInteger(), -3);
  master.Post();
  EXPECT_EQ(master.RecordCount(), 4);
  EXPECT_EQ(Pending(), kRsStateNew);

  // Without _WithID the owner gives the identifier.
  master.Set_WithID(false);
  int asked = 0;
  master.Set_OnRequireID([&](TClientDatasetVX& ds) {
    ++asked;
    ds.FieldByName("ID_DATO_FIJO").SetValue(500);
  });
  master.Insert();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(master.FieldByName("ID_DATO_FIJO").AsInteger(), 500);
  master.Cancel();
}

TEST_F(ClientDatasetTest, PermissionsRefuseEachKindOfChangeSilently) {
  struct {
    const char* what;
    void (TClientDatasetVX::*deny)(bool);
    std::function<void(TClientDatasetVX&)> act;
  } cases[] = {
      {"edit", &TClientDatasetVX::Set_CanEdit, [](TClientDatasetVX& d) { d.Edit(); }},
      {"insert", &TClientDatasetVX::Set_CanInsert, [](TClientDatasetVX& d) { d.Insert(); }},
      {"delete", &TClientDatasetVX::Set_CanDelete, [](TClientDatasetVX& d) { d.Delete(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (TClientDatasetVX* ds : {&master, &detail}) {
      (ds->*c.deny)(false);
      const int rows = ds->RecordCount();
      EXPECT_THROW(c.act(*ds), EAbort);
      EXPECT_EQ(ds->State(), dsBrowse);
      EXPECT_EQ(ds->RecordCount(), rows);
      (ds->*c.deny)(true);
    }
    EXPECT_EQ(Pending(), 0);
    EXPECT_EQ(master.State(), dsBrowse);
  }
  // A new row stays editable and deletable whatever the permissions.
  master.Insert();
  master.Post();
  master.Set_CanEdit(false);
  master.Set_CanDelete(false);
  master.Edit();
  master.Cancel();
  master.Delete();
  EXPECT_EQ(master.RecordCount(), 2);
  // CanModify false: the dataset refuses every change.
  master.SetCanModify(false);
  EXPECT_FALSE(master.CanModify());
  EXPECT_THROW(master.Insert(), EDatabaseError);
  // With the events off, the checks attached to them are off too.
  master.SetCanModify(true);
  const TDatasetEventSVx before = master.DisableAllEvents({EvOnCalcFields});
  EXPECT_EQ(before, TDatasetEventSVx::All());
  master.Edit();
  EXPECT_EQ(master.State(), dsEdit);
  master.Cancel();
  master.SetDatasetEventSVX(before);
  EXPECT_THROW(master.Edit(), EAbort);
}

TEST_F(ClientDatasetTest, DetailChangesMarkTheMasterRowChanged) {
  master.Next();
  ASSERT_EQ(detail.RecordCount(), 2);
  detail.Edit();
  detail.FieldByName("IMPORTE").SetAsStringValue("7");
  detail.Post();
  EXPECT_EQ(master.State(), dsEdit);
  EXPECT_EQ(master.StateVx(), dsEdit);
  detail.Delete();
  EXPECT_EQ(detail.RecordCount(), 1);
  // Moving on: the master is written first, then the detail.
  detail.Edit();
  detail.FieldByName("IMPORTE").SetAsStringValue("8");
  detail.PostAllWhenMove();
  EXPECT_EQ(detail.State(), dsBrowse);
  EXPECT_EQ(master.State(), dsEdit);  // the detail's post marked it changed again
  master.PostAll();
  EXPECT_EQ(detail.FieldByName("IMPORTE").Value().AsBcd(), StrToBcd("8"));
  master.ResyncAll();
  EXPECT_EQ(master.State(), dsBrowse);
  EXPECT_EQ(detail.State(), dsBrowse);
  EXPECT_EQ(master.Recordset()->Status(), adRecModified);
  EXPECT_EQ(Pending(), kRsStateModified | kRsStateDeleted);

  // The hierarchy, pending changes and all, survives a round trip through a
  // file.
  const std::filesystem::path dir = testing::TempDir() + "/clientds";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  master.Recordset()->Save((dir / "liq.kdb").string());
  RS reread = TRecordset::Create();
  reread->OpenFile((dir / "liq.kdb").string());
  master.SetRecordset(reread);
  EXPECT_TRUE(detail.Active());
  EXPECT_EQ(Pending(), kRsStateModified | kRsStateDeleted);
  std::filesystem::remove_all(dir);
}

TEST_F(ClientDatasetTest, CancelAllTakesBackMasterAndEveryDetail) {
  // Changes in both runs and their details, and a new run with a detail.
  detail.Edit();
  detail.FieldByName("IMPORTE").SetAsStringValue("1");
  detail.Post();
  master.Next();
  detail.Delete();
  master.Insert();
  detail.Insert();
  detail.Post();
  master.PostAll();
  ASSERT_EQ(master.RecordCount(), 3);
  ASSERT_NE(Pending(), 0);

  std::vector<std::string> events;
  master.BeforeCancel = [&](TDataSet&) { events.push_back("BeforeCancel"); };
  master.AfterCancel = [&](TDataSet&) { events.push_back("AfterCancel"); };
  master.AfterScroll = [&](TDataSet&) { events.push_back("AfterScroll"); };
  master.CancelAll(arAll);
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(master.DatasetEventSVX(), TDatasetEventSVx::All());
  EXPECT_EQ(master.RecordCount(), 2);
  EXPECT_EQ(Pending(), 0);
  master.First();
  EXPECT_EQ(detail.FieldByName("IMPORTE").Value().AsBcd(), StrToBcd("100.50"));
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 2);

  // CancelBatchVX of the current row only.
  master.First();
  master.Edit();
  master.FieldByName("DESCRIPCION").SetAsStringValue("x");
  master.Post();
  master.Next();
  master.Edit();
  master.FieldByName("DESCRIPCION").SetAsStringValue("y");
  master.Post();
  master.CancelBatchVX(arCurrent);
  EXPECT_EQ(master.FieldByName("DESCRIPCION").AsString(), "SAC1 2013");
  master.First();
  EXPECT_EQ(master.FieldByName("DESCRIPCION").AsString(), "x");
}

TEST_F(ClientDatasetTest, EventsOffAndOn) {
  std::vector<std::string> events;
  auto rec = [&](const char* n) { return [&events, n](TDataSet&) { events.push_back(n); }; };
  master.BeforeEdit = rec("BeforeEdit");
  master.AfterPost = rec("AfterPost");
  master.AfterScroll = rec("AfterScroll");
  master.OnCalcFields = rec("OnCalcFields");
  detail.AfterScroll = rec("detail.AfterScroll");
  detail.OnCalcFields = rec("detail.OnCalcFields");
  auto calc = std::make_unique<TDBField>(ftString);
  calc->SetFieldName("CALC");
  calc->SetFieldKind(fkCalculated);
  TDBField::Attach(std::move(calc), detail);

  const TDatasetEventSVx all = master.DisableAllEvents({});
  master.Next();
  master.Edit();
  master.FieldByName("DESCRIPCION").SetAsStringValue("z");
  master.Post();
  // The detail follows its master with only its calculated fields on.
  EXPECT_EQ(events, (std::vector<std::string>{"detail.OnCalcFields"}));
  EXPECT_FALSE(master.NeedApply());
  events.clear();
  master.SetDatasetEventSVX(all);
  master.Prior();
  EXPECT_EQ(events, (std::vector<std::string>{"detail.OnCalcFields", "AfterScroll"}));
  EXPECT_EQ(detail.DatasetEventSVX(), TDatasetEventSVx::All());
}

TEST(ClientDatasetFieldsTest, FieldDefinitionsFromTheRecordset) {
  RS rs = TRecordset::Create();
  rs->Fields().Append("ID", adInteger, 0, adFldFixed);  // neither updatable bit: read-only
  rs->Fields("ID").Properties().Set("ISAUTOINCREMENT", true);
  rs->Fields().Append("NOMBRE", adVarChar, 30);
  rs->Fields().Append("nombre_", adVarChar, 10);
  rs->Fields().Append("IMPORTE", adNumeric);
  rs->Fields("IMPORTE").SetPrecision(19);
  rs->Fields("IMPORTE").SetNumericScale(4);
  rs->Fields().Append("ALTA", adDBTimeStamp);
  rs->Fields().Append("CLAVE", adGUID);
  rs->Fields().Append("FILA", adInteger, 0, adFldRowID | adFldUpdatable);
  rs->Fields().Append("CODIGO", adInteger);
  rs->Fields("CODIGO").Properties().Set("ISAUTOINCREMENT", false);
  rs->Fields().Append("X1", adInteger);
  rs->Fields().Append("X2", adInteger);
  rs->Fields().Append("X3", adInteger);
  rs->Open();
  // A server's SELECT can give unnamed and repeated columns, which fabricated
  // recordsets refuse: name them as a provider does.
  auto& cols = TRecordsetAccess::DataPtr(*rs)->Defs();
  cols[8].Name = "NOMBRE";
  cols[9].Name = "";
  cols[10].Name = "NOMBRE";
  TClientDatasetVX ds;
  ds.SetRecordset(rs);
  const TDBFieldDefs& defs = ds.FieldDefs();
  ASSERT_EQ(defs.Count(), 11);
  EXPECT_EQ(defs[8].Name, "NOMBRE_1");
  EXPECT_EQ(defs[9].Name, "COLUMN1");
  EXPECT_EQ(defs[10].Name, "NOMBRE_2");  // NOMBRE_1 is taken by now
  EXPECT_EQ(defs[10].FieldNo, 11);
  EXPECT_EQ(defs[0].DataType, ftAutoInc);
  EXPECT_TRUE(defs[0].Attributes & faReadonly);
  EXPECT_TRUE(defs[0].Attributes & faFixed);
  EXPECT_EQ(defs[1].Size, 30);
  EXPECT_EQ(defs[3].DataType, ftFMTBcd);
  EXPECT_EQ(defs[3].Precision, 19);
  EXPECT_EQ(defs[3].Size, 4);
  EXPECT_EQ(defs[5].Size, 38);
  EXPECT_TRUE(defs[6].Attributes & faHiddenCol);
  EXPECT_EQ(defs[7].DataType, ftInteger);
  EXPECT_EQ(ds.FindField("FILA"), nullptr);
  EXPECT_NE(dynamic_cast<TDecimalFieldVX*>(&ds.FieldByName("IMPORTE")), nullptr);
  EXPECT_NE(dynamic_cast<TDateTimeFieldVx*>(&ds.FieldByName("ALTA")), nullptr);
  EXPECT_TRUE(ds.FieldByName("ID").ReadOnly());
}

TEST(ClientDatasetFieldsTest, CreateDataSetKeyBookmarkAndSearches) {
  TClientDatasetVX ds;
  ds.FieldDefs().Add("CODIGO", ftInteger, 0, true);
  ds.FieldDefs().Add("NOMBRE", ftString, 30);
  ds.FieldDefs().Add("NOTAS", ftMemo);
  ds.CreateDataSet();
  EXPECT_EQ(ds.Recordset()->Fields("NOMBRE").Type(), adVarChar);
  EXPECT_EQ(ds.Recordset()->Fields("NOTAS").DefinedSize(), 2147483647);
  EXPECT_EQ(ds.Recordset()->Fields("CODIGO").Attributes() & (adFldIsNullable | adFldMayBeNull), 0);
  EXPECT_EQ(ds.Recordset()->Fields("NOMBRE").Attributes() & 0x60, 0x60);
  EXPECT_TRUE(ds.RecnoMenor0());
  ds.Insert();
  EXPECT_TRUE(ds.Recnoigual0());
  for (int i = 1; i <= 3; ++i) {
    if (i > 1) ds.Insert();
    ds.FieldByName("CODIGO").SetValue(i);
    ds.FieldByName("NOMBRE").SetAsStringValue("Concepto " + std::to_string(i));
    ds.Post();
  }
  EXPECT_TRUE(ds.RecnoMayor0());
  ds.Prior();
  ds.SaveBookmarkVX();
  EXPECT_EQ(ds.BookMarkVX()->FieldNames(), "CODIGO;NOMBRE");
  EXPECT_EQ(ds.BookMarkVX()->FieldCount(), 2);
  // The key bookmark finds the row again in a reloaded copy of the data.
  ds.SetRecordset(CopyRecordsetByStream(ds.Recordset()));
  EXPECT_EQ(ds.FieldByName("CODIGO").AsInteger(), 1);
  EXPECT_TRUE(ds.GotoBookmarkVX());
  EXPECT_EQ(ds.FieldByName("CODIGO").AsInteger(), 2);

  // Empty keys, unknown fields and misses are "not found", never errors.
  for (const Variant& key : {Variant(), Variant::Null(), Variant("")}) {
    EXPECT_FALSE(ds.Locate("CODIGO", key, 0));
    EXPECT_TRUE(ds.Lookup("CODIGO", key, "NOMBRE").IsNull());
  }
  EXPECT_FALSE(ds.Locate("NO_EXISTE", 1, 0));
  EXPECT_TRUE(ds.Lookup("NO_EXISTE", 1, "NOMBRE").IsNull());
  EXPECT_EQ(ds.Lookup("CODIGO", 3, "NOMBRE").AsString(), "Concepto 3");
  EXPECT_TRUE(ds.Locate("NOMBRE", "concepto 1", loCaseInsensitive));
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST(ClientDatasetFieldsTest, AnEmptyMasterOpensItsDetailsWithoutLeavingARow) {
  RS rs = Liquidaciones();
  RS empty = CloneEmptyRecordset(rs);
  TClientDatasetVX master, detail;
  master.Set_WithID(true);
  master.Set_IDFieldName("ID_DATO_FIJO");
  master.SetRecordset(rs);
  detail.SetDataSetField(static_cast<TDataSetField*>(&master.FieldByName("DETALLE")));
  detail.Open();
  int opened = 0;
  master.AfterOpen = [&](TDataSet&) {
    ++opened;
    EXPECT_EQ(master.DetailCount(), 1);
  };
  master.SetRecordset(empty);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(master.isEmptryVx());
  EXPECT_EQ(master.Recordset()->RecordCount(), 0);
  EXPECT_EQ(TKvDB::getRecordsetStates(master.Recordset()), 0);
  EXPECT_TRUE(detail.Active());
  EXPECT_EQ(detail.RecordCount(), 0);
  EXPECT_EQ(master.GetDetailDataset(0), &detail);
  EXPECT_EQ(master.FieldByName("DETALLE").DisplayText(), "Detalle");
  EXPECT_FALSE(master.NeedApply());

  // While its form is read, Active is only recorded.
  master.Close();
  master.BeginLoading();
  master.Open();
  EXPECT_FALSE(master.Active());
  master.Loaded();
  EXPECT_TRUE(master.Active());
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(detail.Active());
}

}  // namespace
}  // namespace kv
