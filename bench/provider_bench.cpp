// The wizard's statements through the data-access components and the SQLite
// provider, against the same statements run directly with SQLite's C API
// (reading every column of every row), on a company of 10,000 concepts and
// 2,000 payroll runs. The "vs_direct" counter is direct time / provider time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "data/ADODB.h"
#include "data/SqliteDialect.h"
#include "tests/support/test_support.h"

namespace {

const char* kConceptos = "select * from concepto order by nro_concepto";
const char* kDatoFijo =
    "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) + ', ' + ISNULL(DATO_FIJO.DESC_PAGO,'') as DESCRIPCION, "
    "DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION >= '20130101'\r\norder by per_liquidacion desc";
// The same two statements as SQLite takes them.
const char* kDatoFijoSqlite =
    "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) || ', ' || IFNULL(DATO_FIJO.DESC_PAGO,'') as DESCRIPCION, "
    "DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION >= '2013-01-01'\r\norder by per_liquidacion desc";

struct BigCompany {
  kv::test::TempDir dir;
  std::string file = dir.Path() + "empresa.db";
  BigCompany() {
    kv::test::CreateDemoDatabase(file);
    sqlite3* db;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 10088)"
                 "INSERT INTO CONCEPTO (ID_CONCEPTO, TIPO_CONCEPTO, NRO_CONCEPTO, DESC_CONCEPTO, IMP_CONCEPTO,"
                 " PORC_CONCEPTO, AFECTA_GANANCIAS, TIPO_GANANCIAS, OBSERVACIONES)"
                 " SELECT i, 1 + i % 3, 10000 + i, 'Concepto ' || i, i * 1.5, 0.25, 'S', 'REMUNERATIVO',"
                 " 'Observación del concepto ' || i FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 2057)"
                 "INSERT INTO DATO_FIJO (ID_DATO_FIJO, TIPO_LIQUIDACION, PER_LIQUIDACION, FECHA_PAGO, DESC_PAGO,"
                 " ESTADO_DATO_FIJO, AFECTA_SIJP, HABILITA_PAGO)"
                 " SELECT i, 1 + i % 4, date('2013-01-01', '+' || (i % 48) || ' month') || ' 00:00:00.000',"
                 " date('2013-01-05', '+' || (i % 48) || ' month') || ' 00:00:00.000', 'Liquidación ' || i,"
                 " 'CERRADA', 'S', 'S' FROM n;"
                 "COMMIT;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

BigCompany& Company() {
  static BigCompany company;
  return company;
}

// Reads every column of every row, as a client that keeps the values would.
int64_t DirectRead(sqlite3* db, const char* sql) {
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  int64_t cells = 0;
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      ++cells;
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return cells;
}

void Compare(benchmark::State& state, const char* tsql, const char* sqliteSql) {
  kv::TADOConnection conn;
  conn.SetConnectionString("Provider=KvSQLite.1;Data Source=" + Company().file);
  conn.Open();
  sqlite3* db;
  sqlite3_open(Company().file.c_str(), &db);
  double provider = 0, direct = 0;
  int rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    kv::TADOCommand cmd(&conn);
    cmd.SetCommandText(tsql);
    auto rs = cmd.Open();
    rows = rs->RecordCount();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DirectRead(db, sqliteSql));
    auto t2 = std::chrono::steady_clock::now();
    provider += std::chrono::duration<double>(t1 - t0).count();
    direct += std::chrono::duration<double>(t2 - t1).count();
  }
  sqlite3_close(db);
  state.counters["rows"] = rows;
  state.counters["provider_ms"] = provider * 1000 / state.iterations();
  state.counters["direct_ms"] = direct * 1000 / state.iterations();
  state.counters["vs_direct"] = direct / provider;
}

void BM_Conceptos(benchmark::State& state) { Compare(state, kConceptos, kConceptos); }
void BM_DatoFijo(benchmark::State& state) { Compare(state, kDatoFijo, kDatoFijoSqlite); }
BENCHMARK(BM_Conceptos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatoFijo)->Unit(benchmark::kMillisecond);

// The correction: the procedure and the audit row in one transaction, then
// rolled back so that every iteration starts from the same data.
void BM_Correccion(benchmark::State& state) {
  kv::TADOConnection conn;
  conn.SetConnectionString("Provider=KvSQLite.1;Data Source=" + Company().file);
  for (auto _ : state) {
    conn.BeginTrans();
    conn.Execute("exec CorreccionConceptosSegunGanancias 39, 9, 10, 7, 8");
    conn.Execute(" INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
                 "DETALLE_PROCESO)  VALUES ('CorreccionLiquidacion_SAC1_2013', GetDate(), 'PC01', 'admin', "
                 "'exec CorreccionConceptosSegunGanancias 39, 9, 10, 7, 8' )");
    conn.RollbackTrans();
  }
}
BENCHMARK(BM_Correccion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
