// The constants of the data-access layer (ADO) that the framework uses, with
// their platform numbers, and the errors the layer raises.
//
// DO NOT CHANGE THE NUMBERS: they are the platform's, callers compare them
// with stored values, and the data types, attributes and statuses are
// written into persisted recordsets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant/dispatch.h"

namespace kv {

// Field data types (DataTypeEnum).
enum DataTypeEnum : int {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adIDispatch = 9,
  adError = 10,
  adBoolean = 11,
  adVariant = 12,
  adIUnknown = 13,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18,
  adUnsignedInt = 19,
  adBigInt = 20,
  adUnsignedBigInt = 21,
  adFileTime = 64,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adUserDefined = 132,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adChapter = 136,
  adPropVariant = 138,
  adVarNumeric = 139,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// Field attribute bits (FieldAttributeEnum). The client dataset shows a
// column with adFldRowID (0x100) as hidden.
enum FieldAttributeEnum : int {
  adFldUnspecified = -1,
  adFldMayDefer = 0x2,
  adFldUpdatable = 0x4,
  adFldUnknownUpdatable = 0x8,
  adFldFixed = 0x10,
  adFldIsNullable = 0x20,
  adFldMayBeNull = 0x40,
  adFldLong = 0x80,
  adFldRowID = 0x100,
  adFldRowVersion = 0x200,
  adFldCacheDeferred = 0x1000,
  adFldIsChapter = 0x2000,
  adFldNegativeScale = 0x4000,
  adFldKeyColumn = 0x8000,
};

// Row status bits (RecordStatusEnum). A row without pending change reports
// adRecUnmodified.
enum RecordStatusEnum : int {
  adRecOK = 0,
  adRecNew = 0x1,
  adRecModified = 0x2,
  adRecDeleted = 0x4,
  adRecUnmodified = 0x8,
};

// Rows an operation affects (AffectEnum).
enum AffectEnum : int {
  adAffectCurrent = 1,
  adAffectGroup = 2,
  adAffectAll = 3,
  adAffectAllChapters = 4,
};

// Filter groups (FilterGroupEnum); a filter may also be a criteria text.
enum FilterGroupEnum : int {
  adFilterNone = 0,
  adFilterPendingRecords = 1,
  adFilterAffectedRecords = 2,
  adFilterFetchedRecords = 3,
  adFilterConflictingRecords = 5,
};

// Start points of Move (BookmarkEnum). They are passed as integers; a
// bookmark is a double, so the two never mix.
enum BookmarkEnum : int {
  adBookmarkCurrent = 0,
  adBookmarkFirst = 1,
  adBookmarkLast = 2,
};

// AbsolutePosition outside the rows (PositionEnum).
enum PositionEnum : int {
  adPosUnknown = -1,
  adPosBOF = -2,
  adPosEOF = -3,
};

enum GetRowsOptionEnum : int {
  adGetRowsRest = -1,
};

enum SearchDirectionEnum : int {
  adSearchBackward = -1,
  adSearchForward = 1,
};

// Persistence formats (PersistFormatEnum). Format 0 is this platform's
// binary persisted format (FORMAT.md), the stand-in for the Advanced Data
// TableGram; XML is not offered.
enum PersistFormatEnum : int {
  adPersistADTG = 0,
  adPersistXML = 1,
};

enum ObjectStateEnum : int {
  adStateClosed = 0,
  adStateOpen = 1,
};

enum EditModeEnum : int {
  adEditNone = 0,
  adEditInProgress = 1,
  adEditAdd = 2,
  adEditDelete = 4,
};

// Cursor and lock types are kept as asked; every recordset here is a
// client-side, disconnected one.
enum CursorTypeEnum : int {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

enum LockTypeEnum : int {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

enum CursorLocationEnum : int {
  adUseServer = 2,
  adUseClient = 3,
};

enum CommandTypeEnum : int {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdUnknown = 8,
  adCmdFile = 256,
  adCmdTableDirect = 512,
};

// Stream constants.
enum StreamTypeEnum : int {
  adTypeBinary = 1,
  adTypeText = 2,
};

enum SaveOptionsEnum : int {
  adSaveCreateNotExist = 1,
  adSaveCreateOverWrite = 2,
};

enum StreamReadEnum : int {
  adReadAll = -1,
};

// Error codes of the layer (ErrorValueEnum as result codes).
constexpr HRESULT adErrInvalidArgument = static_cast<HRESULT>(0x800A0BB9);      // 3001
constexpr HRESULT adErrOpeningFile = static_cast<HRESULT>(0x800A0BBA);          // 3002
constexpr HRESULT adErrReadFile = static_cast<HRESULT>(0x800A0BBB);             // 3003
constexpr HRESULT adErrWriteFile = static_cast<HRESULT>(0x800A0BBC);            // 3004
constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCD);      // 3021
constexpr HRESULT adErrIllegalOperation = static_cast<HRESULT>(0x800A0C93);     // 3219
constexpr HRESULT adErrFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3);  // 3251
constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1);         // 3265
constexpr HRESULT adErrObjectClosed = static_cast<HRESULT>(0x800A0E78);         // 3704
constexpr HRESULT adErrObjectOpen = static_cast<HRESULT>(0x800A0E79);           // 3705
constexpr HRESULT adErrDataConversion = static_cast<HRESULT>(0x800A0D5D);       // 3421
// OLE DB errors the layer passes on.
constexpr HRESULT DB_E_DELETEDROW = static_cast<HRESULT>(0x80040E23);
constexpr HRESULT DB_E_ERRORSOCCURRED = static_cast<HRESULT>(0x80040E21);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);

// Raises EOleException with `message`, `code` and the object's program id
// ("ADODB.Recordset", "ADODB.Stream") as Source.
[[noreturn]] void RaiseAdoError(const std::string& message, HRESULT code,
                                const std::string& source = "ADODB.Recordset");

}  // namespace kv
