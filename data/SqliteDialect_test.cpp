#include "data/SqliteDialect.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/text.h"

namespace kv {
namespace {

TSqliteColumnKinds DemoKinds() {
  TSqliteColumnKinds k;
  k.IsDate = [](std::string_view c) { return SameText(c, "PER_LIQUIDACION") || SameText(c, "FECHA_PAGO"); };
  k.IsText = [](std::string_view c) { return SameText(c, "DESC_PAGO") || SameText(c, "NOMBRE"); };
  return k;
}

TEST(SqliteDialect, AdaptsWhatSqliteDoesNotSpeak) {
  const struct {
    const char* tsql;
    const char* sqlite;
  } cases[] = {
      // The payroll-run list, as the wizard writes it.
      {"select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) + ', ' + ISNULL(DATO_FIJO.DESC_PAGO,'') as "
       "DESCRIPCION, DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
       "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
       "where dato_fijo.PER_LIQUIDACION >= '20130101'\r\norder by per_liquidacion desc",
       "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) || ', ' || IFNULL(DATO_FIJO.DESC_PAGO,'') as "
       "DESCRIPCION, DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
       "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
       "where dato_fijo.PER_LIQUIDACION >= '2013-01-01'\r\norder by per_liquidacion desc"},
      // The audit row.
      {" INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO)  VALUES ('P', GetDate() )",
       " INSERT INTO AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO)  VALUES ('P', GetDate() )"},
      {"insert into T (a) values (1)", "insert into T (a) values (1)"},
      // Numbers still add; texts join.
      {"select a + b, 1 + 2 from T", "select a + b, 1 + 2 from T"},
      {"select NOMBRE + ' ' + APELLIDO from T", "select NOMBRE || ' ' || APELLIDO from T"},
      {"select x.NOMBRE + y.NOMBRE from T", "select x.NOMBRE || y.NOMBRE from T"},
      {"select (a + 'x') + b, c + d from T", "select (a || 'x') || b, c + d from T"},
      {"select UPPER(a) + CONVERT(varchar(10), b) from T", "select UPPER(a) || CONVERT(varchar(10), b) from T"},
      {"select N'año' + a from T", "select 'año' || a from T"},
      {"select ISNULL(a, 0) + 1 from T", "select IFNULL(a, 0) + 1 from T"},
      {"select CAST(a as INT) + 1 from T where b = 'x' + c", "select CAST(a as INT) + 1 from T where b = 'x' || c"},
      // TOP becomes LIMIT at the end of its own SELECT.
      {"select top 5 * from T order by a", "select * from T order by a LIMIT 5"},
      {"SELECT DISTINCT TOP (3) a FROM T", "SELECT DISTINCT a FROM T LIMIT 3"},
      {"select * from T where id in (select top 1 id from U order by id desc) and x = 1",
       "select * from T where id in (select id from U order by id desc LIMIT 1) and x = 1"},
      {"select * from (SELECT TOP 100 PERCENT a FROM T ORDER BY a)X", "select * from (SELECT a FROM T ORDER BY a)X"},
      {"select a from T Option(Force ORDER) ", "select a from T  "},
      // Dates only beside a date-time column.
      {"select * from T where '20130101' <= FECHA_PAGO and CODIGO = '20130101'",
       "select * from T where '2013-01-01' <= FECHA_PAGO and CODIGO = '20130101'"},
      {"select * from T where PER_LIQUIDACION <> '20131345'", "select * from T where PER_LIQUIDACION <> '20131345'"},
      // Untouched: literals keep their bytes, unknown text stays.
      {"select 'ISNULL(a, b) + top 1' from T", "select 'ISNULL(a, b) + top 1' from T"},
      {"select 'O''Brien' + 'ñandú' from T", "select 'O''Brien' || 'ñandú' from T"},
      {"garbage ( ( 'unterminated", "garbage ( ( 'unterminated"},
      {"", ""},
  };
  const TSqliteDialect dialect(DemoKinds());
  for (const auto& c : cases) EXPECT_EQ(dialect.Adapt(c.tsql), c.sqlite) << c.tsql;
}

TEST(SqliteDialect, RecognisesProcedureCalls) {
  auto call = TSqliteDialect::ParseExec("exec CorreccionConceptosSegunGanancias 25, 101, 102, 900, 901");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Name, "CorreccionConceptosSegunGanancias");
  EXPECT_EQ(call->Arguments, (std::vector<std::string>{"25", "101", "102", "900", "901"}));

  call = TSqliteDialect::ParseExec("EXECUTE dbo.P -1, 'O''Brien', NULL, 2.5;");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Name, "P");
  EXPECT_EQ(call->Arguments, (std::vector<std::string>{"-1", "'O''Brien'", "NULL", "2.5"}));

  EXPECT_TRUE(TSqliteDialect::ParseExec("exec P").has_value());
  for (const char* other : {"select 1", "exec", "exec P 1,", "exec P 1 2", "exec P (select 1)",
                            "exec P 1; drop table T", "exec P @x", "exec 'P'"})
    EXPECT_FALSE(TSqliteDialect::ParseExec(other).has_value()) << other;
}

// The adapted payroll-run list runs on SQLite and gives the wizard's rows.
TEST(SqliteDialect, TheAdaptedStatementsRunOnSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const char* schema =
      "create table TIPO_LIQUIDACION (TIPO_LIQUIDACION integer primary key, DESC_TIPO_LIQUIDACION varchar(50));"
      "create table DATO_FIJO (ID_DATO_FIJO integer primary key, PER_LIQUIDACION datetime, "
      "  TIPO_LIQUIDACION integer, DESC_PAGO varchar(60));"
      "insert into TIPO_LIQUIDACION values (1, 'Mensual'), (2, 'SAC');"
      "insert into DATO_FIJO values (10, '2012-12-01 00:00:00.000', 1, 'Diciembre 2012'),"
      "  (25, '2013-06-01 00:00:00.000', 2, 'SAC1 2013'), (26, '2013-06-01 00:00:00.000', 1, NULL),"
      "  (30, '2013-01-01 00:00:00.000', 1, 'Enero 2013');";
  ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  const std::string sql = TSqliteDialect(DemoKinds()).Adapt(
      "select CAST(DATO_FIJO.ID_DATO_FIJO as VARCHAR) + ', ' + ISNULL(DATO_FIJO.DESC_PAGO,'') as "
      "DESCRIPCION, DATO_FIJO.*,  TIPO_LIQUIDACION.DESC_TIPO_LIQUIDACION from DATO_FIJO \r\n"
      "join TIPO_LIQUIDACION on DATO_FIJO.TIPO_LIQUIDACION = TIPO_LIQUIDACION.TIPO_LIQUIDACION\r\n"
      "where dato_fijo.PER_LIQUIDACION >= '20130101'\r\norder by per_liquidacion desc, id_dato_fijo");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW)
    rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string(" / ") +
                   reinterpret_cast<const char*>(sqlite3_column_text(st, 5)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"25, SAC1 2013 / SAC", "26,  / Mensual", "30, Enero 2013 / Mensual"}));
}

}  // namespace
}  // namespace kv
