#include "errors/UObjectFactory.h"

#include <gtest/gtest.h>

#include "platform/sysutils.h"

namespace kv {

// Test classes: a person with a joined address, a detail list of phones, a
// string list and one property of each kind.
class TAddress : public TObject {
  Q_GADGET
  Q_PROPERTY(int Id READ Id WRITE SetId)
  Q_PROPERTY(std::string City READ City WRITE SetCity)
 public:
  const QMetaObject* ClassType() const override { return &staticMetaObject; }
  int Id() const { return FId; }
  void SetId(int v) { FId = v; }
  const std::string& City() const { return FCity; }
  void SetCity(const std::string& v) { FCity = v; }

 private:
  int FId = 0;
  std::string FCity;
};

class TPhone : public TObject {
  Q_GADGET
  Q_PROPERTY(std::string Number READ Number WRITE SetNumber)
 public:
  const QMetaObject* ClassType() const override { return &staticMetaObject; }
  const std::string& Number() const { return FNumber; }
  void SetNumber(const std::string& v) { FNumber = v; }

 private:
  std::string FNumber;
};

class TPerson : public TObject {
  Q_GADGET
  Q_PROPERTY(int Id READ Id WRITE SetId)
  Q_PROPERTY(std::string Name READ Name WRITE SetName)
  Q_PROPERTY(double Salary READ Salary WRITE SetSalary)
  Q_PROPERTY(char16_t Initial READ Initial WRITE SetInitial)
  Q_PROPERTY(char Grade READ Grade WRITE SetGrade)
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(kv::Variant Extra READ Extra WRITE SetExtra)
  Q_PROPERTY(qint64 Big READ Big WRITE SetBig)
  Q_PROPERTY(kv::TStringList* Notes READ Notes WRITE SetNotes)
  Q_PROPERTY(kv::TAddress* Address READ Address WRITE SetAddress)
  Q_PROPERTY(kv::TList* Phones READ Phones WRITE SetPhones)
 public:
  const QMetaObject* ClassType() const override { return &staticMetaObject; }
  Q_INVOKABLE void Initialize() { Initialized = true; }

  int Id() const { return FId; }
  void SetId(int v) { FId = v; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { FName = v; }
  double Salary() const { return FSalary; }
  void SetSalary(double v) { FSalary = v; }
  char16_t Initial() const { return FInitial; }
  void SetInitial(char16_t v) { FInitial = v; }
  char Grade() const { return FGrade; }
  void SetGrade(char v) { FGrade = v; }
  bool Active() const { return FActive; }
  void SetActive(bool v) { FActive = v; }
  const Variant& Extra() const { return FExtra; }
  void SetExtra(const Variant& v) { FExtra = v; }
  qint64 Big() const { return FBig; }
  void SetBig(qint64 v) { FBig = v; }
  TStringList* Notes() const { return FNotes.get(); }
  void SetNotes(TStringList* v) { FNotes.reset(v); }  // takes it over
  TAddress* Address() const { return FAddress; }      // joined: not owned
  void SetAddress(TAddress* v) { FAddress = v; }
  TList* Phones() const { return FPhones.get(); }
  void SetPhones(TList* v) { FPhones.reset(v); }  // takes it over

  bool Initialized = false;

 private:
  int FId = 0;
  std::string FName;
  double FSalary = 0;
  char16_t FInitial = u' ';
  char FGrade = ' ';
  bool FActive = false;
  Variant FExtra;
  qint64 FBig = 0;
  std::unique_ptr<TStringList> FNotes;
  TAddress* FAddress = nullptr;
  std::unique_ptr<TList> FPhones;
};

namespace {

TEST(ObjectControllerTest, KindsAndTypeNamesComeFromThePublishedTypes) {
  TObjectController c(ClassOf<TPerson>());
  struct Case {
    const char* name;
    int kind;
    const char* type;
  };
  for (const Case& k : std::vector<Case>{{"id", tkInteger, "INTEGER"},
                                         {"NAME", tkUString, "STRING"},
                                         {"Salary", tkFloat, "DOUBLE"},
                                         {"Initial", tkWChar, "WIDECHAR"},
                                         {"Grade", tkChar, "CHAR"},
                                         {"Active", tkEnumeration, "BOOLEAN"},
                                         {"Extra", tkVariant, "OLEVARIANT"},
                                         {"Big", tkInt64, "INT64"},
                                         {"Notes", tkClass, "TSTRINGLIST"},
                                         {"Address", tkClass, "TADDRESS"},
                                         {"Phones", tkClass, "TLIST"},
                                         {"Missing", 0, ""}}) {
    EXPECT_EQ(c.GetTypeKind(k.name), k.kind) << k.name;
    EXPECT_EQ(c.GetTypeName(k.name), k.type) << k.name;
  }
}

TEST(ObjectControllerTest, ReadsAndWritesByKindAndNeverRaises) {
  TObjectController c(ClassOf<TPerson>());
  TPerson p;
  struct Case {
    const char* name;
    Variant in;
    int result;
    Variant out;
  };
  for (const Case& k : std::vector<Case>{
           {"Id", Variant("42"), 0, Variant(42)},
           {"Name", Variant(7), 0, Variant("7")},
           {"Salary", Variant(5), 0, Variant(5.0)},
           {"Initial", Variant("Ñandú"), 0, Variant("Ñ")},
           {"Grade", Variant("Bien"), 0, Variant("B")},
           {"Active", Variant(true), 0, Variant(1)},
           {"Extra", Variant::Null(), 0, Variant::Null()},
           {"Big", Variant(5), 0, Variant()},  // a kind the converter does not carry
           // Failures keep the value that was there.
           {"Initial", Variant(""), 1, Variant("Ñ")},
           {"Grade", Variant(""), 1, Variant("B")},
           {"Id", Variant("x"), 1, Variant(42)},
           {"Address", Variant(12345), 1, Variant(0LL)},
           {"Nobody", Variant(1), 0, Variant()},
       }) {
    EXPECT_EQ(c.SetPropertyByName(&p, k.name, k.in), k.result) << k.name;
    Variant v;
    EXPECT_EQ(c.GetPropertyByName(&p, k.name, v), 0) << k.name;
    EXPECT_EQ(VarType(v), VarType(k.out)) << k.name;
    EXPECT_TRUE(VarCompareValue(v, k.out) == vrEqual || (v.IsEmpty() && k.out.IsEmpty()))
        << k.name << " " << VarToStr(v);
  }
  EXPECT_EQ(p.Big(), 0);
}

TEST(VarArrayTest, BoundsStringsAndLimits) {
  TVarArray a({0, 12, 0, 0});
  EXPECT_EQ(a.DimensionsCount(), 2);
  EXPECT_EQ(a.GetHighArray(1), 12);
  EXPECT_EQ(a.GetHighArray(2), 0);
  EXPECT_EQ(a.GetHighArray(3), 0);
  EXPECT_TRUE(TVarArray({0, 3, 1, 0}).IsEmpty());
  EXPECT_TRUE(a.SetValue(12, 0, Variant("x")));
  EXPECT_EQ(VarToStr(a.GetValue(12, 0)), "x");
  EXPECT_THROW(a.GetValue(13, 0), EVariantBadIndexError);
  EXPECT_TRUE(TVarArray().GetValue(1, 1).IsEmpty());
  EXPECT_TRUE(TVarArray(std::vector<std::string>{}).IsNull());
  auto list = TVarArray(std::vector<std::string>{"uno", "dos"}).GetArrayToStrings();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Strings, (std::vector<std::string>{"uno", "dos"}));
  EXPECT_FALSE(TVarArray(Variant(3)).GetArrayToStrings());
}

// Person columns 0..4, the joined address in 5..6, the phones nested in 3.
std::unique_ptr<TConvertInfo> PersonInfo() {
  auto info = std::make_unique<TConvertInfo>(
      ClassOf<TPerson>(), std::vector<std::string>{"Id", "Name", "Notes", "Phones", "Address"},
      std::vector<int>{0, 1, 2, 3, 4}, "Id");
  EXPECT_TRUE(info->AddInfo(ClassOf<TAddress>(), {"Id", "City"}, {5, 6}, ClassOf<TPerson>(),
                            "Address", "id"));
  TConvertInfo* phones =
      info->AddInfo(ClassOf<TPhone>(), {"Number"}, {0}, ClassOf<TPerson>(), "Phones", "");
  EXPECT_TRUE(phones);
  EXPECT_EQ(phones->NestKind(), nkMasterDetail);
  EXPECT_FALSE(info->AddInfo(ClassOf<TPhone>(), {"Number"}, {0}, ClassOf<TList>(), "X", ""));
  return info;
}

TEST(ConvertInfoTest, ObjectsToArrayAndBackWithJoinsDetailsAndStringLists) {
  TAddress cordoba;
  cordoba.SetId(7);
  cordoba.SetCity("Córdoba");
  TPerson ana, luis;
  ana.SetId(1);
  ana.SetName("Ana");
  ana.SetAddress(&cordoba);
  ana.SetNotes(new TStringList);
  ana.Notes()->Strings = {"a", "b"};
  ana.SetPhones(new TList(true));
  for (const char* n : {"111", "222"}) {
    auto phone = std::make_unique<TPhone>();
    phone->SetNumber(n);
    ana.Phones()->Add(std::move(phone));
  }
  luis.SetId(2);
  luis.SetName("Luis");
  luis.SetAddress(&cordoba);

  auto info = PersonInfo();
  EXPECT_TRUE(info->VarArray().IsEmpty());  // no list yet
  info->SetList({&ana, &luis});
  const Variant array = info->VarArray();
  ASSERT_EQ(VarArrayDimCount(array), 2);
  EXPECT_EQ(VarArrayHighBound(array, 1), 6);
  EXPECT_EQ(VarArrayHighBound(array, 2), 1);
  EXPECT_EQ(VarToStr(VarArrayGet(array, {1, 1})), "Luis");
  EXPECT_EQ(VarToStr(VarArrayGet(array, {6, 1})), "Córdoba");
  EXPECT_TRUE(VarArrayGet(array, {4, 0}).IsEmpty());  // class-typed: skipped
  EXPECT_TRUE(VarArrayGet(array, {3, 1}).IsEmpty());  // no phones
  const Variant phones = VarArrayGet(array, {3, 0});
  ASSERT_EQ(VarArrayHighBound(phones, 2), 1);
  EXPECT_EQ(VarToStr(VarArrayGet(phones, {0, 1})), "222");
  EXPECT_EQ(VarToStr(VarArrayGet(VarArrayGet(array, {2, 0}), {1})), "b");
  EXPECT_TRUE(VarArrayGet(array, {2, 1}).IsNull());  // an empty string list

  auto back = PersonInfo();
  back->SetVarArray(array);
  std::unique_ptr<TList> list = back->List();
  back.reset();  // the objects outlive the tree, joined ones included
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 2);
  auto* a = list->Item<TPerson>(0);
  auto* l = list->Item<TPerson>(1);
  EXPECT_TRUE(a->Initialized);
  EXPECT_EQ(a->Name(), "Ana");
  ASSERT_TRUE(a->Address());
  EXPECT_EQ(a->Address(), l->Address());  // shared by key
  EXPECT_EQ(a->Address()->City(), "Córdoba");
  ASSERT_TRUE(a->Phones());
  ASSERT_EQ(a->Phones()->Count(), 2);
  EXPECT_EQ(a->Phones()->Item<TPhone>(1)->Number(), "222");
  EXPECT_FALSE(l->Phones());
  ASSERT_TRUE(a->Notes());
  EXPECT_EQ(a->Notes()->Strings, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(l->Notes());
  EXPECT_TRUE(l->Notes()->Strings.empty());
}

TEST(ConvertInfoTest, EmptyRowsAndNamesWithABlank) {
  Variant array = VarArrayCreate({{0, 6}, {0, 1}}, varVariant);
  VarArrayPut(array, Variant(9), {0, 1});
  VarArrayPut(array, Variant("Eva"), {1, 1});
  VarArrayPut(array, Variant(3.5), {2, 1});

  // Without children an all-empty row is a none entry.
  TConvertInfo flat(ClassOf<TPerson>(), {"Id", "Name", "Salary"}, {0, 1, 2}, "");
  flat.SetVarArray(array);
  auto list = flat.List();
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Items(0), nullptr);
  EXPECT_EQ(list->Item<TPerson>(1)->Salary(), 3.5);

  // With children it is left out.
  auto withChild = PersonInfo();
  withChild->SetVarArray(array);
  list = withChild->List();
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Item<TPerson>(0)->Id(), 9);

  // "Full Name" stops the names: neither it nor Salary is read or written.
  TConvertInfo blank(ClassOf<TPerson>(), {"Id", "Full Name", "Salary"}, {0, 1, 2}, "");
  blank.SetVarArray(array);
  list = blank.List();
  auto* eva = list->Item<TPerson>(1);
  EXPECT_EQ(eva->Id(), 9);
  EXPECT_EQ(eva->Name(), "");
  EXPECT_EQ(eva->Salary(), 0);
  blank.SetList({eva});
  const Variant out = blank.VarArray();
  EXPECT_EQ(VarArrayGet(out, {0, 0}).AsInteger(), 9);
  EXPECT_TRUE(VarArrayGet(out, {2, 0}).IsEmpty());

  // An empty list gives one row of empty cells, no list nothing.
  blank.SetList({});
  EXPECT_EQ(VarArrayHighBound(blank.VarArray(), 2), 0);
  EXPECT_TRUE(VarArrayGet(blank.VarArray(), {0, 0}).IsEmpty());
}

TEST(ConvertInfoTest, ObjectsFromARecordsetWithChapters) {
  auto rs = TRecordset::Create();
  rs->Fields().Append("Id", adInteger);
  rs->Fields().Append("Name", adVarWChar, 50);
  rs->Fields().Append("Notes", adVarWChar, 50);
  rs->Fields().Append("Phones", adChapter);
  rs->Fields("Phones").ChildShape()->Fields().Append("Number", adVarWChar, 20);
  rs->Open();
  for (int i = 1; i <= 2; ++i) {
    rs->AddNew({"Id", "Name"}, {Variant(i), Variant(i == 1 ? "Ana" : "Luis")});
    auto child = rs->Fields("Phones").Chapter();
    child->AddNew({"Number"}, {Variant(IntToStr(100 * i))});
    if (i == 2) child->AddNew({"Number"}, {Variant("201")});
  }
  TConvertInfo info(ClassOf<TPerson>(), {"Id", "Name", "Phones"}, {0, 1, 3}, "");
  ASSERT_TRUE(info.AddInfo(ClassOf<TPhone>(), {"Number"}, {0}, ClassOf<TPerson>(), "Phones", ""));
  info.SetRecordset(rs);
  auto list = info.List();
  ASSERT_EQ(list->Count(), 2);
  auto* luis = list->Item<TPerson>(1);
  EXPECT_EQ(luis->Name(), "Luis");
  ASSERT_TRUE(luis->Phones());
  ASSERT_EQ(luis->Phones()->Count(), 2);
  EXPECT_EQ(luis->Phones()->Item<TPhone>(1)->Number(), "201");

  auto empty = TRecordset::Create();
  empty->Fields().Append("Id", adInteger);
  empty->Open();
  TConvertInfo none(ClassOf<TPerson>(), {"Id"}, {0}, "");
  none.SetRecordset(empty);
  EXPECT_FALSE(none.List());
}

}  // namespace
}  // namespace kv

#include "UObjectFactory_test.moc"
