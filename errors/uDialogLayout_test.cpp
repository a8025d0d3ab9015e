#include "errors/uDialogLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// A fixed-pitch font of 6 × 13 pixels: lines end at CR LF, and with a wrap
// width words are put on a line while they fit (a longer word stays whole).
TTextSize FixedMeasure(const std::string& text, int wrapWidth) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  TTextSize size;
  const auto addLine = [&size](size_t chars) {
    size.Width = std::max(size.Width, static_cast<int>(chars) * 6);
    size.Height += 13;
  };
  for (const std::string& line : lines) {
    if (wrapWidth == 0) {
      addLine(line.size());
      continue;
    }
    size_t current = 0;
    bool any = false;
    for (size_t pos = 0; pos <= line.size();) {
      size_t next = line.find(' ', pos);
      if (next == std::string::npos) next = line.size();
      const size_t word = next - pos;
      if (any && static_cast<int>((current + 1 + word) * 6) > wrapWidth) {
        addLine(current);
        current = word;
      } else {
        current += (any ? 1 : 0) + word;
      }
      any = true;
      pos = next + 1;
    }
    addLine(current);
  }
  return size;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string Names(const std::vector<TDialogButton>& buttons) {
  static const char* const kNames[] = {"Abortar", "Si",       "Ignorar",    "No",     "Aceptar",
                                       "Ayuda",   "Cancelar", "Reintentar", "Detalle"};
  std::string r;
  for (TDialogButton b : buttons) r += std::string(r.empty() ? "" : ",") + kNames[b];
  return r;
}

TEST(DialogLayout, FlagWordsAndTextsGiveButtonsFocusAndSizes) {
  const std::string wrapped = Repeat("abcd ", 29) + "abcd";  // 30 words, 894 pixels on one line
  struct Case {
    const char* Name;
    uint32_t Flags;
    std::string Msg;
    TDialogIcon Icon;
    const char* Buttons;  // left to right
    std::vector<int> Lefts;
    int Focused;
    bool AceptarIsCancel;
    bool WordWrap;
    int LabelWidth, LabelHeight, ClientWidth, ClientHeight;
  };
  const Case cases[] = {
      {"question yes/no", 0x24, "Continuar?", diQuestion, "Si,No", {22, 102}, dbSi, true, false, 60, 13, 195, 86},
      {"abort/retry/ignore in panel order", 0x2, "x", diNone, "Abortar,Ignorar,Reintentar", {25, 105, 185},
       dbAbortar, true, false, 6, 13, 275, 86},
      {"0x70 is the warning", 0x70, std::string(81, 'a'), diWarning, "Aceptar", {242}, dbAceptar, true, false,
       486, 13, 559, 86},
      {"fourth default of two buttons focuses none", 0x301, "x", diNone, "Aceptar,Cancelar", {22, 102}, -1,
       false, false, 6, 13, 195, 86},
      {"wider than 540 wraps at 540", 0x10, wrapped, diError, "Aceptar", {266}, dbAceptar, true, true, 534, 26,
       607, 86},
      {"a word longer than 540 leaves it 540", 0x40, std::string(100, 'w'), diInformation, "Aceptar", {269},
       dbAceptar, true, true, 540, 13, 613, 86},
      {"several lines grow the height", 0x50, "a\r\nb\r\nc\r\nd", diEcorre, "Aceptar", {20}, dbAceptar, true,
       false, 6, 52, 115, 100},
      {"every extra button, third default", 0x204203 | MB_TASKMODAL, "x", diNone,
       "Si,No,Ayuda,Cancelar,Detalle", {30, 110, 190, 270, 350}, dbAyuda, false, false, 6, 13, 435, 86},
      {"retry/cancel, second default", 0x105, "x", diNone, "Cancelar,Reintentar", {22, 102}, dbReintentar, false,
       false, 6, 13, 195, 86},
      {"yes/no/cancel", 0x7, "x", diNone, "Si,No,Cancelar", {25, 105, 185}, dbSi, false, false, 6, 13, 275, 86},
      {"ok and help", 0x4000, "x", diNone, "Aceptar,Ayuda", {22, 102}, dbAceptar, true, false, 6, 13, 195, 86},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialogLayout layout;
    layout.SetTexts(c.Msg, "", "Título");
    layout.Reset();
    layout.ApplyFlags(c.Flags);
    layout.Show(FixedMeasure);
    EXPECT_EQ(layout.Icon(), c.Icon);
    const std::vector<TDialogButton> buttons = layout.VisibleButtons();
    EXPECT_EQ(Names(buttons), c.Buttons);
    std::vector<int> lefts;
    for (TDialogButton b : buttons) {
      lefts.push_back(layout.ButtonLeft(b));
      EXPECT_EQ(layout.ButtonTop(b), 9);
    }
    EXPECT_EQ(lefts, c.Lefts);
    EXPECT_EQ(layout.Focused(), c.Focused);
    EXPECT_EQ(layout.AceptarIsCancel(), c.AceptarIsCancel);
    EXPECT_EQ(layout.WordWrap(), c.WordWrap);
    EXPECT_EQ(layout.LabelWidth(), c.LabelWidth);
    EXPECT_EQ(layout.LabelHeight(), c.LabelHeight);
    EXPECT_EQ(layout.ClientWidth(), c.ClientWidth);
    EXPECT_EQ(layout.ClientHeight(), c.ClientHeight);
    EXPECT_EQ(layout.LabelLeft(), 5);
    EXPECT_EQ(layout.LabelTop(), 5);
    EXPECT_EQ(layout.Msg(), c.Msg);
    EXPECT_EQ(layout.Title(), "Título");
  }
}

TEST(DialogLayout, DetailShownFromTheStartOrOnRequest) {
  // Shown from the start, even when empty.
  TDialogLayout layout;
  layout.SetTexts("Hola", "", "");
  layout.Reset();
  layout.ApplyFlags(MB_KVDETAILSHOWN);
  EXPECT_EQ(layout.Msg(), "Hola\r\n\r\nDetalle: \r\n");
  layout.Show(FixedMeasure);
  EXPECT_EQ(layout.LabelHeight(), 4 * 13);
  EXPECT_EQ(layout.LabelWidth(), 9 * 6);

  // On request: the detail grows the dialog, and its button goes.
  layout.SetTexts("Hola", "No hay conexión", "");
  layout.Reset();
  layout.ApplyFlags(MB_OKCANCEL | MB_KVDETAILBUTTON | MB_DEFBUTTON3);
  layout.Show(FixedMeasure);
  EXPECT_EQ(layout.Focused(), dbDetalle);
  EXPECT_EQ(layout.ClientHeight(), 86);
  ASSERT_TRUE(layout.ExpandDetail(FixedMeasure));
  EXPECT_EQ(layout.Msg(), "Hola\r\n\r\nDetalle: \r\nNo hay conexión");
  EXPECT_EQ(Names(layout.VisibleButtons()), "Aceptar,Cancelar");
  EXPECT_EQ(layout.ClientHeight(), 4 * 13 + 48);
  EXPECT_EQ(layout.Focused(), -1);

  // Without a detail the button asks the caller for more; nothing changes.
  layout.SetTexts("Hola", "", "");
  layout.Reset();
  layout.ApplyFlags(MB_KVDETAILBUTTON);
  layout.Show(FixedMeasure);
  EXPECT_FALSE(layout.ExpandDetail(FixedMeasure));
  EXPECT_EQ(layout.Msg(), "Hola");
  EXPECT_TRUE(layout.Visible(dbDetalle));
}

TEST(DialogLayout, ResetLeavesNothingOfThePreviousMessage) {
  TDialogLayout layout;
  layout.SetTexts(std::string(200, 'x'), "d", "");
  layout.Reset();
  layout.ApplyFlags(0x204333 | MB_KVDETAILSHOWN);
  layout.Show(FixedMeasure);

  layout.SetTexts("y", "", "");
  layout.Reset();
  EXPECT_TRUE(layout.VisibleButtons().empty());
  EXPECT_EQ(layout.ClientWidth(), 291);
  EXPECT_EQ(layout.DefButton(), 0);
  layout.ApplyFlags(0);
  layout.Show(FixedMeasure);
  EXPECT_EQ(Names(layout.VisibleButtons()), "Aceptar");
  EXPECT_EQ(layout.Icon(), diNone);
  EXPECT_EQ(layout.Focused(), dbAceptar);
  EXPECT_FALSE(layout.WordWrap());
  EXPECT_EQ(layout.ClientWidth(), 115);
  EXPECT_EQ(layout.Msg(), "y");
}

TEST(DialogLayout, ButtonResults) {
  const int expected[kDialogButtonCount] = {IDABORT, IDYES, IDIGNORE, IDNO, IDOK, 0, IDCANCEL, IDRETRY, 0};
  for (int b = 0; b < kDialogButtonCount; ++b)
    EXPECT_EQ(DialogButtonResult(static_cast<TDialogButton>(b)), expected[b]) << b;
}

}  // namespace
}  // namespace kv
