#include "errors/UTVarResult.h"

#include <gtest/gtest.h>

#include "data/UadoUtils.h"
#include "errors/UEInfoVResult.h"
#include "errors/UEOrbel.h"

namespace kv {
namespace {

std::unique_ptr<TVarResult> Record(int32_t errorType, std::unique_ptr<TList> stack = nullptr) {
  return TVarResult::CreateWithValue(errorType, "Liquidación", "Procesar", 158, "Título", "Mensaje",
                                     "Violation of PRIMARY KEY", "ayuda.chm", 7, 4, u'L',
                                     std::move(stack));
}

std::unique_ptr<TList> Stack(const std::vector<int32_t>& types) {
  auto list = std::make_unique<TList>(true);
  for (int32_t t : types) {
    auto item = std::make_unique<TErrorItem>();
    item->SetErrorType(t);
    item->SetErrorCode(100 + t);
    item->SetFieldName("CAMPO" + std::to_string(t));
    list->Add(std::move(item));
  }
  return list;
}

TEST(VarResultTest, ArrayFormCellsAndBounds) {
  auto rs = TRecordset::Create();
  rs->Fields().Append("A", adInteger);
  rs->Open();
  auto r = Record(48, Stack({16, 64}));
  r->SetErrRecordset(Variant::Dispatch(rs));
  const Variant a = r->ToOleVariant();
  ASSERT_EQ(VarType(a), varArray | varVariant);
  ASSERT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 0);
  EXPECT_EQ(VarArrayHighBound(a, 1), 12);
  EXPECT_EQ(VarArrayLowBound(a, 2), 0);
  EXPECT_EQ(VarArrayHighBound(a, 2), 0);
  const std::vector<Variant> cells = {Variant(48),
                                      Variant("Liquidación"),
                                      Variant("Procesar"),
                                      Variant(158),
                                      Variant("Título"),
                                      Variant("Mensaje"),
                                      Variant("Violation of PRIMARY KEY"),
                                      Variant("ayuda.chm"),
                                      Variant(7),
                                      Variant(4),
                                      Variant("L")};
  for (int32_t c = 0; c < 11; ++c) {
    const Variant cell = VarArrayGet(a, {c, 0});
    EXPECT_EQ(VarType(cell), VarType(cells[c])) << c;
    EXPECT_EQ(VarCompareValue(cell, cells[c]), vrEqual) << c << " " << VarToStr(cell);
  }
  EXPECT_EQ(VarArrayGet(a, {12, 0}).AsDispatch(), rs);
  const Variant stack = VarArrayGet(a, {11, 0});
  ASSERT_EQ(VarArrayHighBound(stack, 1), 9);
  ASSERT_EQ(VarArrayHighBound(stack, 2), 1);
  EXPECT_EQ(VarArrayGet(stack, {1, 1}).AsInteger(), 164);  // ErrorCode
  EXPECT_EQ(VarArrayGet(stack, {2, 1}).AsInteger(), 64);   // ErrorType
  EXPECT_EQ(VarToStr(VarArrayGet(stack, {3, 0})), "CAMPO16");
  EXPECT_TRUE(VarArrayGet(stack, {6, 0}).IsEmpty());  // MasterBookMark

  // No list: cell 11 empty; an empty list: one row of ten empty cells.
  EXPECT_TRUE(VarArrayGet(Record(16)->ToOleVariant(), {11, 0}).IsEmpty());
  const Variant empty = VarArrayGet(Record(16, Stack({}))->ToOleVariant(), {11, 0});
  ASSERT_EQ(VarArrayHighBound(empty, 1), 9);
  ASSERT_EQ(VarArrayHighBound(empty, 2), 0);
  for (int32_t c = 0; c <= 9; ++c) EXPECT_TRUE(VarArrayGet(empty, {c, 0}).IsEmpty()) << c;

  // Back again.
  auto back = VarResultFromOleVariant(a);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToOleVariant(), a);
  EXPECT_EQ(back->EventType(), u'L');
  ASSERT_TRUE(back->StackErrors());
  EXPECT_EQ(back->StackErrors()->Item<TErrorItem>(1)->FieldName(), "CAMPO64");
  EXPECT_FALSE(VarResultFromOleVariant(Record(16)->ToOleVariant())->StackErrors());
  EXPECT_FALSE(VarResultFromOleVariant(Variant()));
}

TEST(VarResultTest, RebuildingChoosesAMissingTitleBySeverity) {
  struct Case {
    int32_t type;
    const char* title;
  };
  for (const Case& k : std::vector<Case>{{16, "Atención"},
                                         {32, "Atención"},
                                         {48, "Consulta"},
                                         {64, "Información"},
                                         {80, "Atención"},
                                         {0, ""}}) {
    auto r = TVarResult::CreateWithValue(k.type, "", "", 1, "", "", "", "", 0, 0, u'T', nullptr);
    EXPECT_EQ(VarResultFromOleVariant(r->ToOleVariant())->Title(), k.title) << k.type;
  }
}

TEST(VarResultTest, CombiningErrorTypes) {
  struct Case {
    int32_t current, next, result;
  };
  for (const Case& k : std::vector<Case>{{16, 64, 16},
                                         {64, 16, 16},
                                         {64, 48, 48},
                                         {32, 80, 80},
                                         {48, 80, 80},
                                         {16, 80, 16},
                                         {80, 64, 64},
                                         {80, 32, 32},
                                         {32, -1, 32},
                                         {0, 16, 0},
                                         {0, 80, 80}})
    EXPECT_EQ(CombineErrorType(k.current, k.next), k.result) << k.current << " " << k.next;
}

TEST(VarResultTest, PushingOntoTheStack) {
  struct Case {
    const char* what;
    int32_t own;
    int32_t pushed;
    std::vector<int32_t> pushedStack;
    int32_t result;
    int entries;
  };
  for (const Case& k : std::vector<Case>{
           {"a record without stack: its type, plainly", 16, 64, {}, 64, 1},
           {"a stack entry of 64 onto 16", 16, 48, {64}, 16, 1},
           {"entries combined in order", 64, 16, {80, 32}, 32, 2},
           {"80 onto 48", 48, 16, {80}, 80, 1},
       }) {
    auto r = Record(k.own);
    auto pushed = Record(k.pushed, k.pushedStack.empty() ? nullptr : Stack(k.pushedStack));
    r->InsertIntoStack(pushed.get(), nullptr);
    EXPECT_EQ(r->ErrorType(), k.result) << k.what;
    ASSERT_TRUE(r->StackErrors()) << k.what;
    EXPECT_EQ(r->StackErrors()->Count(), k.entries) << k.what;
  }

  // Without stack the entry is made of the record's own fields.
  auto r = Record(16);
  auto v = Record(64);
  r->InsertIntoStack(v->ToOleVariant(), nullptr);
  auto* item = r->StackErrors()->Item<TErrorItem>(0);
  EXPECT_EQ(item->ErrorCode(), 158);
  EXPECT_EQ(item->HelpContext(), 7);
  EXPECT_EQ(item->NativeMessage(), "Violation of PRIMARY KEY");
  EXPECT_TRUE(item->MasterBookMark().IsEmpty());

  // Entries already on the stack for the same row take a lower type.
  r->InsertIntoStack(Record(16, Stack({48})).get(), nullptr);
  EXPECT_EQ(r->StackErrors()->Item<TErrorItem>(0)->ErrorType(), 48);
  r->InsertIntoStack(static_cast<TVarResult*>(nullptr), nullptr);
  EXPECT_EQ(r->StackErrors()->Count(), 2);

  // An empty stack comes back from the array form as one none entry: it
  // carries nothing, so the record's own fields are pushed.
  auto withEmpty = VarResultFromOleVariant(Record(32, Stack({}))->ToOleVariant());
  ASSERT_EQ(withEmpty->StackErrors()->Count(), 1);
  auto target = Record(48);
  target->InsertIntoStack(withEmpty.get(), nullptr);
  EXPECT_EQ(target->ErrorType(), 32);
  EXPECT_EQ(target->StackErrors()->Item<TErrorItem>(0)->ErrorCode(), 158);
}

TEST(VarResultTest, RowsInErrorGoToTheErrorRecordset) {
  auto rs = TRecordset::Create();
  rs->Fields().Append("ID_X", adInteger);
  rs->Fields().Append("Nombre", adVarWChar, 20);
  rs->Open();
  for (int i = 1; i <= 3; ++i)
    rs->AddNew({"ID_X", "Nombre"}, {Variant(i), Variant("n" + std::to_string(i))});
  rs->UpdateBatch();

  auto r = Record(16);
  rs->SetAbsolutePosition(2);
  r->InsertIntoStack(Record(48).get(), rs);
  rs->SetAbsolutePosition(3);
  rs->Delete();
  r->InsertIntoStack(Record(48).get(), rs);
  EXPECT_EQ(rs->Status() & adRecDeleted, adRecDeleted);  // still deleted

  _RecordsetPtr err = VariantToRecordset(r->ErrRecordset());
  ASSERT_TRUE(err);
  ASSERT_EQ(err->RecordCount(), 2);
  auto* first = r->StackErrors()->Item<TErrorItem>(0);
  auto* second = r->StackErrors()->Item<TErrorItem>(1);
  err->SetBookmark(first->MasterBookMark());
  EXPECT_EQ(VarToStr(err->Fields("Nombre").Value()), "n2");
  err->SetBookmark(second->MasterBookMark());
  EXPECT_EQ(VarToStr(err->Fields("Nombre").Value()), "n3");

  // The array form carries the recordset along, and a push from it copies
  // its current row.
  auto other = Record(16);
  other->InsertIntoStack(r->ToOleVariant(), nullptr);
  EXPECT_EQ(VariantToRecordset(other->ErrRecordset())->RecordCount(), 1);
}

TEST(MessageParametersTest, SplittingAndFilling) {
  EXPECT_TRUE(SplitMessageParameters("").empty());
  EXPECT_EQ(SplitMessageParameters("a~"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(SplitMessageParameters("a\nb~c\nd"), (std::vector<std::string>{"a\nb", "c"}));

  std::string twelve, thirteen, twelveSpecs;
  for (int i = 1; i <= 12; ++i) {
    twelve += (i > 1 ? "~" : "") + std::to_string(i);
    twelveSpecs += "%s.";
  }
  thirteen = twelve + "~13";
  struct Case {
    const char* tmpl;
    std::string params;
    std::string result;
  };
  for (const Case& k : std::vector<Case>{
           {"Concepto %s de la liquidación %s", "900~39", "Concepto 900 de la liquidación 39"},
           {"%s %s %s", "a~b", "%s %s %s"},    // a specifier without a match
           {"100%% listo", "", "100% listo"},  // no parameter still formats
           {"%1:s-%0:s", "a~b", "b-a"},
           {"[%s][%s]", "a~", "[a][]"},
           {"%d", "x", "%d"},  // a wrong specifier
           {"sin parámetros", "a~b", "sin parámetros"},
           {"%s", "uno\ndos", "uno"},
       })
    EXPECT_EQ(FillMessageParameters(k.tmpl, k.params), k.result) << k.tmpl;
  EXPECT_EQ(FillMessageParameters(twelveSpecs, twelve), "1.2.3.4.5.6.7.8.9.10.11.12.");
  EXPECT_EQ(FillMessageParameters(twelveSpecs + "%%", thirteen), twelveSpecs + "%%");
}

TEST(RaiseIfErrorResultTest, RaisesOnlyForAnErrorRecord) {
  EXPECT_NO_THROW(RaiseIfErrorResult(Variant()));
  EXPECT_NO_THROW(RaiseIfErrorResult(Variant(16)));
  EXPECT_NO_THROW(RaiseIfErrorResult(Record(0)->ToOleVariant()));
  const Variant error = Record(16)->ToOleVariant();
  try {
    RaiseIfErrorResult(error);
    FAIL() << "no EInfoVResult";
  } catch (const EInfoVResult& e) {
    EXPECT_STREQ(e.what(), "Violation of PRIMARY KEY");
    EXPECT_STREQ(e.ClassName(), "EInfoVResult");
    EXPECT_EQ(e.VarResult, error);
  }
}

}  // namespace
}  // namespace kv
