// SQL Server's dialect (T-SQL) as the framework's statements use it, adapted
// for SQLite. The callers keep their statements exactly as written for SQL
// Server; the SQLite provider passes each through TSqliteDialect before
// running it.
//
// What is adapted, and nothing else:
//   ISNULL(a, b)          -> IFNULL(a, b)   (ISNULL is a postfix operator in SQLite)
//   a + b joining texts   -> a || b         when an operand of the "+" chain is a
//                                           text: a string literal, CAST(... AS
//                                           [N]VARCHAR/[N]CHAR/[N]TEXT), a text
//                                           function (ISNULL/IFNULL/COALESCE with a
//                                           text argument, UPPER, LOWER, LTRIM,
//                                           RTRIM, SUBSTRING, LEFT, RIGHT, REPLACE,
//                                           CONVERT to a text type), a parenthesised
//                                           text, or a column the schema declares as
//                                           text; then every "+" of the chain joins
//   INSERT T (...)        -> INSERT INTO T (...)
//   SELECT [DISTINCT] TOP n ...  -> SELECT [DISTINCT] ... LIMIT n
//   TOP 100 PERCENT       -> nothing
//   OPTION (hints)        -> nothing
//   'yyyymmdd' compared with a date-time column
//                         -> 'yyyy-mm-dd'   (dates are stored as ISO text)
//   GETDATE()             is left as is: the provider registers the function.
//   EXEC[UTE] name args   is not rewritten: ParseExec recognises it and the
//                         provider runs the database's own procedure.
//
// Texts are UTF-8; bytes of string literals pass through untouched. The
// adaptation never fails: a statement it does not understand is left as it
// is, for SQLite to judge.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What the provider knows of the database's columns, by column name (letter
// case ignored; the table is not considered).
struct TSqliteColumnKinds {
  std::function<bool(std::string_view column)> IsDate;
  std::function<bool(std::string_view column)> IsText;
};

// A call of a stored procedure: "exec Name 1, 'a', NULL".
struct TProcedureCall {
  std::string Name;
  // Each argument as SQL literal text ("25", "-1.5", "'O''Brien'", "NULL").
  std::vector<std::string> Arguments;
};

class TSqliteDialect {
 public:
  explicit TSqliteDialect(TSqliteColumnKinds kinds = {}) : FKinds(std::move(kinds)) {}

  // The statement in SQLite's dialect.
  std::string Adapt(std::string_view tsql) const;

  // The call when the statement is "EXEC[UTE] name [arg {, arg}] [;]" with
  // literal arguments; nullopt for any other statement.
  static std::optional<TProcedureCall> ParseExec(std::string_view tsql);

 private:
  TSqliteColumnKinds FKinds;
};

}  // namespace kv
