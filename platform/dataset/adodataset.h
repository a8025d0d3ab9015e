// TCustomADODataSet / TADODataSet: the dataset layer (db.h) over a
// disconnected recordset (platform/ado). The dataset's current record is the
// recordset's current row; an edit is held in the dataset's edit buffer and
// written to the row by Post (a new row is added to the recordset then), so
// Cancel leaves the recordset untouched. A detail attached to a master's
// nested-dataset field works on the chapter (child recordset) of the
// master's current row, and has no rows while the master has no current row
// or is inserting. When the master moves to another row, the detail ends its
// edit (CheckBrowseMode) and moves to its first row; when the master's row
// stays (posted, refreshed), the detail keeps its place.
//
// Field definitions from the recordset's columns, in order:
//   type   2, 16 small integer; 3, 10, 19 integer; 4, 5 float; 6 BCD; 7, 133
//          date; 8, 130, 202 wide string; 9 dispatch; 11 boolean; 12, 138
//          variant; 13 interface; 14, 131, 139 FMTBcd; 17, 18 word; 20, 21
//          large integer; 64, 135, 137 date-time; 72 GUID; 128 bytes; 129,
//          200 string; 134 time; 136 nested dataset; 201, 203 memo; 204
//          variable bytes; 205 blob. Other columns get no definition.
//   name   the column's; an empty or repeated one becomes "COLUMN%d" or
//          "%s_%d" with the first free counter (1, 2, ...).
//   size   texts and bytes their defined size; BCD and FMTBcd the column's
//          precision and, as size, its scale (4 when the scale is negative);
//          GUID 38. An integer column is auto-increment when the first
//          column has the property "ISAUTOINCREMENT" and this one's is true.
//   attributes  adFldRowID hidden; adFldFixed fixed; neither adFldUpdatable
//          nor adFldUnknownUpdatable read-only.
//
// Errors: EOleException of the recordset passes unchanged; the dataset's own
// are EDatabaseError, among them "Unsupported field type (%s) in field %s"
// for a persistent field of a type without a column representation (ADT,
// Array, Reference, Cursor, the Paradox and Oracle kinds, TimeStamp).
#pragma once

#include <string>
#include <string_view>

#include "platform/ado/recordset.h"
#include "platform/dataset/db.h"

namespace kv {

// The field type of an ADO data type (ftUnknown for types without one).
TFieldType AdoTypeToFieldType(DataTypeEnum type);
// The ADO data type of a field type; EDatabaseError "No matching ADO data
// type for %s" for types without one.
DataTypeEnum FieldTypeToAdoType(TFieldType type);

class TCustomADODataSet : public TDataSet {
 public:
  TCustomADODataSet();
  ~TCustomADODataSet() override;

  // The recordset; none for a closed dataset without one, and for a detail
  // whose master has no current row.
  const _RecordsetPtr& Recordset() const { return FRecordset; }
  // Closes the dataset, takes `rs` and opens on it when given.
  void SetRecordset(_RecordsetPtr rs);
  // A disconnected stand-in: the text is kept for the framework's callers.
  const std::string& ConnectionString() const { return FConnectionString; }
  void SetConnectionString(std::string value) { FConnectionString = std::move(value); }
  // The recordset's criteria filter (a criteria text, as TRecordset::SetFilter), in force
  // while Filtered; setting either on an open dataset moves to the first row
  // it shows. Unfiltered, a criteria text found on the recordset is taken
  // off (group filters such as adFilterPendingRecords stay). Bad criteria raise the recordset's
  // error and leave the filter as it was.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& value);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool value);
  // The order the rows are shown in (a sort text, as TRecordset::SetSort;
  // empty: the recordset's own order). The dataset's own, like Filter: put
  // in force on every recordset it opens on. Setting it on an open dataset
  // reorders the rows and keeps the current one. A bad sort raises the
  // recordset's error and leaves the sort as it was.
  const std::string& Sort() const { return FSort; }
  void SetSort(const std::string& value);
  // Switched on when a nested-dataset column is found on a dataset without
  // fields.
  bool ObjectView = false;

  int RecordCount() const override;
  int RecNo() const override;
  Variant GetBookmark() const override;
  bool BookmarkValid(const Variant& bookmark) const override;
  bool CanModify() const override;
  // Key fields are data fields; texts compare exactly unless loCaseInsensitive,
  // and by their start with loPartialKey; Null matches Null. Lookup searches
  // without moving the cursor and gives Null when nothing matches; calculated
  // result fields are computed for the row found (while browsing; Null while
  // editing).
  bool Locate(std::string_view keyFields, const Variant& keyValues, int options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields) override;

  // Commits / takes back the pending changes of the rows `affect` names.
  // A cursor left outside the rows (by a batch operation, or moved on the
  // recordset itself) is put on the first row when there are rows.
  void Resync() override;
  void UpdateBatch(TAffectRecords affect = arAll);
  void CancelBatch(TAffectRecords affect = arAll);
  // A new, empty recordset with one column per field definition (or per
  // field when there are none), attached and opened.
  virtual void CreateDataSet();

  // The master's dataset (a detail's), else null.
  TCustomADODataSet* MasterADODataSet() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  void InternalGotoBookmark(const Variant& bookmark) override;
  void InternalSetRecNo(int value) override;
  Variant GetRecordValue(const TDBField& field) const override;
  void InternalPost() override;
  void InternalDelete() override;
  bool HasCurrentRecord() const override;
  void ParentScroll() override;

  // Whether Post writes this field's buffered value to the row (default:
  // every data field whose value changed).
  virtual bool FieldToPost(const TDBField& field, bool inserting) const;
  // Writes one field's value to the recordset's current row.
  virtual void WriteFieldValue(const TDBField& field, const Variant& value);
  // The structure a detail takes when its master has no current row.
  _RecordsetPtr DetailShape() const;
  // The chapter of the master's current row (none when there is none).
  _RecordsetPtr MasterChapter() const;
  // The row of the first key match, searched on a clone (the cursor does not
  // move); none when not found. Locate and Lookup search through it, so a
  // descendant with a faster search (a key index) gives it here.
  virtual _RecordsetPtr FindRecord(std::string_view keyFields, const Variant& keyValues,
                                   int options) const;

  // Puts Filter/Filtered in force on the recordset.
  void ApplyFilter();
  // Puts Sort in force on the recordset.
  void ApplySort();

  _RecordsetPtr FRecordset;

 private:
  // The row Lookup reads the fields of while it computes calculated fields.
  _RecordsetPtr FReadFrom;
  std::string FConnectionString;
  std::string FFilter;
  bool FFiltered = false;
  std::string FSort;
};

class TADODataSet : public TCustomADODataSet {};

}  // namespace kv
