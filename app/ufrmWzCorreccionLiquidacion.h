// The correction wizard's one window: the user picks a settled payroll run
// and four payroll concepts and starts the correction.
#pragma once

#include <QDialog>
#include <array>

#include "app/TDBLookupComboBox.h"
#include "app/TMemDataParametro.h"

class QLabel;
class QPushButton;
class QFrame;

namespace kv {

class TfrmWzCorreccionLiquidacion : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Corrección de liquidaciones - Dto. 1006/2013";

  explicit TfrmWzCorreccionLiquidacion(QWidget* parent = nullptr);

  TDBLookupComboBox* dblkpDatoFijo() const { return FLookups[0]; }
  TDBLookupComboBox* dblkpConcepto1() const { return FLookups[1]; }
  TDBLookupComboBox* dblkpConcepto2() const { return FLookups[2]; }
  TDBLookupComboBox* dblkpConceptoRetGanancias() const { return FLookups[3]; }
  TDBLookupComboBox* dblkpConceptoDevGanancias() const { return FLookups[4]; }
  QPushButton* Button1() const { return FButton1; }
  QPushButton* Button2() const { return FButton2; }
  TMemDataParametro& MemDataParametro() { return FParametro; }

  // Fills the payroll-run box and the four concept boxes.
  void SetDatoFijoRows(const std::vector<TLookupRow>& rows);
  void SetConceptoRows(const std::vector<TLookupRow>& rows);

 private:
  void CreateControls();
  void Button1Click();

  TMemDataParametro FParametro;
  QFrame* FPanel = nullptr;
  std::array<TDBLookupComboBox*, 5> FLookups{};
  QPushButton* FButton1 = nullptr;
  QPushButton* FButton2 = nullptr;
};

// The window's fonts: Tahoma where installed, a close sans-serif otherwise.
QFont TahomaFont(int pixelSize);

}  // namespace kv
