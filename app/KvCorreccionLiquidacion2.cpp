// The payroll-correction wizard: logs the user on, opens the company's
// database and runs the correction the user confirms.
#include <QApplication>

#include "app/Forms.h"
#include "app/uErrorReporting.h"
#include "app/uKvApplicationWindows.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "logon/uLogueo.h"
#include "peers/logonsrv/uLogOnDialog.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  kv::KeepFreedMemory();  // the lists and data calls open recordsets of thousands of rows
  kv::InstallErrorReporting();
  QApplication qt(argc, argv);
  kv::TApplication application;
  kv::TQtDialogService dialogs;
  kv::SetDialogService(&dialogs);
  kv::SetProcessMessagesHook([&application] { application.ProcessMessages(); });
  kv::peers::RegisterLogOnServer();
  kv::peers::InstallLogOnDialog();

  kv::TfrmWzCorreccionLiquidacion form;
  kv::TQtApplicationWindows windows(form);
  form.DoCreate();
  const int code = application.Run(form);
  kv::SetDialogService(nullptr);
  return code;
}
