#include "data/SqliteDatabase.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <thread>

#include "platform/datetime.h"
#include "platform/text.h"
#include "platform/variant/dispatch.h"

namespace kv {

namespace {

constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14);
constexpr HRESULT DB_E_ABORTLIMITREACHED = static_cast<HRESULT>(0x80040E31);

// The user's text for a failure of the file or of a wait rather than of the
// statement; null for the others, whose text (SQLite's, or a RAISERROR's)
// stands as it is.
const char* SpanishReason(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "La base de datos está bloqueada por otro proceso.";
    case SQLITE_INTERRUPT:
      return "Se agotó el tiempo de espera de la consulta.";
    case SQLITE_READONLY:
      return "La base de datos es de solo lectura.";
    case SQLITE_CANTOPEN:
      return "El archivo no existe o no se puede abrir.";
    case SQLITE_NOTADB:
      return "El archivo no es una base de datos.";
    case SQLITE_CORRUPT:
      return "La base de datos está dañada.";
    case SQLITE_FULL:
      return "No queda espacio en el disco.";
    case SQLITE_IOERR:
      return "Falló la lectura o la escritura del archivo de la base de datos.";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "No hay permiso para usar la base de datos.";
    case SQLITE_NOMEM:
      return "No hay memoria suficiente.";
    default:
      return nullptr;
  }
}

// "<Spanish reason> (<technical>)", or the technical text alone.
std::string UserMessage(int code, const std::string& technical) {
  const char* reason = SpanishReason(code);
  return reason ? std::string(reason) + " (" + technical + ")" : technical;
}

[[noreturn]] void RaiseOpenError(const std::string& fileName, int code, const std::string& technical) {
  const char* reason = SpanishReason(code);
  throw EOleException("No se pudo abrir la base de datos \"" + fileName + "\". " +
                          (reason ? std::string(reason) + " " : "") + "(" + technical + ")",
                      E_FAIL, kSqliteProviderSource);
}

// GETDATE(): the local date and time as stored dates are written.
void GetDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const TDateTime now = Now();
  int y, m, d, h, n, s, ms;
  DecodeDate(now, y, m, d);
  DecodeTime(now, h, n, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// RAISERROR(message [, severity, state]): fails the statement with the message.
void RaiseErrorFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const unsigned char* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
  sqlite3_result_error(ctx, text ? reinterpret_cast<const char*>(text) : "RAISERROR", -1);
}

bool IsDateType(const std::string& type) {
  const std::string t = UpperCase(type);
  return t.find("DATE") != std::string::npos || t.find("TIMESTAMP") != std::string::npos;
}

bool IsTextType(const std::string& type) {
  const std::string t = UpperCase(type);
  return t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
         t.find("CLOB") != std::string::npos;
}

// Splits "@a, @b" into names.
std::vector<std::string> ParameterNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string name = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

}  // namespace

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(FStmt); }

bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const bool timedOut = (rc & 0xff) == SQLITE_INTERRUPT;
  throw EOleException(UserMessage(rc, timedOut ? "Query timeout expired" : sqlite3_errmsg(FDb)),
                      timedOut ? DB_E_ABORTLIMITREACHED : DB_E_ERRORSINCOMMAND, kSqliteProviderSource);
}

TSqliteDatabase::TSqliteDatabase(const std::string& fileName, std::chrono::milliseconds openTimeout)
    : FFileName(fileName), FTimeout(openTimeout) {
  // One thread at a time: SQLite's own locking of the connection would only
  // cost time on every call.
  const int rc = sqlite3_open_v2(fileName.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
    sqlite3_close(FDb);
    FDb = nullptr;
    RaiseOpenError(fileName, rc, why);
  }
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_handler(FDb, WaitForLock, this);
  sqlite3_create_function_v2(FDb, "GETDATE", 0, SQLITE_UTF8, nullptr, GetDateFunction, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(FDb, "RAISERROR", -1, SQLITE_UTF8, nullptr, RaiseErrorFunction,
                             nullptr, nullptr, nullptr);
  sqlite3_progress_handler(
      FDb, 1000,
      [](void* self) -> int {
        auto* db = static_cast<TSqliteDatabase*>(self);
        return db->FTimeout.count() > 0 && std::chrono::steady_clock::now() > db->FDeadline;
      },
      this);
  // Reading the schema tells a database from any other file, and waits for
  // a writer of another process that holds the whole file.
  StartClock();
  const int read = sqlite3_exec(FDb, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  if (read != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(FDb);
    sqlite3_close(FDb);
    FDb = nullptr;
    RaiseOpenError(fileName, read, why);
  }
  UseWriteAheadLog();
  FTimeout = std::chrono::seconds(30);  // statements', until a caller sets theirs
}

void TSqliteDatabase::UseWriteAheadLog() {
  // SQLite refuses the switch where it cannot keep the log beside the file
  // (a read-only file or folder): the file then keeps its journal. The switch
  // also needs the file to itself for a moment; when another process holds
  // it now, this session keeps the journal and the next open tries again. A
  // switched file stays so for every later session.
  sqlite3_busy_handler(FDb, nullptr, nullptr);
  sqlite3_exec(FDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_busy_handler(FDb, WaitForLock, this);
}

int TSqliteDatabase::WaitForLock(void* self, int attempt) {
  using namespace std::chrono;
  auto* db = static_cast<TSqliteDatabase*>(self);
  milliseconds pause(attempt < 5 ? 1 << attempt : 25);
  if (db->FTimeout.count() > 0) {
    const auto left = ceil<milliseconds>(db->FDeadline - steady_clock::now());
    if (left.count() <= 0) return 0;
    pause = std::min(pause, left);
  }
  std::this_thread::sleep_for(pause);
  return 1;
}

TSqliteDatabase::~TSqliteDatabase() {
  if (FDb) sqlite3_close_v2(FDb);
}

void TSqliteDatabase::SetCommandTimeout(std::chrono::milliseconds timeout) { FTimeout = timeout; }

void TSqliteDatabase::StartClock() { FDeadline = std::chrono::steady_clock::now() + FTimeout; }

void TSqliteDatabase::Raise(const std::string& context) const {
  const std::string message = UserMessage(sqlite3_extended_errcode(FDb), sqlite3_errmsg(FDb));
  throw EOleException(context.empty() ? message : context + ": " + message, DB_E_ERRORSINCOMMAND,
                      kSqliteProviderSource);
}

std::unique_ptr<TSqliteStatement> TSqliteDatabase::Prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(FDb, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    Raise("");
  if (!stmt) stmt = nullptr;  // an empty statement
  return std::make_unique<TSqliteStatement>(FDb, stmt);
}

// Runs every statement of `sql`, discarding rows.
void TSqliteDatabase::ExecPlain(const std::string& sql) {
  const char* tail = sql.c_str();
  const char* end = sql.c_str() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, tail, static_cast<int>(end - tail), &stmt, &tail) != SQLITE_OK) Raise("");
    if (!stmt) continue;  // blanks or a lone ";"
    TSqliteStatement guard(FDb, stmt);
    while (guard.Step()) {
    }
  }
}

int64_t TSqliteDatabase::Execute(std::string_view tsql) {
  StartClock();
  const int64_t before = sqlite3_total_changes64(FDb);
  if (auto call = TSqliteDialect::ParseExec(tsql))
    RunProcedure(*call);
  else
    ExecPlain(TSqliteDialect(ColumnKinds()).Adapt(tsql));
  return sqlite3_total_changes64(FDb) - before;
}

std::unique_ptr<TSqliteStatement> TSqliteDatabase::Query(std::string_view tsql) {
  StartClock();
  return Prepare(TSqliteDialect(ColumnKinds()).Adapt(tsql));
}

void TSqliteDatabase::BeginTransaction() {
  StartClock();
  ExecPlain(BeginStatement());
}

const char* TSqliteDatabase::BeginStatement() const {
  return sqlite3_db_readonly(FDb, "main") == 1 ? "BEGIN" : "BEGIN IMMEDIATE";
}

void TSqliteDatabase::Commit() {
  StartClock();
  ExecPlain("COMMIT");
}

void TSqliteDatabase::Rollback() {
  StartClock();
  if (InTransaction()) ExecPlain("ROLLBACK");
}

bool TSqliteDatabase::InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }

const TSqliteColumnKinds& TSqliteDatabase::ColumnKinds() {
  if (FKindsLoaded) return FKinds;
  auto dates = std::make_shared<std::set<std::string>>();
  auto texts = std::make_shared<std::set<std::string>>();
  auto st = Prepare(
      "SELECT p.name, p.type FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
      "WHERE m.type IN ('table', 'view')");
  while (st->Step()) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st->Handle(), 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st->Handle(), 1));
    if (!name || !type) continue;
    if (IsDateType(type)) dates->insert(UpperCase(name));
    if (IsTextType(type)) texts->insert(UpperCase(name));
  }
  FKinds.IsDate = [dates](std::string_view c) { return dates->count(UpperCase(c)) > 0; };
  FKinds.IsText = [texts](std::string_view c) { return texts->count(UpperCase(c)) > 0; };
  FKindsLoaded = true;
  return FKinds;
}

void TSqliteDatabase::RunProcedure(const TProcedureCall& call) {
  std::string parameters, body;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(FDb, "SELECT PARAMETERS, BODY FROM KV_PROCEDURES WHERE NAME = ?", -1, &raw,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw EOleException("Could not find stored procedure '" + call.Name + "'.", DB_E_ERRORSINCOMMAND,
                          kSqliteProviderSource);
    }
    TSqliteStatement st(FDb, raw);
    sqlite3_bind_text(raw, 1, call.Name.c_str(), -1, SQLITE_TRANSIENT);
    if (!st.Step())
      throw EOleException("Could not find stored procedure '" + call.Name + "'.", DB_E_ERRORSINCOMMAND,
                          kSqliteProviderSource);
    parameters = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    body = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
  }
  const std::vector<std::string> names = ParameterNames(parameters);
  if (call.Arguments.size() > names.size())
    throw EOleException("Procedure or function '" + call.Name + "' has too many arguments specified.",
                        DB_E_ERRORSINCOMMAND, kSqliteProviderSource);
  if (call.Arguments.size() < names.size())
    throw EOleException("Procedure or function '" + call.Name + "' expects parameter '" +
                            names[call.Arguments.size()] + "', which was not supplied.",
                        DB_E_ERRORSINCOMMAND, kSqliteProviderSource);

  // Outside a transaction the call is a transaction of its own.
  const bool own = !InTransaction();
  ExecPlain(own ? BeginStatement() : "SAVEPOINT kv_exec");
  try {
    const char* tail = body.c_str();
    const char* end = body.c_str() + body.size();
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(FDb, tail, static_cast<int>(end - tail), &raw, &tail) != SQLITE_OK)
        Raise("");
      if (!raw) continue;
      TSqliteStatement st(FDb, raw);
      for (size_t i = 0; i < names.size(); ++i) {
        const int index = sqlite3_bind_parameter_index(raw, names[i].c_str());
        if (index == 0) continue;
        const std::string& a = call.Arguments[i];
        if (a == "NULL") {
          sqlite3_bind_null(raw, index);
        } else if (a.front() == '\'') {
          const std::string text = StringReplace(a.substr(1, a.size() - 2), "''", "'");
          sqlite3_bind_text(raw, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else if (a.find_first_of(".eE") != std::string::npos) {
          sqlite3_bind_double(raw, index, std::stod(a));
        } else {
          sqlite3_bind_int64(raw, index, std::stoll(a));
        }
      }
      while (st.Step()) {
      }
    }
    ExecPlain(own ? "COMMIT" : "RELEASE kv_exec");
  } catch (...) {
    sqlite3_exec(FDb, own ? "ROLLBACK" : "ROLLBACK TO kv_exec; RELEASE kv_exec", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace kv
