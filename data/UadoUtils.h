// UadoUtils: the framework's operations on ADO recordsets (TRecordset), most
// of them on client-side, disconnected, batch-optimistic recordsets that may
// be hierarchical (chapter fields holding a child recordset per row) and that
// carry pending changes (rows new, modified or deleted, with their original
// values).
//
// - TKvDB: typed field access with defaults and small recordset helpers.
//   Every operation exists twice: as a static member taking the recordset
//   first (the class form) and as an instance member working on FData (doing
//   nothing, or giving the default, when FData is none). The operations that
//   work between two recordsets exist only as class forms.
// - TOrbelRecordset: class operations on recordsets, fields and variants.
//   Its variant conversions FieldAsInteger / FieldAsInt64 / FieldAsString
//   (Value) hide TKvDB's names of the same spelling inside TOrbelRecordset
//   (C++ cannot tell a text literal meant as a field name from one meant as a
//   variant); reach the recordset forms as TKvDB::FieldAsInteger(...).
// - Unit-level routines: replication of rows with their pending state and
//   children, emptying and cloning, row identity, the auto-increment key test
//   and variant comparison.
//
// Key convention: the identifying column of a row is the field named "ID_"
// followed by the "BaseTableName" property of the recordset's first field.
//
// Failure: errors of the recordsets (EOleException from the data-access
// layer) reach the caller unchanged. The field accessors never fail on an
// invalid recordset (none, closed, or without rows): they give the defaults
// (0, "", 0.0, date-time 0, false, none). A value that is there but does not
// convert raises the variant's conversion error.
//
// Ownership and threads: recordsets are shared (std::shared_ptr); nothing
// here keeps state between calls. A recordset belongs to one thread at a
// time, and so does every call that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/Scanner.h"
#include "platform/ado/recordset.h"
#include "platform/datetime.h"
#include "platform/variant/variant.h"

namespace kv {

// Flags of getRecordsetStates.
constexpr int kRsStateNew = 2;
constexpr int kRsStateModified = 4;
constexpr int kRsStateDeleted = 8;

class TKvDB {
 public:
  // Wraps `Data` (shared; may be none).
  explicit TKvDB(_RecordsetPtr Data = nullptr) : FData(std::move(Data)) {}
  virtual ~TKvDB() = default;

  const _RecordsetPtr& Data() const { return FData; }

  // Assigned, open and not empty: at BOF it must not also be at EOF.
  bool IsValid() const { return IsValid(FData); }
  static bool IsValid(const _RecordsetPtr& Rs);

  // The field's value (original value) is Null; false when not valid.
  bool IsNull(std::string_view FieldName) const { return IsNull(FData, FieldName); }
  static bool IsNull(const _RecordsetPtr& Rs, std::string_view FieldName);
  bool OriginalValue_IsNull(std::string_view FieldName) const {
    return OriginalValue_IsNull(FData, FieldName);
  }
  static bool OriginalValue_IsNull(const _RecordsetPtr& Rs, std::string_view FieldName);

  // Position of the field named `FieldName` (letter case ignored), or -1 (also
  // for no recordset).
  static int FieldsIndexOf(const _RecordsetPtr& Rs, std::string_view FieldName);
  bool FieldExists(std::string_view FieldName) const { return FieldExists(FData, FieldName); }
  static bool FieldExists(const _RecordsetPtr& Rs, std::string_view FieldName);

  // The move, only when valid.
  void MoveFirst() const { MoveFirst(FData); }
  void MovePrevious() const { MovePrevious(FData); }
  void MoveNext() const { MoveNext(FData); }
  void MoveLast() const { MoveLast(FData); }
  static void MoveFirst(const _RecordsetPtr& Rs);
  static void MovePrevious(const _RecordsetPtr& Rs);
  static void MoveNext(const _RecordsetPtr& Rs);
  static void MoveLast(const _RecordsetPtr& Rs);

  // The current row's value converted; the default when not valid or when
  // the value is Null, Empty or an empty text. FieldAsDetail gives the child
  // recordset of a chapter field.
  int32_t FieldAsInteger(std::string_view FieldName) const { return FieldAsInteger(FData, FieldName); }
  int64_t FieldAsInt64(std::string_view FieldName) const { return FieldAsInt64(FData, FieldName); }
  std::string FieldAsString(std::string_view FieldName) const { return FieldAsString(FData, FieldName); }
  double FieldAsFloat(std::string_view FieldName) const { return FieldAsFloat(FData, FieldName); }
  TDateTime FieldAsDateTime(std::string_view FieldName) const {
    return FieldAsDateTime(FData, FieldName);
  }
  bool FieldAsBoolean(std::string_view FieldName) const { return FieldAsBoolean(FData, FieldName); }
  _RecordsetPtr FieldAsDetail(std::string_view FieldName) const { return FieldAsDetail(FData, FieldName); }
  static int32_t FieldAsInteger(const _RecordsetPtr& Rs, std::string_view FieldName);
  static int64_t FieldAsInt64(const _RecordsetPtr& Rs, std::string_view FieldName);
  static std::string FieldAsString(const _RecordsetPtr& Rs, std::string_view FieldName);
  static double FieldAsFloat(const _RecordsetPtr& Rs, std::string_view FieldName);
  static TDateTime FieldAsDateTime(const _RecordsetPtr& Rs, std::string_view FieldName);
  static bool FieldAsBoolean(const _RecordsetPtr& Rs, std::string_view FieldName);
  static _RecordsetPtr FieldAsDetail(const _RecordsetPtr& Rs, std::string_view FieldName);

  // The same from the field's original value (readable on deleted rows).
  int32_t OriginalValue_FieldAsInteger(std::string_view FieldName) const {
    return OriginalValue_FieldAsInteger(FData, FieldName);
  }
  int64_t OriginalValue_FieldAsInt64(std::string_view FieldName) const {
    return OriginalValue_FieldAsInt64(FData, FieldName);
  }
  std::string OriginalValue_FieldAsString(std::string_view FieldName) const {
    return OriginalValue_FieldAsString(FData, FieldName);
  }
  double OriginalValue_FieldAsFloat(std::string_view FieldName) const {
    return OriginalValue_FieldAsFloat(FData, FieldName);
  }
  TDateTime OriginalValue_FieldAsDateTime(std::string_view FieldName) const {
    return OriginalValue_FieldAsDateTime(FData, FieldName);
  }
  bool OriginalValue_FieldAsBoolean(std::string_view FieldName) const {
    return OriginalValue_FieldAsBoolean(FData, FieldName);
  }
  static int32_t OriginalValue_FieldAsInteger(const _RecordsetPtr& Rs, std::string_view FieldName);
  static int64_t OriginalValue_FieldAsInt64(const _RecordsetPtr& Rs, std::string_view FieldName);
  static std::string OriginalValue_FieldAsString(const _RecordsetPtr& Rs, std::string_view FieldName);
  static double OriginalValue_FieldAsFloat(const _RecordsetPtr& Rs, std::string_view FieldName);
  static TDateTime OriginalValue_FieldAsDateTime(const _RecordsetPtr& Rs,
                                                 std::string_view FieldName);
  static bool OriginalValue_FieldAsBoolean(const _RecordsetPtr& Rs, std::string_view FieldName);

  // The status bit of the current row (no validity check: a recordset
  // without current row raises the layer's error); false for no recordset.
  bool IsRecNew() const { return IsRecNew(FData); }
  bool IsRecModified() const { return IsRecModified(FData); }
  bool IsRecDeleted() const { return IsRecDeleted(FData); }
  static bool IsRecNew(const _RecordsetPtr& Rs);
  static bool IsRecModified(const _RecordsetPtr& Rs);
  static bool IsRecDeleted(const _RecordsetPtr& Rs);

  // kRsStateNew | kRsStateModified | kRsStateDeleted for the kinds of pending
  // rows present; 0 for no recordset. Leaves the recordset without filter at
  // its first row (the filter in force before is not restored).
  int getRecordsetStates() const { return getRecordsetStates(FData); }
  static int getRecordsetStates(const _RecordsetPtr& Rs);

  // Sets the named fields to Null in every visible row (each row posted).
  void AssignNullToFields(const std::vector<std::string>& Fields) const {
    AssignNullToFields(FData, Fields);
  }
  static void AssignNullToFields(const _RecordsetPtr& Rs, const std::vector<std::string>& Fields);

  // When `List` is given: duplicates kept, sorting off, the column's text of
  // every visible row appended in row order (Null gives ""), then sorted
  // when `Sorted`. The list is not cleared first. Texts are UTF-8 as the
  // recordset holds them.
  void FillList(std::string_view FieldName, bool Sorted, TMyStringList* List) const {
    FillList(FData, FieldName, Sorted, List);
  }
  static void FillList(const _RecordsetPtr& Rs, std::string_view FieldName, bool Sorted,
                       TMyStringList* List);

  // Sets the "Optimize" property of each named field (an index asked of the
  // cursor); a name the recordset lacks is logged at ltFail as
  // "No se optimizó el campo: <name>" and the next name follows.
  void Optimize(const std::vector<std::string>& ListFieldNames) const {
    Optimize(FData, ListFieldNames);
  }
  static void Optimize(const _RecordsetPtr& Rs, const std::vector<std::string>& ListFieldNames);

  // Copies the source's current row into the target's current row, field by
  // field by position of the source, for names the target has (letter case
  // ignored): a chapter field only when `CopyDetail` (its child rows are
  // appended to the target row's child and posted); any other field only when
  // the target field is updatable (adFldUpdatable or adFldUnknownUpdatable)
  // and its name is not in `SkipList` (exact comparison).
  static void CopyFieldsValue(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                              const std::vector<std::string>& SkipList, bool CopyDetail);
  // Appends every visible source row to the target (CopyFieldsValue); the
  // last added row is left for the caller to post.
  static void CopyRecordValueS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                               bool CopyDetail);
  // For each source row: the target rows whose `CampoClave` equals the
  // source row's key value take the source row's values (without children).
  // Leaves the target without filter. A source row with a Null key matches
  // nothing.
  static void ModifyRecordValueS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                                 std::string_view CampoClave);
  // For each source row: deletes the first target row whose `CampoClave`
  // equals the source row's key value. Leaves the target without filter.
  static void DeleteRecordS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget,
                            std::string_view CampoClave);
  // A new, open, empty recordset (keyset cursor, optimistic locking) with
  // the source's fields (name, type, size, attributes, precision and scale);
  // a chapter field gets the source's child structure.
  static _RecordsetPtr CopyStructureWithoutShape(const _RecordsetPtr& Rs);
  // CopyStructureWithoutShape with every field's attributes OR `atributos`,
  // then CopyPendingRecords from the source: rows and states included.
  static _RecordsetPtr CopiarRecordSetSegunAtributos(const _RecordsetPtr& Rs, int32_t atributos);

 protected:
  _RecordsetPtr FData;
};

class TOrbelRecordset : public TKvDB {
 public:
  using TKvDB::TKvDB;

  // Raises Exception "Recordset inválido" when the recordset is not valid.
  static void Validate(const _RecordsetPtr& Rs);
  // Moves `NumRecords` rows from the bookmark `Start` when valid.
  static void Move(const _RecordsetPtr& Rs, int NumRecords, const Variant& Start);

  // A variant converted, with the defaults of TKvDB's accessors.
  static int32_t FieldAsInteger(const Variant& Value);
  static int64_t FieldAsInt64(const Variant& Value);
  static std::string FieldAsString(const Variant& Value);

  // Type groups: decimal 14, 4, 131, 5, 6; integer 3; text 129, 130, 200 to
  // 203; chapter 136; required: the attributes lack adFldIsNullable. The
  // by-name forms give false for a name the recordset lacks.
  static bool IsDecimalField(const TField& aField);
  static bool IsIntegerField(const TField& aField);
  static bool IsStringField(const TField& aField);
  static bool IsChapterField(const _RecordsetPtr& Rs, std::string_view FieldName);
  static bool IsRequiredField(const _RecordsetPtr& Rs, std::string_view FieldName);

  // Appends to the text file `FileName` (Windows-1252, CR LF; created when
  // missing): "hh:nn:ss.zzz - <Titulo>", then one line per visible row,
  //   "<n> [<state>] Field=Value, Field=Value"
  // with values as VariantToLogText (a deleted row shows its original
  // values), the states "Nuevo", "Modificado", "Eliminado", "Sin cambios",
  // and each chapter field's child rows below their row, indented seven
  // blanks per level (a deleted row's children are not reachable and not
  // listed). With `SoloModificados` a field is listed only when its value
  // differs from its original value. The recordset keeps its filter and,
  // when it was on a row, its position. Raises EInOutError naming the file
  // when it cannot be written.
  static void LogRecordset(const _RecordsetPtr& Rs, const std::string& FileName,
                           const std::string& Titulo, bool SoloModificados);

  // Helpers kept for callers of the framework; each does nothing (or gives
  // false / none) when its recordset is not valid.
  // Appends the source's current row, children included, to the target and
  // posts it.
  static void CopyRecord(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget);
  // Appends every source row, children included, to the target; all posted.
  static void CopyRecordS(const _RecordsetPtr& RsSource, const _RecordsetPtr& RsTarget);
  // Removes every row for good, pending ones and children included: nothing
  // is left to commit or to take back. The filter is kept.
  static void DeleteRecordsetPhysical(const _RecordsetPtr& Rs);
  // Whether the recordset (or the one the variant holds) has a chapter field.
  static bool HasRecordsetDetail(const _RecordsetPtr& Rs);
  static bool HasRecordsetDetail(const Variant& Value);
  // CloneEmptyRecordset.
  static _RecordsetPtr CloneStructure(const _RecordsetPtr& Rs);
};

// ---- Unit-level routines ----------------------------------------------------

// A full copy (rows, states, children) tied to no connection; none when the
// source is none or closed.
_RecordsetPtr CopyRecordsetDetached(const _RecordsetPtr& Rs);
// A recordset with the source's structure, children included, and no rows;
// the source keeps its filter and position. None for none.
_RecordsetPtr CloneEmptyRecordset(const _RecordsetPtr& Rs);
// A copy through a persisted stream: the rows the source's filter shows (all
// rows, deleted ones included, without filter) with their pending states.
// None for none.
_RecordsetPtr CopyRecordsetByStream(const _RecordsetPtr& Rs);
// Appends the source's current row to the target with its values, original
// values, pending state and children (recursively).
void ReplicateRecord(const _RecordsetPtr& Source, const _RecordsetPtr& Target);
// Replicates every source row into the target, deleted rows first; the
// source keeps its filter.
void CopyPendingRecords(const _RecordsetPtr& Source, const _RecordsetPtr& Target);
// A copy of the source holding its current row and the rows that are
// SameRecord with some row of `Reference` (may be none), at its last row.
// None for none.
_RecordsetPtr MergeCurrentRecord(const _RecordsetPtr& Source, const _RecordsetPtr& Reference);
// Whether the current rows of both are the same row: by the key's original
// values, or, for a new row of `a` or without a usable key, by every
// non-chapter field. False when either is none or has no current row.
bool SameRecord(const _RecordsetPtr& a, const _RecordsetPtr& b);
// Whether the recordset's key, or a child recordset's (recursively), is an
// auto-increment column; without a usable key, whether any field is.
bool HasAutoIncrementKey(const _RecordsetPtr& Rs);
// The recordset a variant holds (dispatch or unknown, also by reference),
// else none.
_RecordsetPtr VariantToRecordset(const Variant& Value);
// Empty equals only Empty, Null only Null; byte arrays element by element;
// decimals as BCD; anything else by the variant comparison.
bool VariantsEqual(const Variant& x, const Variant& y);
// A decimal value as a BCD value (Null stays Null); raises EBcdException
// "<text> is not a valid BCD value" when its text is not a number. Other
// values are returned unchanged.
Variant NormalizeDecimalVariant(const Variant& Value);
// "unassigned" for Empty, "NULL" for Null, else the text (for values without
// one, their type name in parentheses, e.g. "(Array Byte)").
std::string VariantToLogText(const Variant& Value);

}  // namespace kv
