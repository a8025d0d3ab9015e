// The program's Qt windows as TKvApplication moves them.
#pragma once

#include <QPointer>
#include <QWidget>

#include "sysinfo/uKvApplication.h"

namespace kv {

// Installs itself as TKvApplication's windows for its lifetime (the previous
// ones come back after). Minimize and Restore act on the main window; a
// window handle is a Qt window id (QWidget::winId()), and a handle of no
// window of this program is left alone. Main thread only.
class TQtApplicationWindows final : public IApplicationWindows {
 public:
  explicit TQtApplicationWindows(QWidget& aMainWindow);
  ~TQtApplicationWindows() override;
  TQtApplicationWindows(const TQtApplicationWindows&) = delete;
  TQtApplicationWindows& operator=(const TQtApplicationWindows&) = delete;

  void BringApplicationToFront() override;
  void PlaceOnTop(int64_t aHandle) override;
  void SetActiveWindow(int64_t aHandle) override;
  void SetFocus(int64_t aHandle) override;
  void SetForegroundWindow(int64_t aHandle) override;
  void Minimize() override;
  void Restore() override;

 private:
  QPointer<QWidget> FMainWindow;
  IApplicationWindows* FPrevious;
};

}  // namespace kv
