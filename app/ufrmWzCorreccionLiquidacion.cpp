#include "app/ufrmWzCorreccionLiquidacion.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace kv {

QFont TahomaFont(int pixelSize) {
  // Without a Tahoma of the system's own, Wine's metric-compatible one
  // (Debian's fonts-wine) keeps the captions within their places.
  static const bool loaded = [] {
    if (!QFontDatabase::families().contains("Tahoma"))
      QFontDatabase::addApplicationFont("/usr/share/wine/fonts/tahoma.ttf");
    return true;
  }();
  (void)loaded;
  QFont font;
  font.setFamilies({"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  return font;
}

TfrmWzCorreccionLiquidacion::TfrmWzCorreccionLiquidacion(QWidget* parent) : QDialog(parent) {
  setObjectName("frmWzCorreccionLiquidacion");
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(TahomaFont(11));
  setFixedSize(724, 406);
  CreateControls();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmWzCorreccionLiquidacion::CreateControls() {
  FPanel = new QFrame(this);
  FPanel->setGeometry(0, 0, 724, 406);
  FPanel->setAutoFillBackground(true);
  FPanel->setBackgroundRole(QPalette::Window);

  auto* label1 = new QLabel(
      QString::fromUtf8("Corrección de conceptos de liquidación, relacionados con el decreto 1006/2013.") +
          QString(28, ' '),
      FPanel);
  label1->setObjectName("Label1");
  label1->setFont(TahomaFont(21));
  label1->setWordWrap(true);
  label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label1->setGeometry(48, 16, 593, 65);

  const struct {
    const char* name;
    const char* caption;
    int top;
  } labels[] = {
      {"Label2", "Dato fijo:", 129},
      {"Label3", "Concepto 1 a modificar (Beneficio):", 165},
      {"Label4", "Concepto 2 a modificar (Compensación):", 202},
      {"Label5", "Concepto de Retención de Ganancias:", 239},
      {"Label6", "Concepto de Devolución de Ganancias:", 276},
  };
  for (const auto& l : labels) {
    auto* label = new QLabel(QString::fromUtf8(l.caption), FPanel);
    label->setObjectName(l.name);
    label->setFont(TahomaFont(13));
    label->move(86, l.top);
    label->adjustSize();
  }

  const struct {
    const char* name;
    int top;
  } boxes[] = {
      {"dblkpDatoFijo", 128},
      {"dblkpConcepto1", 164},
      {"dblkpConcepto2", 201},
      {"dblkpConceptoRetGanancias", 238},
      {"dblkpConceptoDevGanancias", 275},
  };
  for (size_t i = 0; i < FLookups.size(); ++i) {
    auto* box = new TDBLookupComboBox(FPanel);
    box->setObjectName(boxes[i].name);
    box->setGeometry(331, boxes[i].top, 289, box->sizeHint().height());
    if (i == 0)
      box->SetListColumns({{"DESCRIPCION", 0}, {"DESC_TIPO_LIQUIDACION", 0}, {"PER_LIQUIDACION", 80}});
    else
      box->SetListColumns({{"NRO_CONCEPTO", 0}, {"DESC_CONCEPTO", 0}});
    // Immediate post into the parameter record.
    const char* field = TMemDataParametro::kFields[i];
    box->OnKeyChanged = [this, field](std::optional<int32_t> key) { FParametro.SetFieldByName(field, key); };
    FLookups[i] = box;
  }

  FButton1 = new QPushButton("Cancelar", FPanel);
  FButton1->setObjectName("Button1");
  FButton1->setGeometry(424, 355, 91, 25);
  connect(FButton1, &QPushButton::clicked, this, &TfrmWzCorreccionLiquidacion::Button1Click);

  FButton2 = new QPushButton("&Aceptar", FPanel);
  FButton2->setObjectName("Button2");
  FButton2->setGeometry(529, 355, 91, 25);
  FButton1->setAutoDefault(false);
  FButton2->setAutoDefault(false);

  // The five boxes top to bottom, then "Cancelar", then "&Aceptar".
  QWidget* order[] = {FLookups[0], FLookups[1], FLookups[2], FLookups[3], FLookups[4], FButton1, FButton2};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TfrmWzCorreccionLiquidacion::SetDatoFijoRows(const std::vector<TLookupRow>& rows) {
  FLookups[0]->SetListRows(rows);
  FLookups[0]->SetKeyValue(FParametro.Active() ? FParametro.FieldByName(TMemDataParametro::kFields[0])
                                               : std::nullopt);
}

void TfrmWzCorreccionLiquidacion::SetConceptoRows(const std::vector<TLookupRow>& rows) {
  for (size_t i = 1; i < FLookups.size(); ++i) {
    FLookups[i]->SetListRows(rows);
    FLookups[i]->SetKeyValue(FParametro.Active() ? FParametro.FieldByName(TMemDataParametro::kFields[i])
                                                 : std::nullopt);
  }
}

void TfrmWzCorreccionLiquidacion::Button1Click() { close(); }

}  // namespace kv
