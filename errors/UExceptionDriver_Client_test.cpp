#include "errors/UExceptionDriver_Client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "data/ADODB.h"
#include "errors/UEKorvexControl.h"
#include "errors/uOrbelMessageBoxEx.h"
#include "errors/ufrmDialog.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/variant/dispatch.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace kv {
namespace {

Variant Report(const std::exception& e, bool technical, bool logical, bool security,
               const Variant& previous = Variant()) {
  return GenerarVResult_forClient("0001", "demo", "Metalúrgica del Plata S.A.", "PC01",
                                  "TfrmWzCorreccionLiquidacion", "ProcesarConceptos", e, technical,
                                  logical, security, previous, Variant(), "", "");
}

// The record's title and text as the message dialog shows them.
std::pair<std::string, std::string> ShowInDialog(const TVarResult& r) {
  test::QtApp();
  std::pair<std::string, std::string> shown;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<TfrmDialogo*>(QApplication::activeModalWidget());
    if (!dlg) return;
    shown = {dlg->windowTitle().toStdString(),
             dlg->findChild<QLabel*>("lblTexto")->text().toStdString()};
    dlg->done(IDOK);
  });
  TOrbelMessageBoxEx box;
  int32_t result = 0;
  EXPECT_EQ(box.MessageDetailedBoxEx(0, r.Message(), r.NativeMessage(), r.Title(),
                                     r.Buttons() + r.ErrorType(), result),
            S_OK);
  EXPECT_EQ(result, IDOK);
  return shown;
}

// A client installation: the program's folder with the demo message table
// built by kvmsgtable, and a log that writes failures and audits.
class ExceptionDriverClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = box.Root() + "bin/";
    ::mkdir(bin.c_str(), 0755);
    env.SetExecutablePath(bin + "KvCorreccionLiquidacion2");
    test::ChildProcess kvmsgtable(KVMSGTABLE, {"build", DEMO_MESSAGES, bin + kMessageTableFileName}, {});
    ASSERT_EQ(kvmsgtable.Wait(), 0);
    box.WriteLogIni("[GLOBAL]\nArchivo_Texto_Nivel=5\n");  // failures and audits
    savedReport = GenerarVResult_forClient;
    savedMessage = MsgFromErrorCodeEx_forClient;
    GenerarVResult_forClient = nullptr;
    MsgFromErrorCodeEx_forClient = nullptr;
    InitExceptionDriver_Client();
  }
  void TearDown() override {
    GenerarVResult_forClient = savedReport;
    MsgFromErrorCodeEx_forClient = savedMessage;
  }

  // Every log line written so far, as UTF-8.
  std::string Log() const {
    std::string all;
    if (!std::filesystem::exists(box.LogsDir())) return all;
    for (const auto& f : std::filesystem::directory_iterator(box.LogsDir()))
      all += AnsiToUtf8(test::ReadFile(f.path().string()));
    return all;
  }
  size_t AuditLines() const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find("Terminal: PC01"); at != std::string::npos;
         at = log.find("Terminal: PC01", at + 1))
      ++n;
    return n;
  }

  test::FakeEnv env;
  ScopedEnv scoped{env};
  test::LogSandbox box;
  std::string bin;
  TGenerarVResultProc savedReport = nullptr;
  TMsgFromErrorCodeExProc savedMessage = nullptr;
};

TEST_F(ExceptionDriverClientTest, SqliteProviderErrorBecomesTheTablesRecord) {
  const std::string db = box.Root() + "empresa.db";
  test::ExecSql(db, "CREATE TABLE LEGAJO (ID INTEGER PRIMARY KEY, NOMBRE TEXT); "
                    "INSERT INTO LEGAJO VALUES (1, 'Pérez');");
  TADOConnection conn;
  conn.SetConnectionString("Provider=KvSQLite.1;Data Source=" + db);
  Variant v;
  std::string native;
  try {
    conn.Execute("INSERT INTO LEGAJO (ID, NOMBRE) VALUES (1, 'Gómez')");
    FAIL() << "the duplicate key went in";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Source(), "KvSQLite");
    native = e.what();
    v = Report(e, true, false, false);
  }
  auto r = VarResultFromOleVariant(v);
  ASSERT_TRUE(r);
  // Not SQL Server's source: the provider's code gives no message of its
  // own, the class gives the generic database message.
  EXPECT_EQ(r->ErrorCode(), 62);
  EXPECT_EQ(r->Title(), "Error");
  EXPECT_EQ(r->Message(),
            "Error al comunicarse con un componente externo o con la base de datos. Si el "
            "problema persiste, comuníquese con el soporte técnico de Korvex.");
  EXPECT_EQ(r->NativeMessage(), native);
  EXPECT_EQ(r->Component(), "TfrmWzCorreccionLiquidacion");
  EXPECT_EQ(r->Method(), "ProcesarConceptos");
  EXPECT_EQ(r->EventType(), u'T');

  const std::string log = Log();
  EXPECT_NE(log.find("Terminal: PC01       - Usuario: demo            - Empresa: Metalúrgica del "
                     "Plata S.A. - Componente: TfrmWzCorreccionLiquidacion    - Método: "
                     "ProcesarConceptos                    - Título: Error"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Más información: " + native), std::string::npos);
  EXPECT_NE(log.find("TExceptionDriver_Client.GenerarVResult"), std::string::npos);

  EXPECT_EQ(ShowInDialog(*r), std::make_pair(r->Title(), r->Message()));
}

TEST_F(ExceptionDriverClientTest, KorvexControlIsAuditedByItsEventTypeAndStacked) {
  const EKorvexControl e(158, "Legajo repetido", "Legajo 12");
  // Row 158 is a logical event: the technical and security flags do not log it.
  const Variant first = Report(e, true, false, true);
  EXPECT_EQ(AuditLines(), 0u);
  auto r = VarResultFromOleVariant(first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ErrorCode(), 158);
  EXPECT_EQ(r->Title(), "Datos inválidos");
  EXPECT_EQ(r->Message(), "Ya existe un registro con la misma clave. Detalle: Legajo 12");
  EXPECT_EQ(r->NativeMessage(), "Legajo repetido");
  EXPECT_EQ(r->EventType(), u'L');

  const Variant second = Report(EKorvexControl(2055, "x", "el CUIL"), false, true, false, first);
  EXPECT_EQ(AuditLines(), 1u);
  EXPECT_NE(Log().find("Mensaje: El valor ingresado no es válido: el CUIL"), std::string::npos);
  auto stacked = VarResultFromOleVariant(second);
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->ErrorCode(), 158);  // the earlier record, one entry more
  ASSERT_TRUE(stacked->StackErrors());
  ASSERT_EQ(stacked->StackErrors()->Count(), 1);

  EXPECT_EQ(ShowInDialog(*r),
            std::make_pair(std::string("Datos inválidos"),
                           std::string("Ya existe un registro con la misma clave. Detalle: Legajo 12")));
}

TEST_F(ExceptionDriverClientTest, ExceptionsThatAreNotReported) {
  EXPECT_TRUE(VarIsEmpty(Report(EAbort("Operación cancelada"), true, true, true)));
  EXPECT_TRUE(VarIsEmpty(Report(EExternalException("SIGFPE"), true, true, true)));

  const Variant own = TVarResult::CreateWithValue(48, "C", "M", 7, "T", "Mensaje", "N", "", 0, 0,
                                                  u'T', nullptr)
                          ->ToOleVariant();
  const Variant back = Report(EInfoVResult(own), true, true, true);
  EXPECT_EQ(VarToStr(VarArrayGet(back, {5, 0})), "Mensaje");

  bool freed = false;
  struct Flag {
    bool* f;
    ~Flag() { *f = true; }
  };
  EXPECT_TRUE(VarIsEmpty(Report(EAutoDestroy("x", std::make_unique<Flag>(Flag{&freed})), true, true, true)));
  EXPECT_TRUE(freed);

  test::QtApp();
  QPointer<QWidget> form = new QWidget;
  const EAutoDestroy release("x", form.data());
  EXPECT_TRUE(VarIsEmpty(Report(release, true, true, true)));
  ASSERT_TRUE(form);  // released once the running handlers have returned
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form);

  EXPECT_EQ(AuditLines(), 0u);
}

TEST_F(ExceptionDriverClientTest, AFailureInsideTheReportIsARecordOfCode1000) {
  // A previous record that is no record cannot take the new one.
  const Variant v = Report(EKorvexControl(158, "x", ""), true, true, true,
                           VarArrayOf({Variant(int32_t{16}), Variant(std::string("C"))}));
  auto r = VarResultFromOleVariant(v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ErrorCode(), 1000);
  EXPECT_EQ(r->ErrorType(), 16);
  EXPECT_EQ(r->Component(), "Plataforma Orbel");
  EXPECT_EQ(r->Method(), "GenerarVResult");
  EXPECT_EQ(r->Message(), "Falló la creación de la Excepción.");
  EXPECT_NE(r->NativeMessage(), "");
  EXPECT_NE(Log().find(r->NativeMessage()), std::string::npos);
}

TEST_F(ExceptionDriverClientTest, MessageFromCode) {
  int32_t flags = 0;
  std::string title, message;
  MsgFromErrorCodeEx("0001", nullptr, 158, "Legajo 12", flags, title, message);
  EXPECT_EQ(flags, 48);
  EXPECT_EQ(title, "Datos inválidos");
  EXPECT_EQ(message, "Ya existe un registro con la misma clave. Detalle: Legajo 12");

  // A table of the test's own, with help.
  const std::string own = box.Root() + "own/";
  ::mkdir(own.c_str(), 0755);
  test::WriteFile(own + "m.csv",
                  "ErrorCode,Title,Message,HelpName,HelpContext,Buttons,ErrorType,Evento\n"
                  "0,,Cero,,,,16,T\n1000,,Mil,,,,16,T\n"
                  "300,,¿Guarda los cambios?,nomina.chm,12,3,64,T\n");
  test::ChildProcess kvmsgtable(KVMSGTABLE, {"build", own + "m.csv", own + kMessageTableFileName}, {});
  ASSERT_EQ(kvmsgtable.Wait(), 0);
  env.SetExecutablePath(own + "programa");
  test::QtApp();
  QWidget form;
  QWidget* edit = new QWidget(&form);
  MsgFromErrorCodeEx("0001", &form, 300, "", flags, title, message);
  EXPECT_EQ(flags, 3 + 64 + 0x4000);
  EXPECT_EQ(title, "Información");
  EXPECT_EQ(message, "¿Guarda los cambios?");
  EXPECT_EQ(form.property("HelpContext").toInt(), 12);
  EXPECT_EQ(form.property("HelpFile").toString().toStdString(), "nomina.chm");
  MsgFromErrorCodeEx("0001", edit, 300, "", flags, title, message);
  EXPECT_EQ(edit->property("HelpContext").toInt(), 12);
  EXPECT_FALSE(edit->property("HelpFile").isValid());

  // No table: the record that says so.
  env.SetExecutablePath(box.Root() + "programa");
  MsgFromErrorCodeEx("0001", nullptr, 300, "", flags, title, message);
  EXPECT_EQ(message.rfind("El archivo de mensajes ", 0), 0u) << message;

  // No hook: the one failure that reaches the caller.
  MsgFromErrorCodeEx_forClient = nullptr;
  try {
    MsgFromErrorCodeEx("0001", nullptr, 158, "", flags, title, message);
    ADD_FAILURE() << "no error without a hook";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "MsgFromErrorCodeEx_forClient no asignado");
  }
  EXPECT_NE(Log().find("MsgFromErrorCodeEx_forClient no asignado"), std::string::npos);
}

Variant HostReport(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::string&, const std::exception&, bool, bool, bool,
                   const Variant&, const Variant&, const std::string&, const std::string&) {
  return Variant(std::string("del anfitrión"));
}

TEST_F(ExceptionDriverClientTest, StartUpKeepsAHostsOwnHook) {
  EXPECT_EQ(GenerarVResult_forClient, &ClientGenerarVResult);
  EXPECT_EQ(MsgFromErrorCodeEx_forClient, &ClientMsgFromErrorCodeEx);
  GenerarVResult_forClient = HostReport;
  InitExceptionDriver_Client();
  EXPECT_EQ(GenerarVResult_forClient, &HostReport);
  EXPECT_EQ(MsgFromErrorCodeEx_forClient, &ClientMsgFromErrorCodeEx);
}

}  // namespace
}  // namespace kv
