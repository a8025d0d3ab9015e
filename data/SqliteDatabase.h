// A SQLite company database as the framework's SQL Server statements expect
// it: statements pass through TSqliteDialect, GETDATE() and RAISERROR() exist,
// and "exec Name args" runs a stored procedure that the database holds.
//
// Stored procedures. SQLite has none, so a database keeps them in a table:
//
//   CREATE TABLE KV_PROCEDURES (
//     NAME       TEXT PRIMARY KEY COLLATE NOCASE,
//     PARAMETERS TEXT NOT NULL DEFAULT '',  -- "@IdDatoFijo, @IdConcepto", in call order
//     BODY       TEXT NOT NULL              -- SQLite statements separated by ";"
//   );
//
// The body is SQLite's own dialect and names its parameters as "@name"
// (SQLite binds them natively). A call runs every statement of the body in
// order, with the arguments bound, inside a savepoint: within the caller's
// transaction when there is one, as a transaction of its own otherwise. A
// statement that fails, or a RAISERROR('message') that a statement evaluates,
// rolls back everything the call did and fails the call with that message;
// the caller's transaction stays open for the caller to roll back or go on.
// Rows that the body's statements produce are discarded.
//
// Dates are stored as ISO text "yyyy-mm-dd hh:nn:ss.zzz" in columns declared
// DATE, DATETIME, SMALLDATETIME or TIMESTAMP; GETDATE() gives the local time
// in that form.
//
// Errors are EOleException with SQLite's message (or the procedure's),
// DB_E_ERRORSINCOMMAND (0x80040E14) for a failing statement and E_FAIL for a
// database that cannot be opened, and "KvSQLite" as source.
//
// Not thread-safe: one database object is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "data/SqliteDialect.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

constexpr const char* kSqliteProviderSource = "KvSQLite";

// A prepared statement, finalized when the object goes.
class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : FDb(db), FStmt(stmt) {}
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // Advances to the next row: true when there is one. Raises on error.
  bool Step();
  sqlite3_stmt* Handle() const { return FStmt; }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt;
};

class TSqliteDatabase {
 public:
  // Opens an existing database file; it is never created. Raises
  // EOleException naming the file when it is missing, locked or not a
  // database.
  explicit TSqliteDatabase(const std::string& fileName);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // The longest a statement may run before it is stopped with an error; 0
  // means no limit. It also bounds the wait for a database that another
  // process has locked (then "database is locked").
  void SetCommandTimeout(std::chrono::milliseconds timeout);

  // Runs a T-SQL statement that returns no rows (or whose rows are
  // discarded), including "exec Name args". Returns the rows it changed.
  int64_t Execute(std::string_view tsql);
  // Prepares a T-SQL query for reading its rows.
  std::unique_ptr<TSqliteStatement> Query(std::string_view tsql);

  void BeginTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // What the schema says of the columns (dates and texts by column name),
  // for the dialect.
  const TSqliteColumnKinds& ColumnKinds();

  sqlite3* Handle() const { return FDb; }

 private:
  friend class TSqliteStatement;
  void ExecPlain(const std::string& sql);
  void RunProcedure(const TProcedureCall& call);
  std::unique_ptr<TSqliteStatement> Prepare(const std::string& sql);
  [[noreturn]] void Raise(const std::string& context) const;
  void StartClock();

  sqlite3* FDb = nullptr;
  std::string FFileName;
  std::chrono::milliseconds FTimeout{30000};
  std::chrono::steady_clock::time_point FDeadline;
  bool FKindsLoaded = false;
  TSqliteColumnKinds FKinds;
};

}  // namespace kv
