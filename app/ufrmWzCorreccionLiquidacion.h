// The correction wizard's one window: the user picks a settled payroll run
// and four payroll concepts and starts the correction.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TDBLookupComboBox.h"
#include "app/TMemDataParametro.h"
#include "data/ADODB.h"
#include "logon/UControlesMix.h"
#include "logon/uLogueo.h"

class QLabel;
class QPushButton;
class QFrame;

namespace kv {

// At creation (DoCreate) the form logs the user on, fetches the company's
// connection string from the application server, opens the company database
// and fills the lists; "&Aceptar" runs the correction (ProcesarConceptos) in
// one transaction with its audit row. Errors reach the application's default
// handler (an error box); the form lives on the user-interface thread.
//
// A top-level window of its own with a dialog's border (fixed size, no
// minimise or maximise), so that it is the program's window on the task bar.
// It closes only by "Cancelar", its close box, success or termination:
// Escape does nothing here. Enter on a focused button presses it.
class TfrmWzCorreccionLiquidacion : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Corrección de liquidaciones - Dto. 1006/2013";
  // The key under which runs of this process are recorded.
  static constexpr const char* kNombreProceso = "CorreccionLiquidacion_SAC1_2013";

  explicit TfrmWzCorreccionLiquidacion(QWidget* parent = nullptr);
  ~TfrmWzCorreccionLiquidacion() override;

  // The form's creation: FormCreate, any error given to the application's
  // handler (the window is still shown with what could be opened).
  void DoCreate();

  // The command line the logon object reads (argument 0 the program); when
  // not set, the process's own.
  void SetArguments(std::vector<std::string> args) { FArguments = std::move(args); }

  // Components.
  TADOConnection DBConn;
  TADOQuery qConceptos{"qConceptos", &DBConn};
  TADOQuery qDatoFijo{"qDatoFijo", &DBConn};
  TComponentConnectionVX ccnVelmoSession;
  TADOCommand ADOCommandProceso{&DBConn};
  TADOCommand ADOCommandValidacion{&DBConn};
  TLogueo* Logueo() const { return FLogueo.get(); }
  int32_t IdEmpresa() const { return FIdEmpresa; }
  TLookupListSource& dsDatoFijo() { return *FDatoFijoSource; }
  TLookupListSource& dsConceptos() { return *FConceptoSource; }

  // How long each stage of the last start-up took, in seconds: the logon,
  // the connection string, opening the database, and the lists (both
  // queries and their boxes). A stage that did not finish counts 0.
  struct TStartupTimes {
    double Logon = 0, ConnectionString = 0, DatabaseOpen = 0, Lists = 0;
  };
  const TStartupTimes& StartupTimes() const { return FStartupTimes; }

  // Event handlers.
  void FormCreate();
  void FormShow();
  void Button1Click();
  void Button2Click();

  TDBLookupComboBox* dblkpDatoFijo() const { return FLookups[0]; }
  TDBLookupComboBox* dblkpConcepto1() const { return FLookups[1]; }
  TDBLookupComboBox* dblkpConcepto2() const { return FLookups[2]; }
  TDBLookupComboBox* dblkpConceptoRetGanancias() const { return FLookups[3]; }
  TDBLookupComboBox* dblkpConceptoDevGanancias() const { return FLookups[4]; }
  QPushButton* Button1() const { return FButton1; }
  QPushButton* Button2() const { return FButton2; }
  TMemDataParametro& MemDataParametro() { return FParametro; }

  // Fills the payroll-run box and the four concept boxes.
  void SetDatoFijoRows(std::vector<TLookupRow> rows);
  void SetConceptoRows(std::vector<TLookupRow> rows);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void CreateComponents();
  void InitLogueo();
  void AbrirDatos();
  std::string GetCompanyConnectionString(int32_t IdEmpresa);
  void InitVelmoSession(TComponentConnectionVX& Session);
  void ValidarParametros();
  void ValidarEjecucionAnterior();
  void ProcesarConceptos();
  // The logon server of the logon object (raises when there is none).
  ILogOn& LogOnSvr() const;
  // The logon's company object (raises when there is none).
  std::shared_ptr<ICompanyInfo> CompanyInfo() const;
  // Shows the parameter record's keys in the boxes.
  void ShowParametro();

  std::unique_ptr<TLogueo> FLogueo;
  int32_t FIdEmpresa = 0;
  std::optional<std::vector<std::string>> FArguments;
  bool FShown = false;
  TStartupTimes FStartupTimes;
  TMemDataParametro FParametro;
  TLookupListSource* FDatoFijoSource = nullptr;
  TLookupListSource* FConceptoSource = nullptr;
  QFrame* FPanel = nullptr;
  std::array<TDBLookupComboBox*, 5> FLookups{};
  QPushButton* FButton1 = nullptr;
  QPushButton* FButton2 = nullptr;
};

// The window's fonts: Tahoma where installed, a close sans-serif otherwise.
QFont TahomaFont(int pixelSize);

}  // namespace kv
