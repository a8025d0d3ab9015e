#include "app/uKvApplicationWindows.h"

#include <QApplication>
#include <QWindow>

namespace kv {

namespace {

// The top-level window of this program with that window id, or nullptr.
QWidget* WindowOf(int64_t aHandle) {
  QWidget* w = aHandle ? QWidget::find(static_cast<WId>(aHandle)) : nullptr;
  return w ? w->window() : nullptr;
}

}  // namespace

TQtApplicationWindows::TQtApplicationWindows(QWidget& aMainWindow)
    : FMainWindow(&aMainWindow), FPrevious(TKvApplication::Windows()) {
  TKvApplication::SetWindows(this);
}

TQtApplicationWindows::~TQtApplicationWindows() { TKvApplication::SetWindows(FPrevious); }

void TQtApplicationWindows::BringApplicationToFront() {
  // The window the user worked in last, else the main window.
  QWidget* w = QApplication::activeWindow();
  if (!w) w = FMainWindow;
  if (w) w->raise();
}

void TQtApplicationWindows::PlaceOnTop(int64_t aHandle) {
  if (QWidget* w = WindowOf(aHandle)) w->raise();
}

void TQtApplicationWindows::SetActiveWindow(int64_t aHandle) {
  if (QWidget* w = WindowOf(aHandle)) w->activateWindow();
}

void TQtApplicationWindows::SetFocus(int64_t aHandle) {
  // The window's control that had the focus last, else its first one.
  if (QWidget* w = WindowOf(aHandle)) {
    QWidget* control = w->focusWidget();
    for (QWidget* c = w->nextInFocusChain(); !control && c != w; c = c->nextInFocusChain())
      if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(w) && c->isEnabled()) control = c;
    (control ? control : w)->setFocus(Qt::ActiveWindowFocusReason);
  }
}

void TQtApplicationWindows::SetForegroundWindow(int64_t aHandle) {
  if (QWidget* w = WindowOf(aHandle))
    if (QWindow* handle = w->windowHandle()) handle->requestActivate();
}

void TQtApplicationWindows::Minimize() {
  if (FMainWindow) FMainWindow->showMinimized();
}

void TQtApplicationWindows::Restore() {
  if (FMainWindow && FMainWindow->isMinimized()) {
    FMainWindow->setWindowState(FMainWindow->windowState() & ~Qt::WindowMinimized);
    FMainWindow->show();
  }
}

}  // namespace kv
