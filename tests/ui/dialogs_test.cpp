/*
 * Checks the tip dialog's buttons, result codes and text layout, then the file picker's answers.
 * Dialogs that run modally get their clicks from a zero-delay timer queued beforehand, because
 * exec blocks until the dialog closes. The picker takes its answers from a scripted presenter
 * instead of a user.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "dialogs/dialogs.h"
#include "ui_test_support.h"

using shell::TipDialogWindow;
using shell::TipRequest;

TEST(TipDialog, ButtonsFollowTheirTextsAndTheResultCodes) {
  uitest::App();
  TipRequest r;
  r.title = "提示";
  r.okText = "确认";
  r.lines = {"无法识别该文件格式"};
  TipDialogWindow only(r, {}, {}, nullptr);
  // The dialog is not shown yet, so visibility is asked relative to it; isVisible would be false
  // for both buttons.
  EXPECT_TRUE(only.findChild<QPushButton*>("btn_ok")->isVisibleTo(&only));
  EXPECT_FALSE(only.findChild<QPushButton*>("btn_no")->isVisibleTo(&only));
  EXPECT_GE(only.width(), TipDialogWindow::kMinWidth);
  EXPECT_GE(only.height(), TipDialogWindow::kMinHeight);

  r.noText = "取消";
  for (const char* button : {"btn_ok", "btn_no", "btn_close"}) {
    TipDialogWindow dialog(r, {}, {}, nullptr);
    QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton); });
    // Ok ends with 1, no with 2 and the close button with 8.
    const int expected = std::string(button) == "btn_ok" ? 1 : std::string(button) == "btn_no" ? 2 : 8;
    EXPECT_EQ(dialog.exec(), expected) << button;
  }
}

TEST(TipDialog, AnOkActionThatSaysNoKeepsTheDialogOpen) {
  uitest::App();
  TipRequest r;
  r.okText = "确认";
  r.lines = {"x"};
  int calls = 0;
  // The first click makes calls 1, so 1 > 1 refuses; the second makes it 2 and lets the dialog
  // close with 1.
  TipDialogWindow dialog(r, [&] { return ++calls > 1; }, {}, nullptr);
  QTimer::singleShot(0, &dialog, [&] {
    auto* ok = dialog.findChild<QPushButton*>("btn_ok");
    QTest::mouseClick(ok, Qt::LeftButton);  // refused by the action
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.exec(), 1);
  EXPECT_EQ(calls, 2);
}

TEST(TipDialog, VisibleLinesScrollAndLongLinesWrap) {
  uitest::App();
  TipRequest r;
  r.okText = "确认";
  for (int i = 0; i < 10; ++i) r.lines << QStringLiteral("<文件%1>").arg(i);
  r.visibleLines = 3;
  TipDialogWindow scrolled(r, {}, {}, nullptr);
  auto* area = scrolled.findChild<QScrollArea*>("wnd_tip");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  const int lineHeight = scrolled.findChildren<QLabel*>("tip_line").first()->sizeHint().height();
  // Allows 4 pixels of spacing per line: a 20-pixel line gives a limit of 3 * 24 = 72, far below
  // the height of ten lines.
  EXPECT_LE(area->height(), 3 * (lineHeight + 4));

  TipRequest wide;
  wide.okText = "确认";
  wide.lines = {QString(300, QChar(0x6C34))};  // far wider than 800 pixels
  TipDialogWindow wrapped(wide, {}, {}, nullptr);
  EXPECT_LE(wrapped.findChild<QScrollArea*>("wnd_tip")->width(), TipDialogWindow::kMaxTextWidth);
  EXPECT_TRUE(wrapped.findChild<QLabel*>("tip_line")->wordWrap());
}

TEST(FilePicker, CancelGivesOneHundredAndNoPaths) {
  uitest::App();
  uitest::ScriptedPresenter presenter;
  shell::CDlgFileSel picker;
  picker.AddFilter("Photo", "*.png;");
  picker.AddFilter("Empty", "");
  // No answer has been scripted yet, which counts as a cancel.
  EXPECT_EQ(picker.Run(nullptr), shell::kPickCancelled);
  EXPECT_TRUE(picker.Paths().isEmpty());
  // One answer holding two paths: a single run returns both, in this order.
  presenter.pickAnswers = {{"/a.png", "/b.png"}};
  EXPECT_EQ(picker.Run(nullptr), shell::kPickChosen);
  EXPECT_EQ(picker.Paths(), (QStringList{"/a.png", "/b.png"}));
}
