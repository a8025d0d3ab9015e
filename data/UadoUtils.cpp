#include "data/UadoUtils.h"

#include <algorithm>
#include <fstream>

#include "log/uKvWriteToLog.h"
#include "platform/ado/stream.h"
#include "platform/exception.h"
#include "platform/format.h"
#include "platform/text.h"

namespace kv {

namespace {

bool IsOpen(const _RecordsetPtr& Rs) { return Rs && Rs->State() == adStateOpen; }

// Null, Empty and an empty text stand for "no value" in the accessors.
bool IsBlank(const Variant& v) {
  if (VarIsEmpty(v) || VarIsNull(v)) return true;
  return VarIsStr(v) && v.AsString().empty();
}

bool HasCurrentRow(const _RecordsetPtr& Rs) { return IsOpen(Rs) && !Rs->Bof() && !Rs->Eof(); }

bool Updatable(const TField& f) {
  return (f.Attributes() & (adFldUpdatable | adFldUnknownUpdatable)) != 0;
}

bool IsChapter(const TField& f) { return f.Type() == adChapter; }

bool PropertyTrue(const TField& f, std::string_view name) {
  const TProperties props = f.Properties();
  return props.Exists(name) && props.Item(name).Value().AsBoolean();
}

// "ID_" + the base table of the first field. Raises when the recordset has
// no field or the property is missing.
std::string KeyName(const _RecordsetPtr& Rs) {
  return "ID_" + Rs->Fields(0).Properties("BaseTableName").Value().AsString();
}

Variant CurrentValue(const _RecordsetPtr& Rs, std::string_view FieldName) {
  if (!TKvDB::IsValid(Rs)) return Variant();
  return Rs->Fields(FieldName).Value();
}

Variant OriginalOf(const _RecordsetPtr& Rs, std::string_view FieldName) {
  if (!TKvDB::IsValid(Rs)) return Variant();
  return Rs->Fields(FieldName).OriginalValue();
}

int32_t AsIntegerDef(const Variant& v) { return IsBlank(v) ? 0 : v.AsInteger(); }
int64_t AsInt64Def(const Variant& v) { return IsBlank(v) ? 0 : v.AsInt64(); }
std::string AsStringDef(const Variant& v) { return IsBlank(v) ? std::string() : v.AsString(); }
double AsFloatDef(const Variant& v) { return IsBlank(v) ? 0.0 : v.AsDouble(); }
TDateTime AsDateTimeDef(const Variant& v) { return IsBlank(v) ? TDateTime(0) : v.AsDateTime(); }
bool AsBooleanDef(const Variant& v) { return IsBlank(v) ? false : v.AsBoolean(); }

// The filter clause "<key> = <value>": numbers as they are (with "."),
// anything else as a quoted text with its quotes doubled, so that a value
// can never change what the criteria say.
std::string KeyCriteria(std::string_view CampoClave, const Variant& key) {
  std::string text;
  const TVarType t = key.Deref().VarType();
  if (VarIsNumeric(key) && t != varBoolean) {
    text = key.AsBcd().ToString('.');
  } else {
    text = "'";
    for (char c : key.AsString()) {
      if (c == '\'') text += '\'';
      text += c;
    }
    text += "'";
  }
  return std::string(CampoClave) + " = " + text;
}

void EmptyRecordset(const _RecordsetPtr& Rs);

// Removes the current row for good: its children are emptied first (a
// pending deletion is taken back to reach them), then it is deleted and the
// deletion committed.
void RemoveCurrentRow(const _RecordsetPtr& Rs) {
  TFields fields = Rs->Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    if (!IsChapter(fields.Item(i))) continue;
    if (Rs->Status() & adRecDeleted) Rs->CancelBatch(adAffectCurrent);
    EmptyRecordset(fields.Item(i).Chapter());
  }
  const int status = Rs->Status();
  if (status & adRecNew) {  // a new row goes at once: nothing to commit
    Rs->Delete(adAffectCurrent);
    return;
  }
  if (!(status & adRecDeleted)) Rs->Delete(adAffectCurrent);
  Rs->UpdateBatch(adAffectCurrent);
}

void RemoveVisibleRows(const _RecordsetPtr& Rs) {
  Rs->MoveFirst();
  while (!Rs->Eof()) {
    RemoveCurrentRow(Rs);
    Rs->MoveNext();
  }
}

// Removes every row, pending ones first; the filter is kept.
void EmptyRecordset(const _RecordsetPtr& Rs) {
  if (!IsOpen(Rs)) return;
  const Variant filter = Rs->Filter();
  Rs->SetFilter(Variant(int(adFilterPendingRecords)));
  RemoveVisibleRows(Rs);
  Rs->SetFilter(Variant(int(adFilterNone)));
  RemoveVisibleRows(Rs);
  Rs->SetFilter(filter);
}

_RecordsetPtr OpenFromStream(TStream& stream) {
  stream.SetPosition(0);
  auto rs = TRecordset::Create();
  rs->Open(stream, adOpenKeyset, adLockBatchOptimistic);
  return rs;
}

// Appends the source's fields (recursively for chapters) to a closed
// recordset.
void AppendStructure(const _RecordsetPtr& Source, const _RecordsetPtr& Target, int32_t extra) {
  TFields src = Source->Fields();
  TFields dst = Target->Fields();
  for (int i = 0; i < src.Count(); ++i) {
    const TField f = src.Item(i);
    dst.Append(f.Name(), f.Type(), f.DefinedSize(), f.Attributes() | extra);
    const TField added = dst.Item(dst.Count() - 1);
    added.SetNumericScale(f.NumericScale());
    added.SetPrecision(f.Precision());
    if (IsChapter(f)) AppendStructure(f.ChildShape(), added.ChildShape(), extra);
  }
}

// The values compared by SameRecord for one side.
Variant CompareValue(const _RecordsetPtr& Rs, int index) {
  const TField f = Rs->Fields(index);
  const int status = Rs->Status();
  if (status & adRecDeleted) return f.UnderlyingValue();
  if ((status & adRecNew) && PropertyTrue(f, "ISAUTOINCREMENT")) return Variant(0);
  return f.Value();
}

bool SameByAllFields(const _RecordsetPtr& a, const _RecordsetPtr& b) {
  const int count = a->Fields().Count();
  if (b->Fields().Count() != count) return false;
  for (int i = 0; i < count; ++i) {
    if (IsChapter(a->Fields(i))) continue;
    if (!VariantsEqual(CompareValue(a, i), CompareValue(b, i))) return false;
  }
  return true;
}

bool ByteArray(const Variant& v) {
  return v.IsArray() && (v.Deref().VarType() & varTypeMask) == varByte &&
         VarArrayDimCount(v) == 1;
}

const char* StateName(int status) {
  if (status & adRecNew) return "Nuevo";
  if (status & adRecDeleted) return "Eliminado";
  if (status & adRecModified) return "Modificado";
  return "Sin cambios";
}

void DumpRows(const _RecordsetPtr& Rs, int level, bool SoloModificados,
              std::vector<std::string>& lines) {
  if (!IsOpen(Rs)) return;
  const bool wasBof = Rs->Bof(), wasEof = Rs->Eof();
  Variant bookmark;
  if (!wasBof && !wasEof) bookmark = Rs->Bookmark();
  const std::string indent(static_cast<size_t>(level) * 7, ' ');
  TFields fields = Rs->Fields();
  int n = 0;
  Rs->MoveFirst();
  while (!Rs->Eof()) {
    const int status = Rs->Status();
    const bool deleted = (status & adRecDeleted) != 0;
    std::string line = indent + std::to_string(++n) + " [" + StateName(status) + "]";
    std::string items;
    std::vector<_RecordsetPtr> children;
    for (int i = 0; i < fields.Count(); ++i) {
      const TField f = fields.Item(i);
      if (IsChapter(f)) {
        if (!deleted) children.push_back(f.Chapter());
        continue;
      }
      const Variant value = deleted ? f.OriginalValue() : f.Value();
      if (SoloModificados && (deleted || VariantsEqual(value, f.OriginalValue()))) continue;
      if (!items.empty()) items += ", ";
      items += f.Name() + "=" + VariantToLogText(value);
    }
    if (!items.empty()) line += " " + items;
    lines.push_back(std::move(line));
    for (const auto& child : children) DumpRows(child, level + 1, SoloModificados, lines);
    Rs->MoveNext();
  }
  if (!bookmark.IsEmpty()) {
    Rs->SetBookmark(bookmark);
  } else if (wasBof && Rs->RecordCount() > 0) {
    Rs->MoveFirst();
    Rs->MovePrevious();
  }
}

}  // namespace

// ---- TKvDB --------------------------------------------------------------------

bool TKvDB::IsValid(const _RecordsetPtr& Rs) { return IsOpen(Rs) && !(Rs->Bof() && Rs->Eof()); }

bool TKvDB::IsNull(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return IsValid(Rs) && VarIsNull(Rs->Fields(FieldName).Value());
}

bool TKvDB::OriginalValue_IsNull(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return IsValid(Rs) && VarIsNull(Rs->Fields(FieldName).OriginalValue());
}

int TKvDB::FieldsIndexOf(const _RecordsetPtr& Rs, std::string_view FieldName) {
  if (!Rs) return -1;
  TFields fields = Rs->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (SameText(fields.Item(i).Name(), FieldName)) return i;
  return -1;
}

bool TKvDB::FieldExists(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return FieldsIndexOf(Rs, FieldName) != -1;
}

void TKvDB::MoveFirst(const _RecordsetPtr& Rs) {
  if (IsValid(Rs)) Rs->MoveFirst();
}
void TKvDB::MovePrevious(const _RecordsetPtr& Rs) {
  if (IsValid(Rs)) Rs->MovePrevious();
}
void TKvDB::MoveNext(const _RecordsetPtr& Rs) {
  if (IsValid(Rs)) Rs->MoveNext();
}
void TKvDB::MoveLast(const _RecordsetPtr& Rs) {
  if (IsValid(Rs)) Rs->MoveLast();
}

int32_t TKvDB::FieldAsInteger(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsIntegerDef(CurrentValue(Rs, FieldName));
}
int64_t TKvDB::FieldAsInt64(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsInt64Def(CurrentValue(Rs, FieldName));
}
std::string TKvDB::FieldAsString(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsStringDef(CurrentValue(Rs, FieldName));
}
double TKvDB::FieldAsFloat(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsFloatDef(CurrentValue(Rs, FieldName));
}
TDateTime TKvDB::FieldAsDateTime(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsDateTimeDef(CurrentValue(Rs, FieldName));
}
bool TKvDB::FieldAsBoolean(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsBooleanDef(CurrentValue(Rs, FieldName));
}
_RecordsetPtr TKvDB::FieldAsDetail(const _RecordsetPtr& Rs, std::string_view FieldName) {
  if (!IsValid(Rs)) return nullptr;
  const TField f = Rs->Fields(FieldName);
  return IsChapter(f) ? f.Chapter() : VariantToRecordset(f.Value());
}

int32_t TKvDB::OriginalValue_FieldAsInteger(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsIntegerDef(OriginalOf(Rs, FieldName));
}
int64_t TKvDB::OriginalValue_FieldAsInt64(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsInt64Def(OriginalOf(Rs, FieldName));
}
std::string TKvDB::OriginalValue_FieldAsString(const _RecordsetPtr& Rs,
                                               std::string_view FieldName) {
  return AsStringDef(OriginalOf(Rs, FieldName));
}
double TKvDB::OriginalValue_FieldAsFloat(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsFloatDef(OriginalOf(Rs, FieldName));
}
TDateTime TKvDB::OriginalValue_FieldAsDateTime(const _RecordsetPtr& Rs,
                                               std::string_view FieldName) {
  return AsDateTimeDef(OriginalOf(Rs, FieldName));
}
bool TKvDB::OriginalValue_FieldAsBoolean(const _RecordsetPtr& Rs, std::string_view FieldName) {
  return AsBooleanDef(OriginalOf(Rs, FieldName));
}

bool TKvDB::IsRecNew(const _RecordsetPtr& Rs) { return Rs && (Rs->Status() & adRecNew) != 0; }
bool TKvDB::IsRecModified(const _RecordsetPtr& Rs) {
  return Rs && (Rs->Status() & adRecModified) != 0;
}
bool TKvDB::IsRecDeleted(const _RecordsetPtr& Rs) {
  return Rs && (Rs->Status() & adRecDeleted) != 0;
}

int TKvDB::getRecordsetStates(const _RecordsetPtr& Rs) {
  if (!IsOpen(Rs)) return 0;
  int states = 0;
  Rs->SetFilter(Variant(int(adFilterPendingRecords)));
  Rs->MoveFirst();
  while (!Rs->Eof()) {
    const int status = Rs->Status();
    if (status & adRecNew) states |= kRsStateNew;
    if (status & adRecModified) states |= kRsStateModified;
    if (status & adRecDeleted) states |= kRsStateDeleted;
    Rs->MoveNext();
  }
  Rs->SetFilter(Variant(int(adFilterNone)));
  Rs->MoveFirst();
  return states;
}

void TKvDB::AssignNullToFields(const _RecordsetPtr& Rs, const std::vector<std::string>& Fields) {
  if (!IsOpen(Rs)) return;
  Rs->MoveFirst();
  while (!Rs->Eof()) {
    for (const auto& name : Fields) Rs->Fields(name).SetValue(Variant::Null());
    Rs->Update();
    Rs->MoveNext();
  }
}

void TKvDB::FillList(const _RecordsetPtr& Rs, std::string_view FieldName, bool Sorted,
                     TMyStringList* List) {
  if (!List) return;
  List->SetSorted(false);
  if (IsOpen(Rs) && Rs->RecordCount() > 0) {
    Rs->MoveFirst();
    const Variant rows = Rs->GetRows(adGetRowsRest, Variant(), Variant(std::string(FieldName)));
    const int32_t high = VarArrayHighBound(rows, 2);
    for (int32_t r = VarArrayLowBound(rows, 2); r <= high; ++r)
      List->Add(VarToStrDef(VarArrayGet(rows, {0, r}), ""));
  }
  if (Sorted) List->SetSorted(true);
}

void TKvDB::Optimize(const _RecordsetPtr& Rs, const std::vector<std::string>& ListFieldNames) {
  if (!Rs) return;
  for (const auto& name : ListFieldNames) {
    const int i = FieldsIndexOf(Rs, name);
    if (i >= 0)
      Rs->Fields(i).Properties("Optimize").SetValue(Variant(true));
    else
      TManagedLogFile::Write(ltFail, "No se optimizó el campo: " + name);
  }
}

void TKvDB::CopyFieldsValue(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                            const std::vector<std::string>& SkipList, bool CopyDetail) {
  TFields src = RsSource->Fields();
  for (int i = 0; i < src.Count(); ++i) {
    const TField from = src.Item(i);
    const int j = FieldsIndexOf(RsTarget, from.Name());
    if (j < 0) continue;
    const TField to = RsTarget->Fields(j);
    if (IsChapter(from)) {
      if (!CopyDetail || !IsChapter(to)) continue;
      const _RecordsetPtr child = to.Chapter();
      CopyRecordValueS(from.Chapter(), child, CopyDetail);
      if (child->EditMode() != adEditNone) child->Update();
      continue;
    }
    if (!Updatable(to)) continue;
    if (std::find(SkipList.begin(), SkipList.end(), from.Name()) != SkipList.end()) continue;
    to.SetValue(from.Value());
  }
}

void TKvDB::CopyRecordValueS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                             bool CopyDetail) {
  RsSource->MoveFirst();
  while (!RsSource->Eof()) {
    RsTarget->AddNew();
    CopyFieldsValue(RsSource, RsTarget, {}, CopyDetail);
    RsSource->MoveNext();
  }
}

void TKvDB::ModifyRecordValueS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                               std::string_view CampoClave) {
  RsSource->MoveFirst();
  while (!RsSource->Eof()) {
    const Variant key = RsSource->Fields(CampoClave).Value();
    if (!VarIsNull(key) && !VarIsEmpty(key)) {
      RsTarget->SetFilter(Variant(KeyCriteria(CampoClave, key)));
      if (!RsTarget->Eof()) {
        CopyFieldsValue(RsSource, RsTarget, {}, false);
        RsTarget->Update();
      }
      RsTarget->SetFilter(Variant(int(adFilterNone)));
    }
    RsSource->MoveNext();
  }
}

void TKvDB::DeleteRecordS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                          std::string_view CampoClave) {
  RsSource->MoveFirst();
  while (!RsSource->Eof()) {
    const Variant key = RsSource->Fields(CampoClave).Value();
    if (!VarIsNull(key) && !VarIsEmpty(key)) {
      RsTarget->SetFilter(Variant(KeyCriteria(CampoClave, key)));
      if (!RsTarget->Eof()) RsTarget->Delete(adAffectCurrent);
      RsTarget->SetFilter(Variant(int(adFilterNone)));
    }
    RsSource->MoveNext();
  }
}

_RecordsetPtr TKvDB::CopyStructureWithoutShape(const _RecordsetPtr& Rs) {
  auto result = TRecordset::Create();
  AppendStructure(Rs, result, 0);
  result->Open(adOpenKeyset, adLockOptimistic);
  return result;
}

_RecordsetPtr TKvDB::CopiarRecordSetSegunAtributos(const _RecordsetPtr& Rs, int32_t atributos) {
  auto result = TRecordset::Create();
  AppendStructure(Rs, result, atributos);
  result->Open(adOpenKeyset, adLockOptimistic);
  CopyPendingRecords(Rs, result);
  return result;
}

// ---- TOrbelRecordset ------------------------------------------------------------

void TOrbelRecordset::Validate(const _RecordsetPtr& Rs) {
  if (!IsValid(Rs)) throw Exception("Recordset inválido");
}

void TOrbelRecordset::Move(const _RecordsetPtr& Rs, int NumRecords, const Variant& Start) {
  if (IsValid(Rs)) Rs->Move(NumRecords, Start);
}

int32_t TOrbelRecordset::FieldAsInteger(const Variant& Value) { return AsIntegerDef(Value); }
int64_t TOrbelRecordset::FieldAsInt64(const Variant& Value) { return AsInt64Def(Value); }
std::string TOrbelRecordset::FieldAsString(const Variant& Value) { return AsStringDef(Value); }

bool TOrbelRecordset::IsDecimalField(const TField& aField) {
  switch (aField.Type()) {
    case adDecimal:
    case adSingle:
    case adNumeric:
    case adDouble:
    case adCurrency:
      return true;
    default:
      return false;
  }
}

bool TOrbelRecordset::IsIntegerField(const TField& aField) { return aField.Type() == adInteger; }

bool TOrbelRecordset::IsStringField(const TField& aField) {
  switch (aField.Type()) {
    case adChar:
    case adWChar:
    case adVarChar:
    case adLongVarChar:
    case adVarWChar:
    case adLongVarWChar:
      return true;
    default:
      return false;
  }
}

bool TOrbelRecordset::IsChapterField(const _RecordsetPtr& Rs, std::string_view FieldName) {
  const int i = FieldsIndexOf(Rs, FieldName);
  return i >= 0 && IsChapter(Rs->Fields(i));
}

bool TOrbelRecordset::IsRequiredField(const _RecordsetPtr& Rs, std::string_view FieldName) {
  const int i = FieldsIndexOf(Rs, FieldName);
  return i >= 0 && (Rs->Fields(i).Attributes() & adFldIsNullable) == 0;
}

void TOrbelRecordset::LogRecordset(const _RecordsetPtr& Rs, const std::string& FileName,
                                   const std::string& Titulo, bool SoloModificados) {
  std::vector<std::string> lines;
  lines.push_back(FormatDateTime("hh:nn:ss.zzz", Now()) + " - " + Titulo);
  DumpRows(Rs, 0, SoloModificados, lines);
  std::string text;
  for (const auto& line : lines) text += Utf8ToAnsi(line) + "\r\n";
  std::ofstream out(FileName, std::ios::binary | std::ios::app);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out || !out.flush()) throw EInOutError("No se pudo escribir el archivo " + FileName);
}

void TOrbelRecordset::CopyRecord(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget) {
  if (!IsValid(RsSource)) return;
  RsTarget->AddNew();
  CopyFieldsValue(RsSource, RsTarget, {}, true);
  RsTarget->Update();
}

void TOrbelRecordset::CopyRecordS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget) {
  if (!IsValid(RsSource)) return;
  CopyRecordValueS(RsSource, RsTarget, true);
  if (RsTarget->EditMode() != adEditNone) RsTarget->Update();
}

void TOrbelRecordset::DeleteRecordsetPhysical(const _RecordsetPtr& Rs) {
  if (IsValid(Rs)) EmptyRecordset(Rs);
}

bool TOrbelRecordset::HasRecordsetDetail(const _RecordsetPtr& Rs) {
  if (!IsValid(Rs)) return false;
  TFields fields = Rs->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (IsChapter(fields.Item(i))) return true;
  return false;
}

bool TOrbelRecordset::HasRecordsetDetail(const Variant& Value) {
  return HasRecordsetDetail(VariantToRecordset(Value));
}

_RecordsetPtr TOrbelRecordset::CloneStructure(const _RecordsetPtr& Rs) {
  return IsValid(Rs) ? CloneEmptyRecordset(Rs) : nullptr;
}

// ---- Unit-level routines -------------------------------------------------------

_RecordsetPtr CopyRecordsetDetached(const _RecordsetPtr& Rs) {
  if (!IsOpen(Rs)) return nullptr;
  // A full copy: this layer's copy keeps no connection of its source.
  auto result = TRecordset::Create();
  result->Open(Rs);
  return result;
}

_RecordsetPtr CopyRecordsetByStream(const _RecordsetPtr& Rs) {
  if (!Rs) return nullptr;
  TStream stream;
  Rs->Save(stream, adPersistADTG);
  auto result = OpenFromStream(stream);
  stream.Close();
  return result;
}

_RecordsetPtr CloneEmptyRecordset(const _RecordsetPtr& Rs) {
  if (!Rs) return nullptr;
  const Variant filter = Rs->Filter();
  int position = adPosUnknown;
  if (Rs->RecordCount() > 0) position = Rs->AbsolutePosition();
  Rs->SetFilter(Variant(int(adFilterNone)));
  TStream first;
  Rs->Save(first, adPersistADTG);
  const _RecordsetPtr copy = OpenFromStream(first);
  Rs->SetFilter(filter);
  if (position > 0 && position <= Rs->RecordCount()) Rs->SetAbsolutePosition(position);
  EmptyRecordset(copy);
  TStream second;
  copy->Save(second, adPersistADTG);
  auto result = OpenFromStream(second);
  first.Close();
  second.Close();
  return result;
}

void ReplicateRecord(const _RecordsetPtr& Source, const _RecordsetPtr& Target) {
  const int status = Source->Status();
  const bool isNew = (status & adRecNew) != 0;
  const bool deleted = (status & adRecDeleted) != 0;
  TFields src = Source->Fields();

  // The value fields both sides share, and the chapters: (source, target).
  std::vector<std::pair<int, int>> values, chapters;
  for (int i = 0; i < src.Count(); ++i) {
    const int j = TKvDB::FieldsIndexOf(Target, src.Item(i).Name());
    if (j < 0) continue;
    const TField to = Target->Fields(j);
    if (IsChapter(src.Item(i))) {
      if (IsChapter(to)) chapters.emplace_back(i, j);
    } else if (!IsChapter(to) && Updatable(to)) {
      values.emplace_back(i, j);
    }
  }

  Target->AddNew();
  if (!isNew) {
    for (auto [i, j] : values) Target->Fields(j).SetValue(src.Item(i).OriginalValue());
    Target->Update();
    Target->UpdateBatch(adAffectCurrent);
  }
  if (isNew || (status & adRecModified)) {
    bool written = false;
    for (auto [i, j] : values) {
      const Variant value = src.Item(i).Value();
      if (!VariantsEqual(value, Target->Fields(j).Value())) {
        Target->Fields(j).SetValue(value);
        written = true;
      }
    }
    if (!written && !values.empty()) {
      const auto [i, j] = values.back();
      Target->Fields(j).SetValue(src.Item(i).Value());
    }
    Target->Update();
  }

  if (!chapters.empty()) {
    if (deleted) Source->CancelBatch(adAffectCurrent);
    for (auto [i, j] : chapters)
      CopyPendingRecords(src.Item(i).Chapter(), Target->Fields(j).Chapter());
    if (deleted) Source->Delete(adAffectCurrent);
  }

  if (deleted) {
    TFields dst = Target->Fields();
    for (int j = 0; j < dst.Count(); ++j) {
      if (!IsChapter(dst.Item(j))) continue;
      const _RecordsetPtr child = dst.Item(j).Chapter();
      child->SetFilter(Variant(int(adFilterNone)));
      while (!child->Eof()) {
        child->Delete(adAffectCurrent);
        child->MoveNext();
      }
    }
    Target->Delete(adAffectCurrent);
  }
}

void CopyPendingRecords(const _RecordsetPtr& Source, const _RecordsetPtr& Target) {
  const Variant filter = Source->Filter();
  Source->SetFilter(Variant(int(adFilterPendingRecords)));
  Source->MoveFirst();
  while (!Source->Eof()) {
    if (Source->Status() == adRecDeleted) ReplicateRecord(Source, Target);
    Source->MoveNext();
  }
  Source->SetFilter(Variant(int(adFilterNone)));
  Source->MoveFirst();
  while (!Source->Eof()) {
    ReplicateRecord(Source, Target);
    Source->MoveNext();
  }
  Source->SetFilter(filter);
}

_RecordsetPtr MergeCurrentRecord(const _RecordsetPtr& Source, const _RecordsetPtr& Reference) {
  if (!IsOpen(Source)) return nullptr;
  const int position = Source->AbsolutePosition();
  const _RecordsetPtr copy = CopyRecordsetByStream(Source);
  if (position > 0) Source->SetAbsolutePosition(position);

  auto inReference = [&]() {
    if (!IsOpen(Reference)) return false;
    Variant bookmark;
    if (HasCurrentRow(Reference)) bookmark = Reference->Bookmark();
    bool found = false;
    Reference->MoveFirst();
    while (!found && !Reference->Eof()) {
      found = SameRecord(copy, Reference);
      Reference->MoveNext();
    }
    if (!bookmark.IsEmpty()) Reference->SetBookmark(bookmark);
    return found;
  };
  // Rows deleted in the copy are hidden without filter: walk the pending
  // rows first so that they are judged too.
  for (int group : {int(adFilterPendingRecords), int(adFilterNone)}) {
    copy->SetFilter(Variant(group));
    copy->MoveFirst();
    while (!copy->Eof()) {
      if (!inReference() && !SameRecord(copy, Source)) RemoveCurrentRow(copy);
      copy->MoveNext();
    }
  }
  copy->SetFilter(Variant(int(adFilterNone)));
  copy->MoveLast();
  return copy;
}

bool SameRecord(const _RecordsetPtr& a, const _RecordsetPtr& b) {
  if (!HasCurrentRow(a) || !HasCurrentRow(b)) return false;
  if (!(a->Status() & adRecNew)) {
    bool keyed = false, same = false;
    try {
      const std::string key = KeyName(a);
      same = VariantsEqual(a->Fields(key).OriginalValue(), b->Fields(key).OriginalValue());
      keyed = true;
    } catch (const Exception&) {
      keyed = false;  // no usable key: compare every field
    }
    if (keyed) return same;
  }
  return SameByAllFields(a, b);
}

bool HasAutoIncrementKey(const _RecordsetPtr& Rs) {
  if (!Rs) return false;
  TFields fields = Rs->Fields();
  int keyIndex = -1;
  try {
    keyIndex = fields.IndexOf(KeyName(Rs));
  } catch (const Exception&) {
    keyIndex = -1;  // no field, or no base table: look at every field
  }
  if (keyIndex < 0) {
    for (int i = 0; i < fields.Count(); ++i)
      if (PropertyTrue(fields.Item(i), "ISAUTOINCREMENT")) return true;
    return false;
  }
  if (PropertyTrue(fields.Item(keyIndex), "ISAUTOINCREMENT")) return true;
  const bool onRow = HasCurrentRow(Rs) && !(Rs->Status() & adRecDeleted);
  for (int i = 0; i < fields.Count(); ++i) {
    const TField f = fields.Item(i);
    if (!IsChapter(f)) continue;
    // The row's child; without a row, the children's common structure.
    if (HasAutoIncrementKey(onRow ? f.Chapter() : f.ChildShape())) return true;
  }
  return false;
}

_RecordsetPtr VariantToRecordset(const Variant& Value) {
  const Variant v = Value.Deref();
  if (v.VarType() == varDispatch) return std::dynamic_pointer_cast<TRecordset>(v.AsDispatch());
  if (v.VarType() == varUnknown) return std::dynamic_pointer_cast<TRecordset>(v.AsUnknown());
  return nullptr;
}

bool VariantsEqual(const Variant& x, const Variant& y) {
  const Variant a = NormalizeDecimalVariant(x.Deref());
  const Variant b = NormalizeDecimalVariant(y.Deref());
  if (a.IsEmpty() && b.IsEmpty()) return true;
  if (a.IsEmpty() || b.IsEmpty()) return false;
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (ByteArray(a) && ByteArray(b)) {
    const int32_t low = VarArrayLowBound(a, 1), high = VarArrayHighBound(a, 1);
    if (high != VarArrayHighBound(b, 1) || low != VarArrayLowBound(b, 1)) return false;
    for (int32_t i = low; i <= high; ++i)
      if (!VariantsEqual(VarArrayGet(a, {i}), VarArrayGet(b, {i}))) return false;
    return true;
  }
  return a == b;
}

Variant NormalizeDecimalVariant(const Variant& Value) {
  const Variant v = Value.Deref();
  if (v.VarType() != varDecimal) return Value;
  if (v.IsNull()) return Variant::Null();
  std::string text = v.AsString();
  std::replace(text.begin(), text.end(), ',', '.');
  TBcd bcd;
  if (!TryStrToBcd(text, bcd)) throw EBcdException(Format("%s is not a valid BCD value", {text}));
  return Variant(bcd);
}

std::string VariantToLogText(const Variant& Value) {
  if (VarIsEmpty(Value)) return "unassigned";
  if (VarIsNull(Value)) return "NULL";
  try {
    return VarToStr(Value);
  } catch (const Exception&) {
    return "(" + VarTypeAsText(Value.Deref().VarType()) + ")";
  }
}

}  // namespace kv
