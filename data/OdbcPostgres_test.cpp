// The ODBC provider against a real server over a socket: a private
// PostgreSQL cluster started by the test, reached with SQL Server connection
// strings whose driver setting names PostgreSQL's ODBC driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "data/OdbcProvider.h"
#include "data/UCommandVX.h"
#include "platform/datetime.h"
#include "platform/variant/dispatch.h"
#include "platform/win/registry.h"
#include "tests/support/postgres_cluster.h"

namespace kv {
namespace {

constexpr const char* kPassword = "Cl4ve;Secreta}";

class OdbcPostgresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::PostgresCluster::Unavailable().empty()) return;
    cluster = std::make_unique<test::PostgresCluster>(kPassword);
    cluster->Psql(
        "CREATE TABLE TIPOS (ID integer PRIMARY KEY, CHICO smallint, GRANDE bigint, REAL_ double "
        "precision,"
        " IMPORTE numeric(19,2), EXACTO numeric(38,10), FECHA date, MOMENTO timestamp(3), NOMBRE "
        "varchar(40) NOT NULL,"
        " NOTA text);"
        "INSERT INTO TIPOS VALUES (1, -7, 9007199254740993, 0.5, 0.1 * 3, "
        "123456789012345678.0123456789,"
        " '2013-06-30', '2013-06-30 10:20:30.456', 'Año Ñandú € 😀', NULL);"
        "CREATE TABLE CUENTA (ID integer PRIMARY KEY, SALDO numeric(19,2) NOT NULL);"
        "INSERT INTO CUENTA VALUES (1, 100), (2, 200);"
        "CREATE TABLE AUDITORIA (ID serial PRIMARY KEY, DETALLE varchar(200));"
        "CREATE PROCEDURE CORREGIR(ID_ integer, DELTA numeric) LANGUAGE plpgsql AS $$ BEGIN"
        " UPDATE CUENTA SET SALDO = SALDO + DELTA WHERE ID = ID_;"
        " IF DELTA < 0 THEN RAISE EXCEPTION 'Corrección negativa: %', DELTA; END IF; END $$;");
  }
  static void TearDownTestSuite() { cluster.reset(); }

  void SetUp() override {
    if (!cluster) GTEST_SKIP() << test::PostgresCluster::Unavailable();
    TRegistryStore::SetOverride(HKEY_LOCAL_MACHINE, kOdbcSettingsKey, kOdbcSqlServerDriverValue,
                                test::PostgresCluster::OdbcDriverPath());
  }
  void TearDown() override {
    TRegistryStore::ClearOverrides();
    if (cluster) cluster->Psql("DELETE FROM AUDITORIA; UPDATE CUENTA SET SALDO = ID * 100;");
  }

  // A SQL Server connection string; connections with another application
  // name are other sessions, as another program's would be.
  static std::string ConnectionString(const std::string& application = "Corrección",
                                      const std::string& password = kPassword) {
    return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(cluster->Port()) +
           ";Initial Catalog=postgres;User ID=postgres;Password=\"" + password +
           "\";Application Name=" + application;
  }
  static int64_t Scalar(TADOConnection& conn, const std::string& sql) {
    TADOCommand cmd(&conn);
    cmd.SetCommandText(sql);
    return cmd.Open()->Fields(0).Value().AsInt64();
  }
  static EOleException Failure(const std::function<void()>& run) {
    try {
      run();
    } catch (const EOleException& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return EOleException("", 0);
  }

  static std::unique_ptr<test::PostgresCluster> cluster;
};

std::unique_ptr<test::PostgresCluster> OdbcPostgresTest::cluster;

TEST_F(OdbcPostgresTest, TypesDecimalsDatesAndWideTexts) {
  TADOConnection conn;
  conn.SetConnectionString(ConnectionString());
  TADOCommand cmd(&conn);
  cmd.SetCommandText("select * from TIPOS");
  auto rs = cmd.Open();
  ASSERT_EQ(rs->RecordCount(), 1);
  const struct {
    const char* name;
    DataTypeEnum type;
    int32_t size;
    int precision, scale;
    const char* value;
  } fields[] = {
      {"id", adInteger, 4, 10, 0, "1"},
      {"chico", adSmallInt, 2, 5, 0, "-7"},
      {"grande", adBigInt, 8, 19, 0, "9007199254740993"},
      {"real_", adDouble, 8, 15, 0, "0.5"},
      {"importe", adNumeric, 19, 19, 2, "0.30"},
      {"exacto", adNumeric, 19, 38, 10, "123456789012345678.0123456789"},
      {"nombre", adVarWChar, 40, 0, 0, "Año Ñandú € 😀"},
  };
  for (const auto& f : fields) {
    TField field = rs->Fields(f.name);
    EXPECT_EQ(field.Type(), f.type) << f.name;
    EXPECT_EQ(field.DefinedSize(), f.size) << f.name;
    EXPECT_EQ(field.Precision(), f.precision) << f.name;
    EXPECT_EQ(field.NumericScale(), f.scale) << f.name;
    EXPECT_EQ(field.Value().AsString(), f.value) << f.name;
  }
  EXPECT_EQ(rs->Fields("importe").Value().VarType(), varDecimal);
  EXPECT_EQ(rs->Fields("fecha").Type(), adDBDate);
  EXPECT_EQ(rs->Fields("fecha").Value().AsDateTime(), EncodeDate(2013, 6, 30));
  EXPECT_EQ(rs->Fields("momento").Type(), adDBTimeStamp);
  EXPECT_EQ(rs->Fields("momento").Value().AsDateTime(),
            EncodeDate(2013, 6, 30) + EncodeTime(10, 20, 30, 456));
  EXPECT_TRUE(rs->Fields("nota").Value().IsNull());
  EXPECT_TRUE(rs->Fields("nota").Attributes() & adFldLong);
  EXPECT_FALSE(rs->Fields("nombre").Attributes() & adFldIsNullable);

  // A wide text written through the provider comes back as written.
  conn.Execute("update TIPOS set NOTA = 'Última línea: ñ € 😀' where ID = 1");
  cmd.SetCommandText("select NOTA from TIPOS");
  EXPECT_EQ(cmd.Open()->Fields(0).Value().AsString(), "Última línea: ñ € 😀");
  conn.Execute("update TIPOS set NOTA = NULL");

  // More digits than a decimal holds: an error, never a rounded value.
  cmd.SetCommandText(
      "select cast(1234567890123456789012345678.0123456789 as numeric(38,10)) as GRANDE");
  const EOleException e = Failure([&] { cmd.Open(); });
  EXPECT_NE(e.Message().find("(Data overflow)"), std::string::npos) << e.Message();
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040E07u);
}

TEST_F(OdbcPostgresTest, TransactionsAcrossTwoConnections) {
  TADOConnection one, other;
  one.SetConnectionString(ConnectionString("uno"));
  other.SetConnectionString(ConnectionString("otro"));
  for (const bool commit : {false, true}) {
    one.BeginTrans();
    EXPECT_EQ(one.Execute("insert into AUDITORIA (DETALLE) values ('en curso')"), 1);
    EXPECT_EQ(Scalar(one, "select count(*) from AUDITORIA"), 1);
    EXPECT_EQ(Scalar(other, "select count(*) from AUDITORIA"), 0);  // read committed
    EXPECT_FALSE(other.InTransaction());
    if (commit)
      one.CommitTrans();
    else
      one.RollbackTrans();
    EXPECT_FALSE(one.InTransaction());
    EXPECT_EQ(Scalar(other, "select count(*) from AUDITORIA"), commit ? 1 : 0);
  }
  // Back in autocommit: a statement outside a transaction stays.
  one.Execute("insert into AUDITORIA (DETALLE) values ('suelta')");
  EXPECT_EQ(Scalar(other, "select count(*) from AUDITORIA"), 2);
}

// The audit writer's connection opens with the string the wizard's open
// connection reports (no password), joins its session, and so commits or
// rolls back with the correction.
TEST_F(OdbcPostgresTest, TheAuditRowCommitsExactlyWithTheCorrection) {
  TADOConnection wizard, observer;
  wizard.SetConnectionString(ConnectionString());
  observer.SetConnectionString(ConnectionString("observador"));
  wizard.Open();
  const std::string reported = wizard.ConnectionString();
  EXPECT_EQ(reported.find("Secreta"), std::string::npos);

  for (const bool commit : {false, true}) {
    wizard.BeginTrans();
    wizard.Execute("update CUENTA set SALDO = SALDO + 1 where ID = 1");
    {
      TADOConnection audit;
      audit.SetConnectionString(reported);
      audit.Open();
      TCommandVX command(&audit);
      command.SetCommandText("insert into AUDITORIA (DETALLE) values ('corrección')");
      command.Execute();
    }
    EXPECT_EQ(Scalar(observer, "select count(*) from AUDITORIA"), 0);
    if (commit)
      wizard.CommitTrans();
    else
      wizard.RollbackTrans();
    EXPECT_EQ(Scalar(observer, "select count(*) from AUDITORIA"), commit ? 1 : 0);
    EXPECT_EQ(Scalar(observer, "select SALDO from CUENTA where ID = 1"), commit ? 101 : 100);
  }
  // Without the open session the string without password does not log in.
  wizard.Close();
  TADOConnection alone;
  alone.SetConnectionString(reported);
  const EOleException e = Failure([&] { alone.Open(); });
  EXPECT_NE(e.Message().find("No se pudo conectar con la base de datos \"postgres\""),
            std::string::npos)
      << e.Message();
}

TEST_F(OdbcPostgresTest, ALockHeldByAnotherConnectionTimesTheStatementOut) {
  TADOConnection holder, waiter;
  holder.SetConnectionString(ConnectionString("dueño"));
  waiter.SetConnectionString(ConnectionString("espera"));
  waiter.SetCommandTimeout(1);
  holder.BeginTrans();
  holder.Execute("update CUENTA set SALDO = 0 where ID = 1");
  const auto start = std::chrono::steady_clock::now();
  const EOleException e =
      Failure([&] { waiter.Execute("update CUENTA set SALDO = 1 where ID = 1"); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.Message(), "Se agotó el tiempo de espera de la consulta. (Query timeout expired)");
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040E31u);
  EXPECT_EQ(e.Source(), "Microsoft OLE DB Provider for SQL Server");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  holder.RollbackTrans();
  // The cancelled statement is gone: the waiter goes on.
  EXPECT_EQ(waiter.Execute("update CUENTA set SALDO = 1 where ID = 1"), 1);
}

TEST_F(OdbcPostgresTest, AFailingStatementInsideATransaction) {
  TADOConnection conn, observer;
  conn.SetConnectionString(ConnectionString());
  observer.SetConnectionString(ConnectionString("observador"));
  conn.BeginTrans();
  conn.Execute("insert into AUDITORIA (ID, DETALLE) values (1, 'primera')");
  const EOleException e =
      Failure([&] { conn.Execute("insert into AUDITORIA (ID, DETALLE) values (1, 'repetida')"); });
  EXPECT_NE(e.Message().find("duplicate key value violates unique constraint"), std::string::npos)
      << e.Message();
  EXPECT_EQ(e.Message().front(), 'E') << e.Message();  // "ERROR: ...", without "[unixODBC][...]"
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040E2Fu);
  EXPECT_EQ(e.Source(), "Microsoft OLE DB Provider for SQL Server");
  EXPECT_TRUE(conn.InTransaction());
  conn.RollbackTrans();
  EXPECT_EQ(Scalar(observer, "select count(*) from AUDITORIA"), 0);

  // Errors by class, and the error of a batch's later statement, which
  // undoes the batch.
  const struct {
    const char* sql;
    uint32_t code;
  } cases[] = {
      {"selec 1", 0x80040E14},
      {"select NADA from CUENTA", 0x80040E14},
      {"insert into AUDITORIA (DETALLE) values ('lote'); select 1/0", 0x80040E07},
      {"update CUENTA set SALDO = 0 where ID = 99; select 1/0", 0x80040E07},
      {"insert into CUENTA values (3, NULL)", 0x80040E2F},
      {"select cast('2013-02-30' as date)", 0x80040E07},
  };
  for (const auto& c : cases) {
    const EOleException failure = Failure([&] { conn.Execute(c.sql); });
    EXPECT_EQ(static_cast<uint32_t>(failure.ErrorCode()), c.code)
        << c.sql << ": " << failure.Message();
  }
  EXPECT_EQ(Scalar(observer, "select count(*) from AUDITORIA"), 0);
}

// The text goes to the server as written: this server calls its procedures
// with CALL where SQL Server takes "exec Name args".
TEST_F(OdbcPostgresTest, StoredProceduresWithArguments) {
  TADOConnection conn, observer;
  conn.SetConnectionString(ConnectionString());
  observer.SetConnectionString(ConnectionString("observador"));
  conn.BeginTrans();
  conn.Execute("call CORREGIR(1, 0.25)");
  const EOleException e = Failure([&] { conn.Execute("call CORREGIR(2, -1)"); });
  EXPECT_NE(e.Message().find("Corrección negativa: -1"), std::string::npos) << e.Message();
  conn.RollbackTrans();
  TADOCommand cmd(&observer);
  cmd.SetCommandText("select SALDO from CUENTA order by ID");
  auto rs = cmd.Open();
  EXPECT_EQ(rs->Fields(0).Value().AsString(), "100.00");
  conn.Execute("call CORREGIR(1, 0.25)");
  EXPECT_EQ(cmd.Open()->Fields(0).Value().AsString(), "100.25");
  // Rows a statement returns are not rows it changed.
  EXPECT_EQ(conn.Execute("select * from CUENTA"), 0);
}

TEST_F(OdbcPostgresTest, APasswordNeverShowsInAMessage) {
  TADOConnection conn;
  conn.SetConnectionString(ConnectionString("x", "Incorrecta-77"));
  const EOleException e = Failure([&] { conn.Open(); });
  EXPECT_NE(e.Message().find("No se pudo conectar"), std::string::npos) << e.Message();
  EXPECT_EQ(e.Message().find("Incorrecta-77"), std::string::npos) << e.Message();
  EXPECT_EQ(e.ErrorCode(), E_FAIL);
}

// Last: it kills a server process, and the server restarts its others.
TEST_F(OdbcPostgresTest, AServerKilledMidStatementLeavesNothingHalfCommitted) {
  TADOConnection conn;
  conn.SetConnectionString(ConnectionString());
  conn.BeginTrans();
  conn.Execute("insert into AUDITORIA (DETALLE) values ('a medias')");
  const pid_t backend = static_cast<pid_t>(Scalar(conn, "select pg_backend_pid()"));
  std::thread killer([backend] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(backend, SIGKILL);
  });
  const auto start = std::chrono::steady_clock::now();
  const EOleException e = Failure([&] { conn.Execute("select pg_sleep(20)"); });
  killer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(e.Message().find("Se perdió la conexión con el servidor de base de datos."),
            std::string::npos)
      << e.Message();
  // As the wizard does: nothing is left to roll back, and saying so is no error.
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_NO_THROW(conn.RollbackTrans());
  EXPECT_THROW(conn.Execute("select 1"), EOleException);

  cluster->WaitReady();
  // A new connection to the same database does not join the lost one.
  TADOConnection again;
  again.SetConnectionString(ConnectionString());
  EXPECT_EQ(Scalar(again, "select count(*) from AUDITORIA"), 0);
  TADOConnection after;
  after.SetConnectionString(ConnectionString("después"));
  EXPECT_EQ(Scalar(after, "select count(*) from AUDITORIA"), 0);
}

}  // namespace
}  // namespace kv
