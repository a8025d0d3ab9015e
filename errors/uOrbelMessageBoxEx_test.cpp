#include "errors/uOrbelMessageBoxEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

#include "errors/ufrmDialog.h"
#include "tests/support/qt_test_support.h"

namespace kv {
namespace {

QPushButton* Btn(TfrmDialogo& dlg, const char* name) { return dlg.findChild<QPushButton*>(name); }

// Shows a box and, once the dialog is up, acts on it; a dialog the action
// leaves open is closed with -1 so that a failing test never hangs.
int Show(TOrbelMessageBoxEx& box, int32_t flags, const std::string& msg, const std::string& detail,
         const std::function<void(TfrmDialogo&)>& act, int64_t parent = 0) {
  test::QtApp();
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<TfrmDialogo*>(QApplication::activeModalWidget());
    if (!dlg) return;
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
    act(*dlg);
    if (dlg->isVisible()) dlg->done(-1);
  });
  int32_t result = -2;
  EXPECT_EQ(box.MessageDetailedBoxEx(parent, msg, detail, "Atención", flags, result), S_OK);
  EXPECT_EQ(box.LastErrorMessage(), "");
  return result;
}

void Key(TfrmDialogo& dlg, Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target ? target : &dlg, key);
}

TEST(OrbelMessageBoxEx, QuestionWithYesNoAndDetailButton) {
  TOrbelMessageBoxEx box;
  const int result = Show(box, 0x200024, "¿Desea continuar?", "", [](TfrmDialogo& dlg) {
    EXPECT_EQ(dlg.windowTitle(), "Atención");
    EXPECT_TRUE(dlg.findChild<QLabel*>("imgIconMB_ICONQUESTION")->isVisible());
    EXPECT_FALSE(dlg.findChild<QLabel*>("imgIconMB_ICONWARNING")->isVisible());
    QPushButton* si = Btn(dlg, "btnSi");
    QPushButton* no = Btn(dlg, "btnNo");
    QPushButton* detalle = Btn(dlg, "btnDetalle");
    ASSERT_TRUE(si->isVisible() && no->isVisible() && detalle->isVisible());
    EXPECT_FALSE(Btn(dlg, "btnAceptar")->isVisible());
    EXPECT_LT(si->x(), no->x());
    EXPECT_LT(no->x(), detalle->x());
    EXPECT_EQ(QApplication::focusWidget(), si);
    EXPECT_EQ(dlg.width(), dlg.Layout().ClientWidth());
    EXPECT_EQ(dlg.height(), 38 + 38 + 10);
    // Escape is no answer to a yes/no question.
    Key(dlg, Qt::Key_Escape);
    ASSERT_TRUE(dlg.isVisible());
    QTest::mouseClick(si, Qt::LeftButton);
  });
  EXPECT_EQ(result, IDYES);
}

TEST(OrbelMessageBoxEx, DetailGrowsTheDialogOrAsksForMore) {
  TOrbelMessageBoxEx box;
  const int first = Show(box, MB_OK | MB_ICONERROR | MB_KVDETAILBUTTON, "No se pudo conectar.",
                         "Servidor no disponible.", [](TfrmDialogo& dlg) {
                           const QPoint place = dlg.pos();
                           const int height = dlg.height();
                           QTest::mouseClick(Btn(dlg, "btnDetalle"), Qt::LeftButton);
                           ASSERT_TRUE(dlg.isVisible());
                           EXPECT_FALSE(Btn(dlg, "btnDetalle")->isVisible());
                           EXPECT_GT(dlg.height(), height);
                           EXPECT_EQ(dlg.pos(), place);
                           EXPECT_EQ(dlg.findChild<QLabel*>("lblTexto")->text(),
                                     "No se pudo conectar.\n\nDetalle: \nServidor no disponible.");
                           QTest::mouseClick(Btn(dlg, "btnAceptar"), Qt::LeftButton);
                         });
  EXPECT_EQ(first, IDOK);
  TfrmDialogo* form = box.Form();
  ASSERT_NE(form, nullptr);

  // The same form again, reset: no detail text, so the button asks for more.
  const int second = Show(box, MB_YESNO | MB_KVDETAILBUTTON, "Error 150", "", [](TfrmDialogo& dlg) {
    EXPECT_EQ(dlg.findChild<QLabel*>("lblTexto")->text(), "Error 150");
    EXPECT_FALSE(dlg.findChild<QLabel*>("imgIconMB_ICONERROR")->isVisible());
    QTest::mouseClick(Btn(dlg, "btnDetalle"), Qt::LeftButton);
  });
  EXPECT_EQ(second, IDKVDETAIL);
  EXPECT_EQ(box.Form(), form);
}

TEST(OrbelMessageBoxEx, EscapeAndClosing) {
  TOrbelMessageBoxEx box;
  struct Case {
    int32_t Flags;
    int Expected;
  } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}, {MB_RETRYCANCEL, IDCANCEL}};
  for (const Case& c : cases) {
    EXPECT_EQ(Show(box, c.Flags, "Mensaje", "", [](TfrmDialogo& dlg) { Key(dlg, Qt::Key_Escape); }), c.Expected)
        << c.Flags;
  }
  // Closing the window cancels.
  EXPECT_EQ(Show(box, MB_YESNO, "Mensaje", "", [](TfrmDialogo& dlg) { dlg.close(); }), IDCANCEL);
  // Enter presses the focused button; with none focused, nothing.
  EXPECT_EQ(Show(box, MB_YESNOCANCEL | MB_DEFBUTTON2, "Mensaje", "",
                 [](TfrmDialogo& dlg) { Key(dlg, Qt::Key_Return); }),
            IDNO);
  EXPECT_EQ(Show(box, MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, "Mensaje", "",
                 [](TfrmDialogo& dlg) {
                   Key(dlg, Qt::Key_Return);
                   EXPECT_TRUE(dlg.isVisible());
                   QTest::mouseClick(Btn(dlg, "btnIgnorar"), Qt::LeftButton);
                 }),
            IDIGNORE);
}

// A caller's window whose help shows a message through the same box.
class THelpTarget : public QWidget {
 public:
  explicit THelpTarget(TOrbelMessageBoxEx& box) : FBox(box) {}
  bool event(QEvent* e) override {
    if (e->type() == TWMHelpEvent::EventType()) {
      Info = static_cast<TWMHelpEvent*>(e)->HelpInfo();
      ++Count;
      int32_t result = -1;
      NestedStatus = FBox.OrbelMessageBox(0, "Ayuda", "Ayuda", MB_OK, result);
      NestedError = FBox.LastErrorMessage();
      return true;
    }
    return QWidget::event(e);
  }
  HELPINFO Info{};
  int Count = 0;
  HRESULT NestedStatus = S_OK;
  std::string NestedError;

 private:
  TOrbelMessageBoxEx& FBox;
};

TEST(OrbelMessageBoxEx, HelpAsksTheCallersWindow) {
  test::QtApp();
  TOrbelMessageBoxEx box;
  THelpTarget caller(box);
  caller.show();
  const int result = Show(
      box, MB_OK | MB_HELP, "Mensaje", "",
      [&caller](TfrmDialogo& dlg) {
        QTest::mouseClick(Btn(dlg, "btnAyuda"), Qt::LeftButton);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(caller.Count, 1);
        // The box is busy with this message: the help's own one fails.
        EXPECT_TRUE(Failed(caller.NestedStatus));
        EXPECT_NE(caller.NestedError, "");
        EXPECT_EQ(dlg.findChild<QLabel*>("lblTexto")->text(), "Mensaje");
        QTest::mouseClick(Btn(dlg, "btnAceptar"), Qt::LeftButton);
      },
      static_cast<int64_t>(caller.winId()));
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(caller.Info.cbSize, 28u);
  EXPECT_EQ(caller.Info.iContextType, HELPINFO_WINDOW);
  EXPECT_EQ(caller.Info.iCtrlId, 9);
  EXPECT_EQ(caller.Info.hItemHandle, 0);
  EXPECT_EQ(caller.Info.dwContextId, 0u);

  // A handle of no window of ours gets nothing, and the dialog stays.
  EXPECT_EQ(Show(
                box, MB_OK | MB_HELP, "Mensaje", "",
                [](TfrmDialogo& dlg) {
                  QTest::mouseClick(Btn(dlg, "btnAyuda"), Qt::LeftButton);
                  QTest::mouseClick(Btn(dlg, "btnAceptar"), Qt::LeftButton);
                },
                987654321),
            IDOK);
  EXPECT_EQ(caller.Count, 1);
}

TEST(OrbelMessageBoxEx, LongTextWrapsAndMarkupShowsAsWritten) {
  TOrbelMessageBoxEx box;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "<b>palabra</b> ";
  Show(box, MB_OK, text, "", [](TfrmDialogo& dlg) {
    auto* label = dlg.findChild<QLabel*>("lblTexto");
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(label->width(), 540);
    EXPECT_GT(label->width(), 400);
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(dlg.height(), std::max(label->height(), 38) + 48);
    QTest::mouseClick(Btn(dlg, "btnAceptar"), Qt::LeftButton);
  });
}

TEST(OrbelMessageBoxEx, EmptyMessageAndFailuresAreStatus) {
  test::QtApp();
  TOrbelMessageBoxEx box;
  int32_t result = -1;
  EXPECT_EQ(box.OrbelMessageBox(0, "", "Título", MB_OK, result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(box.Form(), nullptr);

  // Off the user-interface thread the box fails as a status, not a crash.
  HRESULT hr = S_OK;
  std::thread([&] { hr = box.OrbelMessageBox(0, "Mensaje", "Título", MB_OK, result); }).join();
  EXPECT_TRUE(Failed(hr));
  EXPECT_EQ(result, 0);
  EXPECT_NE(box.LastErrorMessage(), "");
  EXPECT_EQ(box.Form(), nullptr);
}

}  // namespace
}  // namespace kv
