// The wizard's statements through the data-access components and the SQLite
// provider, against the same statements run directly with SQLite's C API
// (reading every column of every row), on a company of 10,000 concepts and
// 2,000 payroll runs. The "vs_sqlite" counter is provider time / direct time
// (as startup_bench's "lists_vs_sqlite").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "bench/bench_company.h"
#include "data/ADODB.h"

namespace {

using namespace kv::bench;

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
  state.counters["vs_sqlite"] = provider / direct;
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
