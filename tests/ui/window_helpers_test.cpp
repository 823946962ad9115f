/*
 * Checks the window helpers on real Qt widgets; each test calls App() first, since a widget needs
 * the application to exist.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>

#include "shell/window_helpers.h"
#include "ui_test_support.h"

TEST(WindowHelpers, BringToFrontRestoresAMinimisedWindow) {
  uitest::App();
  QMainWindow w;
  w.show();
  w.showMinimized();
  // Otherwise the later check could pass on a window that was never minimised.
  ASSERT_TRUE(w.isMinimized());
  shell::BringToFront(&w);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
}

TEST(WindowHelpers, FindWindowWithWaitByClassAndTitle) {
  uitest::App();
  QMainWindow w;
  w.setWindowTitle("Kelvora");
  w.show();
  EXPECT_EQ(shell::FindWindowWithWait("QMainWindow", "Kelvora", 0), &w);
  EXPECT_EQ(shell::FindWindowWithWait("QMainWindow", "", 0), &w);
  EXPECT_EQ(shell::FindWindowWithWait("QMainWindow", "Other", 250), nullptr);
  EXPECT_EQ(shell::FindWindowWithWait("QDialog", "Kelvora", 0), nullptr);
}

TEST(WindowHelpers, TextExtentInTheWindowFont) {
  uitest::App();
  QLabel label;
  QFont f = label.font();
  f.setPixelSize(18);
  label.setFont(f);
  const QFontMetrics m(f);
  const QSize s = shell::TextExtent(&label, "one\ntwo lines", true);
  // The longer line sets the width; the height is two font heights, without the leading that
  // lineSpacing() would add.
  EXPECT_EQ(s.width(), m.horizontalAdvance("two lines"));
  EXPECT_EQ(s.height(), 2 * m.height());
}
