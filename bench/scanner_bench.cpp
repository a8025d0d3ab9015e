// Throughput of the SQL scanner (bytes per second through Analyze) and of the
// SHAPE rewriting (bytes per second through Fixit) on generated scripts of
// several sizes. The cost must grow linearly with the text: the MB/s figures
// of the sizes should agree, and the fitted complexity reported for each
// benchmark should be O(N).
//
// Memory taken fresh from the system costs a page fault for every 4 KB (about
// 3 ms per MB on a virtual machine), and the token list takes about 20 bytes
// for each byte of SQL. So a benchmark that makes a new scanner or rewriter
// for each text warms up with one text first: the first text of a size pays
// for its memory whatever the code does, and what is measured is what each
// further text costs, which must not depend on the size either (a scanner
// leaves its memory to the next one, see data/Scanner.h). Run a benchmark
// with --benchmark_repetitions=3 when the machine is busy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "data/UTFixAdoShape.h"
#include "data/UTScannerSQL.h"

namespace {

// A script of about `size` bytes mixing the statements the framework sends:
// queries with keywords, qualified names, strings with doubled quotes,
// numbers and hexadecimal values, data-shaping commands and line breaks.
std::string Script(int64_t size) {
  static const char* const kStatements[] = {
      "SELECT c.IdConcepto, c.Descripcion, c.Importe FROM CONCEPTO c "
      "WHERE c.Tipo = 'R' AND c.Importe > 1250.75 ORDER BY c.Descripcion;\r\n",
      "INSERT INTO AUDITORIA_INTERNA_PROCESO (Proceso, Usuario, Terminal, Fecha) "
      "VALUES ('Correcci\xF3n de liquidaciones', 'o''brien', \"PC-042\", 0x1F2E);\r\n",
      "SHAPE {SELECT TOP 10 o.Id, o.Fecha FROM Pedidos o ORDER BY o.Fecha} "
      "APPEND ({SELECT * FROM Items AS i WHERE i.Cantidad >= 3} RELATE o.Id TO i.PedidoId)\r\n",
      "UPDATE DATO_FIJO SET Estado = $0A, Periodo = 201312 WHERE IdLiquidacion IN "
      "(SELECT IdLiquidacion FROM TIPO_LIQUIDACION WHERE Codigo <> 'SAC');\r\n",
      "EXEC CorreccionConceptosSegunGanancias 17, 204, 205, 206, 207\r\n",
  };
  std::string s;
  s.reserve(static_cast<size_t>(size) + 256);
  for (size_t i = 0; static_cast<int64_t>(s.size()) < size; ++i) s += kStatements[i % 5];
  return s;
}

// One scanner, analysed again and again: the token list keeps its memory, so
// this is the scanning itself.
void Run(benchmark::State& state, const std::string& sql) {
  kv::TScannerSQL scanner(sql);
  scanner.Analyze();  // warm-up: the token list reaches its size
  for (auto _ : state) {
    scanner.Analyze();
    benchmark::DoNotOptimize(scanner.Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sql.size()));
  state.SetComplexityN(static_cast<int64_t>(sql.size()));
  state.counters["tokens"] = scanner.Count();
}

void BM_ScanScript(benchmark::State& state) { Run(state, Script(state.range(0))); }
BENCHMARK(BM_ScanScript)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A new scanner for each text, as a caller that scans one statement uses it:
// the token list's memory is taken and given back every time.
void BM_ScanScriptNewScanner(benchmark::State& state) {
  const std::string sql = Script(state.range(0));
  int tokens = 0;
  kv::TScannerSQL(sql).Analyze();  // warm-up
  for (auto _ : state) {
    kv::TScannerSQL scanner(sql);
    scanner.Analyze();
    tokens = scanner.Count();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sql.size()));
  state.SetComplexityN(static_cast<int64_t>(sql.size()));
  state.counters["tokens"] = tokens;
}
BENCHMARK(BM_ScanScriptNewScanner)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One unterminated string over the whole text: the longest single token.
void BM_ScanUnterminatedString(benchmark::State& state) {
  Run(state, "'" + std::string(static_cast<size_t>(state.range(0)), 'x'));
}
BENCHMARK(BM_ScanUnterminatedString)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The SHAPE rewriting of a script that is not a SHAPE command: scanning and
// rebuilding every token (keywords in upper case, strings requoted).
void BM_FixitScript(benchmark::State& state) {
  const std::string sql = Script(state.range(0));
  size_t out = 0;
  kv::TFixAdoShape().Fixit(sql);  // warm-up
  for (auto _ : state) {
    out = kv::TFixAdoShape().Fixit(sql).size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sql.size()));
  state.SetComplexityN(static_cast<int64_t>(sql.size()));
  state.counters["out/in"] = static_cast<double>(out) / static_cast<double>(sql.size());
}
BENCHMARK(BM_FixitScript)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One SHAPE command of about `size` bytes: a parent with TOP and ORDER BY and
// as many children as fit, each a query like the script's statements (its own
// WHERE or none, ORDER BY, subqueries, strings, hexadecimal numbers) related
// by qualified and unqualified columns. Every child gets a copy of the parent
// query, so the text grows by about half.
std::string ShapeCommand(int64_t size) {
  static const char* const kChildren[] = {
      "({SELECT c.IdConcepto, c.Descripcion, c.Importe FROM CONCEPTO c WHERE c.Tipo = 'R' AND "
      "c.Importe > 1250.75 ORDER BY c.Descripcion} RELATE d.IdDatoFijo TO c.IdDatoFijo) AS Conceptos",
      "({SELECT * FROM AUDITORIA_INTERNA_PROCESO WHERE Usuario = 'o''brien' AND Marca = $1F} "
      "RELATE IdDatoFijo TO IdDatoFijo)",
      "({SELECT t.Codigo, t.Descripcion FROM (SELECT * FROM TIPO_LIQUIDACION WHERE Codigo <> 'SAC') "
      "AS t} RELATE d.IdTipo TO t.IdTipo, d.Periodo TO Periodo) AS Tipos",
  };
  std::string s =
      "SHAPE {SELECT TOP 10 d.IdDatoFijo, d.IdTipo, d.Periodo FROM DATO_FIJO d WHERE d.Periodo >= "
      "201301 ORDER BY d.Periodo DESC}\r\nAPPEND ";
  s.reserve(static_cast<size_t>(size) + 256);
  for (size_t i = 0; static_cast<int64_t>(s.size()) < size; ++i) {
    if (i > 0) s += ",\r\n  ";
    s += kChildren[i % 3];
  }
  return s;
}

void BM_FixitShape(benchmark::State& state) {
  const std::string sql = ShapeCommand(state.range(0));
  size_t out = 0;
  kv::TFixAdoShape().Fixit(sql);  // warm-up
  for (auto _ : state) {
    out = kv::TFixAdoShape().Fixit(sql).size();
    benchmark::DoNotOptimize(out);
  }
  if (out == 0) state.SkipWithError("Fixit refused the command");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sql.size()));
  state.SetComplexityN(static_cast<int64_t>(sql.size()));
  state.counters["out/in"] = static_cast<double>(out) / static_cast<double>(sql.size());
}
BENCHMARK(BM_FixitShape)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
