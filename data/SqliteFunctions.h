// SQL Server's functions, operators and collation as SQLite functions, for
// the statements that TSqliteDialect adapts. Registered on every connection
// of the SQLite provider.
//
//   GETDATE()                 the local date and time, "yyyy-mm-dd hh:nn:ss.zzz"
//   RAISERROR(msg [, ...])    fails the statement with msg
//   LEN(s)                    characters without the trailing blanks
//   "LEFT"(s, n), "RIGHT"(s, n)  characters, not bytes
//   YEAR(d), MONTH(d), DAY(d)
//   DATEADD(part, n, d)       part as text: 'day', 'dd', 'month', 'year' ...
//   DATEDIFF(part, a, b)      the part boundaries crossed from a to b
//   KV_ADDDAYS(d, n)          d + n days (datetime + number)
//   KV_NUM(s)                 a text taken as a number where SQL Server converts
//                             it, or "Conversion failed ..." as SQL Server fails
//   KV_CONVERT(type, v [, style [, fromDate]])  CONVERT/CAST to a date-time, a
//                             text, an integer or DECIMAL(p, s), rounded as SQL
//                             Server rounds
//   KV_SUM(v, scale)          exact sum of decimals of that scale
//   like(pattern, s [, esc])  LIKE as SQL Server matches: % _ [abc] [^a-c],
//                             letter case ignored, accents not, blanks at the
//                             end of s ignored
//   collation KV_CI_AS        SQL Server's usual collation: letter case
//                             ignored, accents not, trailing blanks ignored;
//                             ñ sorts after n
//
// Date-times are texts in the stored form; a value that is no date-time
// fails the statement with SQL Server's conversion message.
#pragma once

#include <string>
#include <string_view>

struct sqlite3;

namespace kv {

struct TSqlDateTime {
  int Year = 1900, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Milli = 0;
};

// What a text says as a date-time literal of SQL Server.
enum TSqlDateRead { drNotADate, drInvalid, drDate };

// Reads the language-neutral forms "yyyymmdd[ hh:nn[:ss[.fff]]]" and
// "yyyy-mm-dd[( |T)hh:nn[:ss[.fff]]]" (the stored form among them):
// drInvalid when the form is one of these but the date or time does not
// exist, drNotADate for any other text.
TSqlDateRead ReadSqlDateTime(std::string_view text, TSqlDateTime& value);
// The stored form: "yyyy-mm-dd hh:nn:ss.zzz".
std::string FormatSqlDateTime(const TSqlDateTime& value);

constexpr const char* kSqlServerCollation = "KV_CI_AS";

// The extended result code of a statement that these functions failed (the
// message is SQL Server's, or a RAISERROR's), as opposed to SQLite's own.
constexpr int kSqlServerErrorCode = 1 /* SQLITE_ERROR */ | (200 << 8);

void RegisterSqlServerFunctions(sqlite3* db);

}  // namespace kv
