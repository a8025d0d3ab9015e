// What the framework's message dialog (TfrmDialogo) shows for one message,
// computed apart from the widgets: which icon and buttons a flag word
// selects, the focused button, the text with its detail, and the sizes and
// places of the label, the form and the buttons. The form only copies the
// result onto its widgets, so every rule here is tested without a screen.
//
// Sizes are in pixels. The form is made of three panels: pnlImagen on the
// left (width 49), pnlBotones at the bottom (height 38), pnlTexto filling the
// rest with the label at (5, 5) inside it.
//
// Not thread-safe; one layout belongs to one form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace kv {

// The dialog's flag word: the platform's message-box bits (platform/dialogs.h)
// and these. Every other bit is ignored (MB_TASKMODAL, for one).
constexpr uint32_t MB_KVICONECORRE = 0x50;       // the framework's fifth icon
constexpr uint32_t MB_DEFBUTTON4 = 0x300;
constexpr uint32_t MB_HELP = 0x4000;             // the help button
constexpr uint32_t MB_KVDETAILSHOWN = 0x40000;   // the detail is shown from the start
constexpr uint32_t MB_KVDETAILBUTTON = 0x200000; // the detail button

// The dialog's result when the detail button is pressed on a message without
// a detail text: the caller is asked to find more information.
constexpr int IDKVDETAIL = 11;

// The buttons in their panel order, which is also their left-to-right order.
enum TDialogButton : int {
  dbAbortar,
  dbSi,
  dbIgnorar,
  dbNo,
  dbAceptar,
  dbAyuda,
  dbCancelar,
  dbReintentar,
  dbDetalle,
};
constexpr int kDialogButtonCount = 9;

// The modal result of a button; 0 for the two that do not close the dialog
// (Ayuda, Detalle).
int DialogButtonResult(TDialogButton button);

enum TDialogIcon : int { diNone, diError, diQuestion, diWarning, diInformation, diEcorre };

struct TTextSize {
  int Width = 0;
  int Height = 0;
};
// The size of the label's text in its font. `wrapWidth` 0: no word wrap, lines
// end only at line breaks; else lines are also broken between words to fit
// `wrapWidth` (a word longer than that makes the result wider). Line breaks
// in the text are CR LF.
using TTextMeasure = std::function<TTextSize(const std::string& text, int wrapWidth)>;

class TDialogLayout {
 public:
  // Design values.
  static constexpr int kWrapWidth = 540;
  static constexpr int kImagePanelWidth = 49;
  static constexpr int kButtonPanelHeight = 38;
  static constexpr int kButtonWidth = 75;
  static constexpr int kButtonHeight = 25;
  static constexpr int kButtonGap = 5;
  static constexpr int kButtonTop = 9;
  static constexpr int kMinTextHeight = 38;
  // The dialog border on each side: the form's outer width is its client
  // width and twice this.
  static constexpr int kFrameWidth = 3;

  // Before every message: every button hidden at top 9, the label empty at
  // (5, 5), client width 291, no default button. The cancel setting of
  // "Aceptar" is kept.
  void Reset();
  // Reads the flag word: icon, buttons, cancel setting of "Aceptar", help and
  // detail buttons, default button, and the detail appended to the message
  // when it is to be shown from the start.
  void ApplyFlags(uint32_t flags);
  // Sizes the label to the message (wrapped at 540 when wider), the form to
  // the label, and arranges the buttons.
  void Show(const TTextMeasure& measure);
  // The detail button: with a detail text, appends it, hides the button and
  // shows again (true: the dialog stays open). Without one, returns false:
  // the dialog closes with IDKVDETAIL.
  bool ExpandDetail(const TTextMeasure& measure);

  // The texts of the message. SetTexts does not reset the form.
  void SetTexts(std::string msg, std::string msgDetail, std::string title);
  const std::string& Msg() const { return FMsg; }
  const std::string& MsgDetail() const { return FMsgDetail; }
  const std::string& Title() const { return FTitle; }

  TDialogIcon Icon() const { return FIcon; }
  bool Visible(TDialogButton b) const { return FVisible[b]; }
  // The visible buttons in panel order.
  std::vector<TDialogButton> VisibleButtons() const;
  // Escape presses "Aceptar" (when visible).
  bool AceptarIsCancel() const { return FAceptarIsCancel; }
  // Index among the visible buttons of the one that gets the focus.
  int DefButton() const { return FDefButton; }
  // The button given the focus by the last arrangement; -1 when DefButton
  // names no visible button.
  int Focused() const { return FFocused; }

  bool WordWrap() const { return FWordWrap; }
  int LabelLeft() const { return FLabelLeft; }
  int LabelTop() const { return FLabelTop; }
  int LabelWidth() const { return FLabelWidth; }
  int LabelHeight() const { return FLabelHeight; }
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  int ButtonLeft(TDialogButton b) const { return FButtonLeft[b]; }
  int ButtonTop(TDialogButton b) const { return FButtonTop[b]; }

 private:
  void ArrangeButtons();
  void AppendDetail();

  std::string FMsg, FMsgDetail, FTitle;
  TDialogIcon FIcon = diNone;
  std::array<bool, kDialogButtonCount> FVisible{};
  bool FAceptarIsCancel = false;
  int FDefButton = 0;
  int FFocused = -1;
  bool FWordWrap = true;
  int FLabelLeft = 5, FLabelTop = 7, FLabelWidth = 0, FLabelHeight = 0;
  // The design's client area.
  int FClientWidth = 303, FClientHeight = 95;
  std::array<int, kDialogButtonCount> FButtonLeft{};
  std::array<int, kDialogButtonCount> FButtonTop{8, 8, 8, 8, 8, 8, 8, 8, 8};
};

}  // namespace kv
