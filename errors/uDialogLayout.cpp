#include "errors/uDialogLayout.h"

#include <algorithm>
#include <utility>

namespace kv {

int DialogButtonResult(TDialogButton button) {
  switch (button) {
    case dbAbortar: return IDABORT;
    case dbSi: return IDYES;
    case dbIgnorar: return IDIGNORE;
    case dbNo: return IDNO;
    case dbAceptar: return IDOK;
    case dbCancelar: return IDCANCEL;
    case dbReintentar: return IDRETRY;
    case dbAyuda:
    case dbDetalle: break;
  }
  return 0;
}

void TDialogLayout::SetTexts(std::string msg, std::string msgDetail, std::string title) {
  FMsg = std::move(msg);
  FMsgDetail = std::move(msgDetail);
  FTitle = std::move(title);
}

void TDialogLayout::Reset() {
  FVisible.fill(false);
  FButtonTop.fill(kButtonTop);
  FLabelWidth = 0;
  FLabelHeight = 0;
  FClientWidth = 291;
  FDefButton = 0;
  FFocused = -1;
  FLabelTop = 5;
  FLabelLeft = 5;
}

void TDialogLayout::ApplyFlags(uint32_t flags) {
  // Icon: the first test that matches wins, so 0x70 is the warning.
  if ((flags & 0x30) == 0x30)
    FIcon = diWarning;
  else if ((flags & 0x50) == 0x50)
    FIcon = diEcorre;
  else if (flags & 0x20)
    FIcon = diQuestion;
  else if (flags & 0x10)
    FIcon = diError;
  else if (flags & 0x40)
    FIcon = diInformation;
  else
    FIcon = diNone;

  // Buttons: they always show in panel order, whatever the set.
  if ((flags & 3) == 3) {
    FVisible[dbSi] = FVisible[dbNo] = FVisible[dbCancelar] = true;
  } else if (flags & 2) {
    FVisible[dbReintentar] = FVisible[dbIgnorar] = FVisible[dbAbortar] = true;
  } else if ((flags & 5) == 5) {
    FVisible[dbReintentar] = FVisible[dbCancelar] = true;
  } else if (flags & 4) {
    FVisible[dbSi] = FVisible[dbNo] = true;
  } else {
    FVisible[dbAceptar] = true;
    if (flags & 1) FVisible[dbCancelar] = true;
  }
  FAceptarIsCancel = (flags & 1) == 0;

  if (flags & MB_HELP) FVisible[dbAyuda] = true;

  if ((flags & 0x300) == 0x300)
    FDefButton = 3;
  else if (flags & 0x100)
    FDefButton = 1;
  else if (flags & 0x200)
    FDefButton = 2;

  if (flags & MB_KVDETAILBUTTON) FVisible[dbDetalle] = true;
  if (flags & MB_KVDETAILSHOWN) AppendDetail();
}

void TDialogLayout::AppendDetail() { FMsg += "\r\n\r\nDetalle: \r\n" + FMsgDetail; }

void TDialogLayout::Show(const TTextMeasure& measure) {
  // The label sizes itself to the text on one line per line break; a text
  // wider than 540 is wrapped at 540, and a word longer than that still
  // leaves it 540 wide.
  FWordWrap = false;
  TTextSize size = measure(FMsg, 0);
  if (size.Width > kWrapWidth) {
    FWordWrap = true;
    size = measure(FMsg, kWrapWidth);
    size.Width = std::min(size.Width, kWrapWidth);
  }
  FLabelWidth = size.Width;
  FLabelHeight = size.Height;

  const int outerWidth = FLabelWidth + kImagePanelWidth + 30;
  FClientWidth = outerWidth - 2 * kFrameWidth;
  FClientHeight = std::max(FLabelHeight, kMinTextHeight) + kButtonPanelHeight + 10;
  ArrangeButtons();
}

void TDialogLayout::ArrangeButtons() {
  const std::vector<TDialogButton> buttons = VisibleButtons();
  const int n = static_cast<int>(buttons.size());
  const int sum = n * (kButtonWidth + kButtonGap);
  if (FClientWidth < sum + 35) FClientWidth = sum + 35;
  // The centring term leaves the gaps out, so a row of several buttons sits a
  // little right of centre: the system's placement. Integer division
  // truncates toward zero, as the system's does.
  FFocused = -1;
  for (int i = 0; i < n; ++i) {
    FButtonLeft[buttons[i]] = (FClientWidth - n * kButtonWidth) / 2 + i * (kButtonWidth + kButtonGap);
    if (i == FDefButton) FFocused = buttons[i];
  }
}

bool TDialogLayout::ExpandDetail(const TTextMeasure& measure) {
  if (FMsgDetail.empty()) return false;
  AppendDetail();
  FVisible[dbDetalle] = false;
  Show(measure);
  return true;
}

std::vector<TDialogButton> TDialogLayout::VisibleButtons() const {
  std::vector<TDialogButton> buttons;
  for (int b = 0; b < kDialogButtonCount; ++b)
    if (FVisible[b]) buttons.push_back(static_cast<TDialogButton>(b));
  return buttons;
}

}  // namespace kv
