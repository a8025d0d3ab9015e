// The wizard's two list queries on a company of 10,000 concepts and 2,000
// payroll runs held by a private PostgreSQL cluster, three ways in one run:
// through the data-access components and the ODBC provider (a SQL Server
// connection string, the driver setting naming PostgreSQL's ODBC driver),
// through libpq directly (every cell read into a string), and through raw
// ODBC calls (every cell read as a wide text, no recordset), which shows how
// much of the provider's time is the driver's. Counters: provider_ms,
// libpq_ms, raw_odbc_ms, vs_libpq (provider / libpq), vs_raw_odbc.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/ADODB.h"
#include "data/OdbcProvider.h"
#include "platform/text.h"
#include "platform/win/registry.h"
#include "tests/support/postgres_cluster.h"

namespace {

// The same statements as the wizard's, in PostgreSQL's words ("||" and
// COALESCE for "+" and ISNULL): the provider sends text as written.
const char* const kConceptos = "select * from concepto order by nro_concepto";
const char* const kDatoFijo =
    "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) || ', ' || COALESCE(DATO_FIJO.DESC_PAGO,'') as "
    "DESCRIPCION, "
    "DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION >= '20130101'\r\norder by per_liquidacion desc";

// The demo company's three tables (demo/company.sql), DATETIME as
// PostgreSQL's timestamp, grown as bench_company.h grows the SQLite one.
std::string CompanySql() {
  std::ifstream in(KV_DEMO_SQL);
  std::stringstream s;
  s << in.rdbuf();
  const std::string demo = s.str();
  std::string ddl;
  for (const char* table : {"TIPO_LIQUIDACION", "DATO_FIJO", "CONCEPTO"}) {
    std::smatch m;
    if (std::regex_search(demo, m, std::regex(std::string("CREATE TABLE ") + table + " \\([^;]*;")))
      ddl += std::regex_replace(m.str(), std::regex("DATETIME"), "timestamp(3)") + "\n";
  }
  return ddl +
         "INSERT INTO TIPO_LIQUIDACION VALUES (1, 'Mensual'), (2, 'SAC'), (3, 'Vacaciones'), (4, "
         "'Final');"
         "INSERT INTO CONCEPTO (ID_CONCEPTO, TIPO_CONCEPTO, NRO_CONCEPTO, DESC_CONCEPTO, "
         "IMP_CONCEPTO,"
         " PORC_CONCEPTO, AFECTA_GANANCIAS, TIPO_GANANCIAS, OBSERVACIONES)"
         " SELECT i, 1 + i % 3, 10000 + i, 'Concepto ' || i, i * 1.5, 0.25, 'S', 'REMUNERATIVO',"
         " 'Observación del concepto ' || i FROM generate_series(100, 10099) i;"
         "INSERT INTO DATO_FIJO (ID_DATO_FIJO, TIPO_LIQUIDACION, PER_LIQUIDACION, FECHA_PAGO, "
         "DESC_PAGO,"
         " ESTADO_DATO_FIJO, AFECTA_SIJP, HABILITA_PAGO)"
         " SELECT i, 1 + i % 4, date '2013-01-01' + (i % 48) * interval '1 month',"
         " date '2013-01-05' + (i % 48) * interval '1 month', 'Liquidación ' || i, 'CERRADA', 'S', "
         "'S'"
         " FROM generate_series(100, 2099) i;"
         "ANALYZE;";
}

struct Company {
  kv::test::PostgresCluster cluster;
  Company() {
    cluster.Psql(CompanySql());
    kv::TRegistryStore::SetOverride(kv::HKEY_LOCAL_MACHINE, kv::kOdbcSettingsKey,
                                    kv::kOdbcSqlServerDriverValue,
                                    kv::test::PostgresCluster::OdbcDriverPath());
  }
  std::string AdoConnectionString() const {
    return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(cluster.Port()) +
           ";Initial Catalog=postgres;User ID=postgres;Password=\"" + cluster.Password() + "\"";
  }
};

Company& TheCompany() {
  static Company company;
  return company;
}

int64_t ReadWithLibpq(PGconn* pg, const char* sql) {
  PGresult* r = PQexec(pg, sql);
  std::vector<std::vector<std::string>> rows;
  const int n = PQntuples(r), f = PQnfields(r);
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> row;
    row.reserve(static_cast<size_t>(f));
    for (int j = 0; j < f; ++j)
      row.emplace_back(PQgetvalue(r, i, j), static_cast<size_t>(PQgetlength(r, i, j)));
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return static_cast<int64_t>(rows.size()) * f;
}

int64_t ReadWithRawOdbc(SQLHDBC dbc, const char* sql) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  int64_t cells = 0;
  SQLWCHAR buffer[1024];
  std::vector<std::vector<std::basic_string<SQLWCHAR>>> rows;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    std::vector<std::basic_string<SQLWCHAR>> row;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      SQLLEN ind = 0;
      SQLGetData(st, c, SQL_C_WCHAR, buffer, sizeof buffer, &ind);
      row.emplace_back(buffer, ind > 0 ? static_cast<size_t>(ind) / sizeof(SQLWCHAR) : 0);
      ++cells;
    }
    rows.push_back(std::move(row));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return cells;
}

void Compare(benchmark::State& state, const char* sql) {
  Company& company = TheCompany();
  kv::TADOConnection conn;
  conn.SetConnectionString(company.AdoConnectionString());
  conn.Open();
  PGconn* pg = PQconnectdb(company.cluster.LibpqConninfo().c_str());
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const std::string odbc = company.cluster.OdbcConnectionString();
  SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(odbc.c_str())),
                   SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  double provider = 0, direct = 0, raw = 0;
  int rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    kv::TADOCommand cmd(&conn);
    cmd.SetCommandText(sql);
    auto rs = cmd.Open();
    rows = rs->RecordCount();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadWithLibpq(pg, sql));
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadWithRawOdbc(dbc, sql));
    const auto t3 = std::chrono::steady_clock::now();
    provider += std::chrono::duration<double>(t1 - t0).count();
    direct += std::chrono::duration<double>(t2 - t1).count();
    raw += std::chrono::duration<double>(t3 - t2).count();
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  PQfinish(pg);
  state.counters["rows"] = rows;
  state.counters["provider_ms"] = provider * 1000 / state.iterations();
  state.counters["libpq_ms"] = direct * 1000 / state.iterations();
  state.counters["raw_odbc_ms"] = raw * 1000 / state.iterations();
  state.counters["vs_libpq"] = provider / direct;
  state.counters["vs_raw_odbc"] = provider / raw;
}

void BM_Conceptos(benchmark::State& state) { Compare(state, kConceptos); }
void BM_DatoFijo(benchmark::State& state) { Compare(state, kDatoFijo); }
BENCHMARK(BM_Conceptos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatoFijo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const std::string why = kv::test::PostgresCluster::Unavailable(); !why.empty()) {
    std::fprintf(stderr, "odbc_bench: %s\n", why.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
