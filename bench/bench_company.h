// The company of the start-up benchmarks: the demo company grown to 10,000
// concepts and 2,000 payroll runs from January 2013 on, the wizard's two
// list statements, and a direct reader with SQLite's C API to compare with.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kv::bench {

inline const char* const kConceptos = "select * from concepto order by nro_concepto";
inline const char* const kDatoFijo =
    "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) + ', ' + ISNULL(DATO_FIJO.DESC_PAGO,'') as DESCRIPCION, "
    "DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION >= '20130101'\r\norder by per_liquidacion desc";
// The same two statements as SQLite takes them.
inline const char* const kDatoFijoSqlite =
    "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) || ', ' || IFNULL(DATO_FIJO.DESC_PAGO,'') as DESCRIPCION, "
    "DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
    "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
    "where dato_fijo.PER_LIQUIDACION >= '2013-01-01'\r\norder by per_liquidacion desc";

// Builds the big company at `file`.
inline void CreateBigCompany(const std::string& file) {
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

struct BigCompany {
  kv::test::TempDir dir;
  std::string file = dir.Path() + "empresa.db";
  BigCompany() { CreateBigCompany(file); }
};

inline BigCompany& Company() {
  static BigCompany company;
  return company;
}

// Reads every column of every row, as a client that keeps the values would.
inline int64_t DirectRead(sqlite3* db, const char* sql) {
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

}  // namespace kv::bench
