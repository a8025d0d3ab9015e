#include "app/uKvApplicationWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "tests/support/qt_test_support.h"

namespace kv {
namespace {

TEST(QtApplicationWindows, MovesTheProgramsWindows) {
  test::QtApp();
  QWidget main;
  QWidget other;
  new QLabel("Concepto:", &other);
  auto* edit = new QLineEdit(&other);
  main.show();
  other.show();
  {
    TQtApplicationWindows windows(main);
    EXPECT_EQ(TKvApplication::Windows(), &windows);

    windows.SetActiveWindow(static_cast<int64_t>(main.winId()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    windows.PlaceOnTop(static_cast<int64_t>(other.winId()));
    windows.SetForegroundWindow(static_cast<int64_t>(other.winId()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    edit->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    windows.SetFocus(static_cast<int64_t>(other.winId()));
    EXPECT_EQ(QApplication::focusWidget(), edit);
    // A handle of no window of ours is left alone.
    windows.SetActiveWindow(0);
    windows.SetForegroundWindow(12345678);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &other);

    windows.Minimize();
    EXPECT_TRUE(main.isMinimized());
    EXPECT_FALSE(other.isMinimized());
    windows.Restore();
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isVisible());
  }
  EXPECT_EQ(TKvApplication::Windows(), nullptr);
}

}  // namespace
}  // namespace kv
