// Opening a lookup-sized recordset (75,000 rows, 20 columns of mixed types)
// from its persisted file, against SQLite reading the same rows and values
// from a table. The goal is to open our own format faster than SQLite reads
// the same rows.
//
// - BM_OpenPersisted: TRecordset::OpenFile: every byte read and checked,
//   every row and child in place; a row's values are decoded when first used.
// - BM_OpenAndReadAll: the same, then every value of every row read through
//   the fields (all rows decoded): the fair match for BM_SqliteRead.
// - BM_SortAndWalk: the opened recordset sorted on two columns and walked
//   in that order (for reference: sorting is not part of the goal).
// - BM_SqliteRead: open the database, SELECT every row and keep every value
//   as a variant, as a recordset holds them (the same work done by SQLite).
// - BM_SqliteScan: the same SELECT, values read and dropped (SQLite's floor).
// - BM_Compare: all three, alternately, in one run; counters "ratio" (open
//   time / SQLite read time; below 1 is the goal), "ratio_read_all" (open and
//   read every value / SQLite read time), the times in ms, the file
//   sizes in bytes and the peak memory each takes ("*_peak_MB", the rise of
//   the peak resident size during one open or read).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/fileutils.h"
#include "tests/support/test_support.h"

namespace {

using kv::Variant;

constexpr int kRows = 75000;

struct TColumn {
  const char* name;
  kv::DataTypeEnum type;
  int size;
  const char* sqlType;
};

const TColumn kColumns[20] = {
    {"ID", kv::adInteger, 0, "INTEGER"},
    {"Codigo", kv::adVarChar, 10, "TEXT"},
    {"Descripcion", kv::adVarWChar, 60, "TEXT"},
    {"Importe", kv::adNumeric, 0, "REAL"},
    {"Cantidad", kv::adInteger, 0, "INTEGER"},
    {"Precio", kv::adDouble, 0, "REAL"},
    {"Fecha", kv::adDBTimeStamp, 0, "REAL"},
    {"Activo", kv::adBoolean, 0, "INTEGER"},
    {"Tipo", kv::adChar, 1, "TEXT"},
    {"Categoria", kv::adSmallInt, 0, "INTEGER"},
    {"CodigoBarras", kv::adVarChar, 20, "TEXT"},
    {"Observaciones", kv::adVarWChar, 200, "TEXT"},
    {"Saldo", kv::adCurrency, 0, "REAL"},
    {"Porcentaje", kv::adDouble, 0, "REAL"},
    {"FechaAlta", kv::adDBDate, 0, "REAL"},
    {"IdPadre", kv::adBigInt, 0, "INTEGER"},
    {"Orden", kv::adInteger, 0, "INTEGER"},
    {"Email", kv::adVarChar, 60, "TEXT"},
    {"Telefono", kv::adVarChar, 20, "TEXT"},
    {"Flags", kv::adUnsignedTinyInt, 0, "INTEGER"},
};

// The value of column `c` in row `r`: deterministic, mixed lengths, some
// nulls.
Variant Value(int r, int c) {
  char buf[128];
  switch (c) {
    case 0:
      return Variant(r + 1);
    case 1:
      std::snprintf(buf, sizeof buf, "C%07d", r);
      return Variant(std::string(buf));
    case 2:
      std::snprintf(buf, sizeof buf, "Artículo de referencia número %d, línea %d", r, r % 97);
      return Variant(std::string(buf));
    case 3:
      std::snprintf(buf, sizeof buf, "%d.%02d", r % 10000, r % 100);
      return Variant(std::string(buf));
    case 4:
      return Variant(r % 1000);
    case 5:
      return Variant(r * 0.25 + 0.1);
    case 6:
      return Variant::Date(41275.0 + r % 3650 + (r % 86400) / 86400.0);
    case 7:
      return Variant(r % 3 != 0);
    case 8:
      return Variant(r % 2 ? "A" : "B");
    case 9:
      return Variant(short(r % 50));
    case 10:
      std::snprintf(buf, sizeof buf, "779%010d", r);
      return Variant(std::string(buf));
    case 11:
      if (r % 4) return Variant::Null();
      std::snprintf(buf, sizeof buf, "Observación del registro %d", r);
      return Variant(std::string(buf));
    case 12:
      return Variant::Currency(int64_t(r) * 12345);
    case 13:
      return Variant((r % 100) / 100.0);
    case 14:
      return Variant::Date(40000.0 + r % 5000);
    case 15:
      return Variant(static_cast<long long>(r / 10));
    case 16:
      return Variant(r % 5000);
    case 17:
      std::snprintf(buf, sizeof buf, "usuario%d@empresa.com.ar", r);
      return Variant(std::string(buf));
    case 18:
      std::snprintf(buf, sizeof buf, "+54 11 4%03d-%04d", r % 1000, r % 10000);
      return Variant(std::string(buf));
    default:
      return Variant(static_cast<unsigned char>(r % 256));
  }
}

// Peak resident size in kB (VmHWM), and a reset of it.
long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
// The rise of the peak resident size while `work` runs, in MB.
template <class F>
double PeakRiseMb(F&& work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = ResidentKb();
  work();
  return (PeakKb() - before) / 1024.0;
}

class TFixture {
 public:
  TFixture() {
    FPersisted = FDir.Path() + "LkpARTICULOS.kdb";
    FDatabase = FDir.Path() + "lookup.db";
    auto rs = kv::TRecordset::Create();
    for (const TColumn& c : kColumns) rs->Fields().Append(c.name, c.type, c.size);
    rs->Fields("Importe").SetPrecision(18);
    rs->Fields("Importe").SetNumericScale(2);
    rs->Open();
    sqlite3* db = nullptr;
    sqlite3_open(FDatabase.c_str(), &db);
    std::string create = "CREATE TABLE lookup (";
    std::string insert = "INSERT INTO lookup VALUES (";
    for (int c = 0; c < 20; ++c) {
      create += std::string(c ? ", " : "") + kColumns[c].name + " " + kColumns[c].sqlType;
      insert += c ? ", ?" : "?";
    }
    sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr);
    for (int r = 0; r < kRows; ++r) {
      rs->AddNew();
      for (int c = 0; c < 20; ++c) {
        const Variant v = Value(r, c);
        rs->Fields(c).SetValue(v);
        if (v.IsNull())
          sqlite3_bind_null(st, c + 1);
        else if (std::string(kColumns[c].sqlType) == "INTEGER")
          sqlite3_bind_int64(st, c + 1, v.AsInt64());
        else if (std::string(kColumns[c].sqlType) == "REAL")
          sqlite3_bind_double(st, c + 1, v.AsDouble());
        else {
          const std::string text = v.AsString();
          sqlite3_bind_text(st, c + 1, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT);
        }
      }
      rs->Update();
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    rs->UpdateBatch();
    rs->Save(FPersisted);
  }
  const std::string& Persisted() const { return FPersisted; }
  const std::string& Database() const { return FDatabase; }

 private:
  kv::test::TempDir FDir;
  std::string FPersisted;
  std::string FDatabase;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// Rows are decoded when first used; with `readAll` every value of every row
// is read (copied out), as SQLiteRead does.
size_t OpenPersisted(const std::string& file, bool readAll = false) {
  auto rs = kv::TRecordset::Create();
  rs->OpenFile(file, kv::adOpenKeyset, kv::adLockBatchOptimistic);
  if (readAll) {
    size_t nulls = 0;
    kv::TFields fields = rs->Fields();
    const int n = fields.Count();
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext())
      for (int c = 0; c < n; ++c) nulls += fields.Item(c).Value().IsNull();
    benchmark::DoNotOptimize(nulls);
  }
  return static_cast<size_t>(rs->RecordCount());
}

// Every row as variants, as SQLite gives them.
size_t SqliteRead(const std::string& file, bool keep) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM lookup", -1, &st, nullptr);
  std::vector<std::vector<Variant>> rows;
  size_t count = 0, bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++count;
    const int n = sqlite3_column_count(st);
    std::vector<Variant> row;
    if (keep) row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: {
          const long long v = sqlite3_column_int64(st, c);
          if (keep)
            row.emplace_back(v);
          else
            bytes += static_cast<size_t>(v & 1);
          break;
        }
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(st, c);
          if (keep)
            row.emplace_back(v);
          else
            bytes += v > 0;
          break;
        }
        case SQLITE_TEXT: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          const int len = sqlite3_column_bytes(st, c);
          if (keep)
            row.emplace_back(std::string_view(p, static_cast<size_t>(len)));
          else
            bytes += static_cast<size_t>(len);
          break;
        }
        default:
          if (keep) row.push_back(Variant::Null());
      }
    }
    if (keep) rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  benchmark::DoNotOptimize(bytes);
  return count;
}

void BM_OpenPersisted(benchmark::State& state) {
  const std::string file = Fixture().Persisted();
  for (auto _ : state) benchmark::DoNotOptimize(OpenPersisted(file));
  state.counters["rows"] = kRows;
  state.counters["file_bytes"] = static_cast<double>(kv::FileSize(file));
}
BENCHMARK(BM_OpenPersisted)->Unit(benchmark::kMillisecond);

void BM_OpenAndReadAll(benchmark::State& state) {
  const std::string file = Fixture().Persisted();
  for (auto _ : state) benchmark::DoNotOptimize(OpenPersisted(file, true));
}
BENCHMARK(BM_OpenAndReadAll)->Unit(benchmark::kMillisecond);

// Ordering the opened lookup by a text and a number (every row decoded and
// sorted), then walking it from the first row to the last.
void BM_SortAndWalk(benchmark::State& state) {
  const std::string file = Fixture().Persisted();
  auto rs = kv::TRecordset::Create();
  rs->OpenFile(file);
  for (auto _ : state) {
    rs->SetSort("");
    rs->SetSort("Descripcion DESC, Importe");
    size_t walked = 0;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) ++walked;
    benchmark::DoNotOptimize(walked);
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_SortAndWalk)->Unit(benchmark::kMillisecond);

void BM_SqliteRead(benchmark::State& state) {
  const std::string file = Fixture().Database();
  for (auto _ : state) benchmark::DoNotOptimize(SqliteRead(file, true));
  state.counters["file_bytes"] = static_cast<double>(kv::FileSize(file));
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond);

void BM_SqliteScan(benchmark::State& state) {
  const std::string file = Fixture().Database();
  for (auto _ : state) benchmark::DoNotOptimize(SqliteRead(file, false));
}
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state) {
  const TFixture& f = Fixture();
  double open = 0, openRead = 0, sqlite = 0;
  int runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (OpenPersisted(f.Persisted()) != kRows) state.SkipWithError("rows missing");
    auto t1 = std::chrono::steady_clock::now();
    if (SqliteRead(f.Database(), true) != kRows) state.SkipWithError("rows missing");
    auto t2 = std::chrono::steady_clock::now();
    if (OpenPersisted(f.Persisted(), true) != kRows) state.SkipWithError("rows missing");
    auto t3 = std::chrono::steady_clock::now();
    open += std::chrono::duration<double, std::milli>(t1 - t0).count();
    sqlite += std::chrono::duration<double, std::milli>(t2 - t1).count();
    openRead += std::chrono::duration<double, std::milli>(t3 - t2).count();
    ++runs;
  }
  state.counters["open_ms"] = open / runs;
  state.counters["open_read_all_ms"] = openRead / runs;
  state.counters["sqlite_ms"] = sqlite / runs;
  state.counters["ratio"] = open / sqlite;
  state.counters["ratio_read_all"] = openRead / sqlite;
  state.counters["persisted_bytes"] = static_cast<double>(kv::FileSize(f.Persisted()));
  state.counters["sqlite_bytes"] = static_cast<double>(kv::FileSize(f.Database()));
  state.counters["open_peak_MB"] = PeakRiseMb([&] {
    auto rs = kv::TRecordset::Create();
    rs->OpenFile(f.Persisted());
  });
  state.counters["open_read_all_peak_MB"] = PeakRiseMb([&] { OpenPersisted(f.Persisted(), true); });
  state.counters["sqlite_peak_MB"] = PeakRiseMb([&] { SqliteRead(f.Database(), true); });
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
