// The message table's readable source, for installers (kvmsgtable): the
// table built from CSV or INI text and written back as either.
//
// CSV (UTF-8, RFC 4180): a header line naming the columns, then one line per
// code; fields separated by ",", quoted with '"' when they hold a comma, a
// quote ("" inside) or a line break. Columns, by name in any order and
// letter case: ErrorCode and Message (required), Title, HelpName,
// HelpContext, Buttons, ErrorType, Evento.
//
// INI (UTF-8): one section per code, named by the code, with the keys
// Title, Message, HelpName, HelpContext, Buttons, ErrorType and Evento.
// Values are trimmed and hold no line break.
//
// In both, an empty HelpContext, Buttons or ErrorType is stored as Null;
// numbers may be decimal or hexadecimal ("0x30"). A code may appear once.
#pragma once

#include <string>
#include <string_view>

#include "platform/ado/recordset.h"

namespace kv {

enum TMsgTableFormat : int { mfCsv, mfIni };

// A new, open, empty message table: ErrorCode, Title, Message, HelpName,
// HelpContext, Buttons, ErrorType, Evento.
_RecordsetPtr NewMessageTable();

// The table of a source text. Raises EConvertError, in Spanish and naming the
// line or the code, for text that is not UTF-8, a missing or unknown column
// or key, a field count that does not match the header, a value that is not
// a number, or a code given twice.
_RecordsetPtr ReadMessageTableSource(std::string_view text, TMsgTableFormat format);

// The table as source text (every row, in table order; lines end in LF).
// Raises EConvertError for a text with a line break in INI form.
std::string WriteMessageTableSource(TRecordset& table, TMsgTableFormat format);

}  // namespace kv
