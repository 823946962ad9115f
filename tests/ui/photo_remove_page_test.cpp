// The photo remove page in the main window: tools, board and export, driven by objectName with
// real mouse and key events; outputs checked by their pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QWheelEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <QPainter>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "../watermark/deblend_fixtures.h"
#include "pages/s_photo_paint_board.h"
#include "services/file_list.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "woven_texture.h"
#include "ui_test_support.h"
#include "window_fixture.h"
#include "watermark/mark_set.h"

namespace fs = std::filesystem;
using pages::SPhotoPaintBoard;
using watermark::MarkRect;

namespace {

// A grey gradient with a dark block: something for inpainting to fill.
void WriteMarkedPhoto(const std::string& path, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // Red climbs from 90 to 189 across and green from 110 to 189 down: at w = 1000 the last column
  // adds 999 * 100 / 1000 = 99. The ramp gives a filled area values that differ from its source
  // pixels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(90 + x * 100 / w, 110 + y * 80 / h, 140));
  ASSERT_TRUE(img.save(QString::fromStdString(path)));
}

// The largest difference in one channel: (90, 110, 140) against (120, 112, 140) gives 30.
int wmDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

class PhotoRemovePageTest : public uitest::WindowTest {
 protected:
  PhotoRemovePageTest() : WindowTest("photo-remove", shell::kIdPhotoRemoveTile) {}
  // Has to run before At, Drag or Marks, which use the board pointer it sets. The last check makes
  // sure a photo is laid out, since the mapping between photo and board depends on that. A failed
  // ASSERT leaves this helper, not the calling test.
  void Import(std::initializer_list<std::pair<const char*, QSize>> photos) {
    QStringList paths;
    for (const auto& [name, size] : photos) {
      WriteMarkedPhoto(dir.file(name), size.width(), size.height());
      paths << P(name);
    }
    ASSERT_TRUE(uitest::ImportDropped(window, paths));
    QTest::qWait(20);
    board = window.findChild<SPhotoPaintBoard*>("painter");
    ASSERT_NE(board, nullptr);
    ASSERT_FALSE(board->State().View().board.isEmpty());
  }
  void Click(const char* name) {
    auto* w = window.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton);
  }
  // The board point showing photo pixel (x, y).
  QPoint At(double x, double y) {
    // Adding 0.5 aims at the middle of the photo pixel, so rounding to a whole board point moves
    // the target by half a board pixel at most in each direction.
    const QPointF p = board->State().PhotoToBoard(QPointF(x + 0.5, y + 0.5));
    return p.toPoint();
  }
  // The moves between press and release give the tools a path to follow. A drag of 40 in 4 steps
  // visits 10, 20, 30 and 40; multiplying before dividing keeps rounding from adding up, and the
  // last move lands on the end point.
  void Drag(QPoint from, QPoint to, int steps = 4) {
    QTest::mousePress(board, Qt::LeftButton, {}, from);
    for (int k = 1; k <= steps; ++k) QTest::mouseMove(board, from + (to - from) * k / steps);
    QTest::mouseRelease(board, Qt::LeftButton, {}, to);
  }
  // Returns a reference to live state, so a test that compares before and after has to copy the
  // value it needs first.
  const watermark::MarkSet& Marks() { return board->State().Marks(); }
  // Exports and waits for the finish notice; false when none came or it was no success.
  bool Export() {
    // Old notices would end the loop before its first click and be taken for the result of this
    // export.
    presenter.shown.clear();
    // Right after an export the page may still be winding it up and ignores a new click (a second
    // export never starts while one runs): click again until one starts.
    for (int attempt = 0; attempt < 12 && presenter.shown.empty(); ++attempt) {
      // Up to 12 clicks with 5 seconds for each, so a failing export gives up after about a
      // minute.
      Click("btn_begin_export");
      QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 5000);
    }
    return !presenter.shown.empty() && presenter.shown.back().kind == uitest::Shown::OpenFile;
  }

  SPhotoPaintBoard* board = nullptr;
};

}  // namespace

TEST_F(PhotoRemovePageTest, MarksLandInPhotoPixelsAtFitAfterZoomAndAfterAPan) {
  Import({{"a.png", QSize(1000, 500)}});
  // The views build on each other: the second zooms in twice, the third pans while still zoomed.
  // Marks pile up too, so the checks compare with the count taken before each drag.
  for (int view = 0; view < 3; ++view) {
    if (view == 1) {
      Click("btn_lists_enlarge");
      Click("btn_lists_enlarge");
    } else if (view == 2) {
      Click("btn_lists_move");
      const QPoint c = board->rect().center();
      Drag(c, c + QPoint(-40, 25));
    }
    const size_t before = Marks().rects.size();
    Click("btn_lists_screen_shot");
    Drag(At(300, 200), At(400, 260));
    ASSERT_EQ(Marks().rects.size(), before + 1) << "view " << view;
    const MarkRect r = Marks().rects.back();
    // Within a board pixel of the intended photo pixels.
    const int tolerance = static_cast<int>(2 / board->State().Zoom()) + 1;
    EXPECT_NEAR(r.left, 300, tolerance) << view;
    EXPECT_NEAR(r.top, 200, tolerance) << view;
    EXPECT_NEAR(r.right, 400, tolerance) << view;
    EXPECT_NEAR(r.bottom, 260, tolerance) << view;

    Click("btn_lists_pen");
    const size_t strokes = Marks().strokes.size();
    Drag(At(100, 100), At(200, 150), 10);
    // A stroke keeps its points in drawing order, so its front is checked against the start of the
    // drag and its back against the end.
    ASSERT_EQ(Marks().strokes.size(), strokes + 1) << view;
    EXPECT_NEAR(Marks().strokes.back().front().x(), 100, tolerance) << view;
    EXPECT_NEAR(Marks().strokes.back().back().y(), 150, tolerance) << view;
  }
  // A click without a drag changes nothing, whatever the tool.
  const auto ops = Marks().operations;
  // The operations above were copied, not referenced, so the comparison after the loop is with the
  // state before these clicks.
  for (const char* tool : {"btn_lists_screen_shot", "btn_lists_pen", "btn_lists_sassafras", "btn_lists_move"}) {
    Click(tool);
    QTest::mouseClick(board, Qt::LeftButton, {}, At(500, 250));
  }
  EXPECT_EQ(Marks().operations, ops);
}

TEST_F(PhotoRemovePageTest, TheWheelZoomsAboutTheCursor) {
  Import({{"a.png", QSize(1000, 500)}});
  // A point well off the centre: with the cursor in the middle, a zoom about the board's centre
  // would pass as well.
  const QPoint cursor = At(750, 125);
  const QRect before = board->State().View().board;
  // An angle delta of 120 is one notch of an ordinary wheel, turned away from the user. sendEvent
  // delivers it before returning, so the new view can be read at once.
  QWheelEvent wheel(QPointF(cursor), QPointF(board->mapToGlobal(cursor)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(board, &wheel);
  EXPECT_GT(board->State().View().board.width(), before.width());
  // Mapping the same board point back has to give the photo pixel it showed before; the 2 pixels
  // of room cover rounding both ways.
  const QPoint under = board->State().BoardToPhoto(cursor);
  EXPECT_NEAR(under.x(), 750, 2);
  EXPECT_NEAR(under.y(), 125, 2);
}

TEST_F(PhotoRemovePageTest, ToolPanelShowsTheToolsOwnSizeAndTheEraserCursorFollows) {
  Import({{"a.png", QSize(400, 300)}});
  auto* panel = window.findChild<QWidget*>("pd_window_paint_size");
  // Despite its object name, this slider sets the size of the current tool here: the pen's width
  // first, then the eraser's.
  auto* slider = window.findChild<QSlider*>("slider_video_add_string_rotate");
  auto* label = window.findChild<QLabel*>("pd_text_tool_size");
  EXPECT_FALSE(panel->isVisible());
  Click("btn_lists_pen");
  EXPECT_TRUE(panel->isVisible());
  // setValue emits the same valueChanged signal as a drag of the handle, so the board is updated
  // through the page's own connection.
  slider->setValue(6);
  EXPECT_EQ(board->PenWidth(), 6);
  Click("btn_lists_sassafras");
  EXPECT_EQ(label->text(), "1");  // the eraser's size, not the pen's
  slider->setValue(3);
  // The eraser's size is part of the cursor's name, which makes the name a check on both the
  // slider and the cursor.
  EXPECT_EQ(board->CursorName(), "circleS3");
  slider->setValue(7);
  EXPECT_EQ(board->CursorName(), "circleS7");
  Click("btn_lists_move");
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(PhotoRemovePageTest, UndoButtonAndCtrlZFollowTheOperations) {
  Import({{"a.png", QSize(400, 300)}});
  auto* undo = window.findChild<QPushButton*>("pd_btn_cancel");
  EXPECT_FALSE(undo->isEnabled());
  Click("btn_lists_screen_shot");
  Drag(At(10, 10), At(60, 60));
  EXPECT_TRUE(undo->isEnabled());
  // Kept to prove that the undo below restores the exact view, not just some smaller zoom.
  const QRect fitted = board->State().View().board;
  Click("btn_lists_enlarge");
  EXPECT_NE(board->State().View().board, fitted);
  board->setFocus();
  // Undo goes backwards through view changes and marks alike. The zoom came last, so the first
  // undo takes it back and the rectangle stays.
  QTest::keyClick(board, Qt::Key_Z, Qt::ControlModifier);  // the zoom
  EXPECT_EQ(board->State().View().board, fitted);
  EXPECT_EQ(Marks().rects.size(), 1u);
  // The button continues where the shortcut stopped. With this second undo nothing is left to take
  // back, so the button is disabled again.
  Click("pd_btn_cancel");  // the rectangle
  EXPECT_TRUE(Marks().rects.empty());
  EXPECT_FALSE(undo->isEnabled());
}

TEST_F(PhotoRemovePageTest, ApplyToAllCarriesTheMarkScaledAndTheExportCleansOnlyThere) {
  // The second photo is twice the first in both directions, so a mark carried over must have
  // doubled coordinates.
  Import({{"small.png", QSize(1000, 500)}, {"large.png", QSize(2000, 1000)}});
  Click("btn_lists_screen_shot");
  Drag(At(100, 100), At(200, 200));
  ASSERT_EQ(Marks().rects.size(), 1u);
  const MarkRect drawn = Marks().rects[0];
  // The answer has to be in place before the click, because the tip is asked while the click is
  // being handled.
  presenter.tipAnswers = {shell::kTipOk};
  Click("pd_to_all");
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件分辨率相同，效果更佳！"});
  ASSERT_EQ(board->State().History().size(), 1u);

  // The preview is what the export writes.
  const QImage cleaned = board->CleanedPhoto();
  ASSERT_FALSE(cleaned.isNull());

  presenter.shown.clear();
  Click("btn_begin_export");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 30000));
  ASSERT_EQ(presenter.shown.back().kind, uitest::Shown::OpenFile) << presenter.AllLines().join("|").toStdString();
  // How far outside the rectangle a pixel may change: the fill radius rounded to a whole number,
  // plus one for the truncated corners. A radius of 3 would give 4.
  const int range = static_cast<int>(watermark::kInpaintRadius + 0.5) + 1;
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "Kelvora")) {
    const std::string name = e.path().filename().string();
    const bool large = name.rfind("large", 0) == 0;
    const QImage out = QImage(QString::fromStdString(e.path().string())).convertToFormat(QImage::Format_RGB32);
    const QImage src = QImage(P(large ? "large.png" : "small.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(out.size(), src.size());
    const double s = large ? 2.0 : 1.0;
    // A QRect built from two points includes both corners. A mark from 100 to 200 becomes 200 to
    // 400 on the large photo, and is then widened by the range.
    const QRect allowed = QRect(QPoint(int(drawn.left * s), int(drawn.top * s)),
                                QPoint(int(drawn.right * s), int(drawn.bottom * s)))
                              .adjusted(-range, -range, range, range);
    int changed = 0, outside = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x)
        if (out.pixel(x, y) != src.pixel(x, y)) {
          ++changed;
          outside += !allowed.contains(x, y);
        }
    // Both checks are needed: an export that copies the photo unchanged would pass the second one
    // alone.
    EXPECT_GT(changed, 0) << name;
    EXPECT_EQ(outside, 0) << name;
    if (!large) {
      // Both images are brought to RGB888, so neither a difference in format nor the unused fourth
      // byte of RGB32 can decide the comparison.
      EXPECT_EQ(out.convertToFormat(QImage::Format_RGB888), cleaned.convertToFormat(QImage::Format_RGB888));
    }
    ++outputs;
  }
  EXPECT_EQ(outputs, 2);
}

// "查看去除效果": a click switches the cleaned photo on and the next click off; held past the
// press-and-hold interval, it shows only while held.
TEST_F(PhotoRemovePageTest, PreviewButtonClickTogglesAndAHoldShowsOnlyWhileHeld) {
  Import({{"a.png", QSize(400, 300)}});
  Click("btn_lists_screen_shot");
  Drag(At(100, 100), At(200, 200));
  auto* preview = window.findChild<QPushButton*>("pd_btn_preview");
  ASSERT_NE(preview, nullptr);
  QStyleHints* hints = QGuiApplication::styleHints();
  // The interval belongs to the whole application, so it is saved here and put back at the end for
  // the tests that follow.
  const int interval = hints->mousePressAndHoldInterval();
  hints->setMousePressAndHoldInterval(60000);  // every click below is short
  QTest::mouseClick(preview, Qt::LeftButton);
  EXPECT_TRUE(board->CleanedPreviewShown());
  EXPECT_TRUE(preview->isChecked());
  QTest::mouseClick(preview, Qt::LeftButton);
  EXPECT_FALSE(board->CleanedPreviewShown());
  EXPECT_FALSE(preview->isChecked());

  hints->setMousePressAndHoldInterval(1);  // every press below is a hold
  QTest::mousePress(preview, Qt::LeftButton);
  EXPECT_TRUE(board->CleanedPreviewShown());
  // Holds the button well past the 1 ms interval, so the release counts as the end of a hold and
  // not as a click that toggles.
  QTest::qWait(50);
  QTest::mouseRelease(preview, Qt::LeftButton);
  EXPECT_FALSE(board->CleanedPreviewShown());
  EXPECT_FALSE(preview->isChecked());
  // The checks since the interval was changed are EXPECTs, so this line is reached even when one
  // fails. An ASSERT there would return early and leave the changed interval to later tests.
  hints->setMousePressAndHoldInterval(interval);
}

TEST_F(PhotoRemovePageTest, ApplyToAllWithoutAMarkIsRefusedAndNothingIsExported) {
  Import({{"a.png", QSize(400, 300)}, {"b.png", QSize(400, 300)}});
  // A zoom can be undone but marks nothing, so it must not count as work for either of the two
  // buttons.
  Click("btn_lists_enlarge");
  presenter.tipAnswers = {shell::kTipOk};
  Click("pd_to_all");
  EXPECT_EQ(presenter.AllLines().last(), "请先在图片上框选或涂抹要去除的区域");
  EXPECT_TRUE(board->State().History().empty());
  presenter.shown.clear();
  Click("btn_begin_export");
  // Read without waiting: the refusal comes while the click is handled. Comparing the whole list
  // also shows that no other notice came with it.
  EXPECT_EQ(presenter.AllLines(), QStringList{"请对文件进行处理后进行导出!"});
}

TEST_F(PhotoRemovePageTest, APhotoGoneSinceImportIsReportedAndThePageStaysUsable) {
  Import({{"a.png", QSize(400, 300)}, {"b.png", QSize(400, 300)}});
  // Removed after the import, so the strip still has a row for it and selecting that row meets a
  // missing file.
  fs::remove(dir.path() / "b.png");
  window.Strip()->SelectRow(1, true);
  Click("btn_lists_enlarge");  // refused, no crash
  Click("btn_lists_screen_shot");
  // Uses the board's own centre, since At needs a photo laid out on the board to map from.
  QTest::mouseClick(board, Qt::LeftButton, {}, board->rect().center());
  window.Strip()->SelectRow(0, true);
  Click("btn_lists_screen_shot");  // showing a file puts the move tool back
  Drag(At(10, 10), At(50, 50));
  EXPECT_EQ(Marks().rects.size(), 1u);
}

TEST_F(PhotoRemovePageTest, AnImportedMaskIsPaintedAreaThatApplyToAllCarriesAndTheExportCleans) {
  Import({{"small.png", QSize(1000, 500)}, {"large.png", QSize(2000, 1000)}});
  // Pictures that are no mask: each says why and leaves no mark.
  QImage black(1000, 500, QImage::Format_RGB32);
  black.fill(Qt::black);
  ASSERT_TRUE(black.save(P("black.png")));
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // import reads it.
  std::ofstream(dir.file("text.png")) << "no picture";
  for (const auto& [file, says] : {std::pair{"black.png", "蒙版中没有白色（要去除）的区域"}, std::pair{"text.png", "无法读取蒙版："}}) {
    presenter.shown.clear();
    presenter.pickAnswers = {QStringList{P(file)}};
    Click("pd_btn_import_mask");
    // Compared by its beginning, because the message for an unreadable file goes on after the
    // colon.
    EXPECT_TRUE(presenter.AllLines().join("|").startsWith(QString::fromUtf8(says))) << file;
    EXPECT_FALSE(Marks().HasWork()) << file;
  }

  QImage mask = black;
  // The temporary painter ends with the statement, so the image is finished before it is saved.
  // Painting detaches the copy and leaves black as it was.
  QPainter(&mask).fillRect(QRect(300, 200, 100, 50), Qt::white);
  ASSERT_TRUE(mask.save(P("mask.png")));
  presenter.pickAnswers = {QStringList{P("mask.png")}};
  Click("pd_btn_import_mask");
  // The file dialog is the last thing shown, so no complaint about the mask followed it.
  EXPECT_EQ(presenter.shown.back().kind, uitest::Shown::Pick);
  ASSERT_EQ(Marks().masks.size(), 1u);
  EXPECT_TRUE(window.findChild<QPushButton*>("pd_btn_cancel")->isEnabled());
  // Shown as painted area: the board's pixels inside the mask are tinted, outside they are not.
  const QImage shot = board->grab().toImage();
  // (350, 225) is the middle of the white area, which spans 300 to 399 and 200 to 249; (250, 225)
  // lies 50 pixels to its left.
  const QRgb inside = shot.pixel(At(350, 225)), outside = shot.pixel(At(250, 225));
  const QImage photo = QImage(P("small.png"));
  EXPECT_GT(wmDistance(inside, photo.pixel(350, 225)), 30);
  // Not an exact match, because the board shows the photo scaled and its colours may shift a
  // little.
  EXPECT_LT(wmDistance(outside, photo.pixel(250, 225)), 8);

  presenter.tipAnswers = {shell::kTipOk};
  Click("pd_to_all");
  presenter.shown.clear();
  Click("btn_begin_export");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 30000));
  ASSERT_EQ(presenter.shown.back().kind, uitest::Shown::OpenFile) << presenter.AllLines().join("|").toStdString();
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "Kelvora")) {
    const std::string name = e.path().filename().string();
    const int s = name.rfind("large", 0) == 0 ? 2 : 1;
    const QImage out = QImage(QString::fromStdString(e.path().string())).convertToFormat(QImage::Format_RGB32);
    const QImage src = QImage(P(s == 2 ? "large.png" : "small.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(out.size(), src.size());
    // No margin here, unlike in the rectangle test: with a mask the fill has to stay inside the
    // white area, which is 600, 400, 200 x 100 on the large photo.
    const QRect marked(300 * s, 200 * s, 100 * s, 50 * s);
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x)
        if (out.pixel(x, y) != src.pixel(x, y)) {
          if (marked.contains(x, y)) ++changedInside;
          else ++changedOutside;
        }
    // Half is enough, 2500 of 5000 pixels on the small photo: on a smooth gradient the fill can
    // hit the original value, and such pixels do not count as changed.
    EXPECT_GT(changedInside, marked.width() * marked.height() / 2) << name;
    EXPECT_EQ(changedOutside, 0) << name;
    ++outputs;
  }
  EXPECT_EQ(outputs, 2);
}

TEST_F(PhotoRemovePageTest, FineRepairRebuildsTheTextureUnderTheMarkBetterThanTheDefaultAndOnlyThere) {
  const QImage clean = testsupport::WovenTexture(400, 300);
  QImage marked = clean;
  // The mark lies 4 pixels inside the area dragged below on each side: 124 to 256 within 120 to
  // 260, and 134 to 142 within 130 to 146.
  QPainter(&marked).fillRect(QRect(124, 134, 132, 8), QColor(250, 250, 245));  // the mark to remove
  ASSERT_TRUE(marked.save(P("woven.png")));
  // Import would write its own gradient photos, so its steps are repeated here for the woven
  // picture.
  ASSERT_TRUE(uitest::ImportDropped(window, {P("woven.png")}));
  QTest::qWait(20);
  board = window.findChild<SPhotoPaintBoard*>("painter");
  ASSERT_NE(board, nullptr);
  Click("btn_lists_screen_shot");
  Drag(At(120, 130), At(260, 146));
  ASSERT_EQ(Marks().rects.size(), 1u);
  const MarkRect r = Marks().rects[0];
  const QRect drawn(QPoint(int(r.left), int(r.top)), QPoint(int(r.right), int(r.bottom)));
  // Rounding on the board could cut into the 4 pixel margin, and a piece of the mark left outside
  // would spoil the error sums.
  ASSERT_TRUE(drawn.contains(QRect(124, 134, 132, 8))) << "the drag missed the mark";

  // The default fill first, kept aside; then the same export with the box ticked by a click.
  ASSERT_TRUE(Export()) << presenter.AllLines().join("|").toStdString();
  // Moving the folder away keeps the first result and leaves the second export a folder of its
  // own, where one file is expected.
  fs::rename(dir.path() / "Kelvora", dir.path() / "default");
  auto* fine = window.findChild<QCheckBox*>("pd_check_fine_repair");
  ASSERT_NE(fine, nullptr);
  ASSERT_FALSE(fine->isChecked());
  QTest::mouseClick(fine, Qt::LeftButton, {}, QPoint(8, fine->height() / 2));
  ASSERT_TRUE(fine->isChecked());
  ASSERT_TRUE(Export()) << presenter.AllLines().join("|").toStdString();

  // Uses EXPECT because ASSERT cannot return from a function that gives a value. An empty folder
  // yields a null image, which the size checks below then catch.
  auto only = [&](const char* folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.path() / folder)) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u) << folder;
    return files.empty() ? QImage()
                         : QImage(QString::fromStdString(files[0].string())).convertToFormat(QImage::Format_RGB32);
  };
  const QImage telea = only("default"), out = only("Kelvora");
  ASSERT_EQ(out.size(), marked.size());
  ASSERT_EQ(telea.size(), marked.size());
  double errFine = 0, errTelea = 0;
  int differ = 0, changedOutside = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb o = out.pixel(x, y), t = telea.pixel(x, y), c = clean.pixel(x, y);
      if (!drawn.contains(x, y)) {
        // Outside the rectangle the output is compared with the exported input, as these pixels
        // must come through untouched.
        changedOutside += o != marked.pixel(x, y);
        continue;
      }
      // Counts where the two exports disagree. Without a large difference, the ticked box would
      // have had no effect and the error comparison would mean nothing.
      differ += o != t;
      // Sums the squared difference from the clean texture over the three channels, inside the
      // rectangle; the default fill gets the same sum below.
      for (const auto& [a, b] : {std::pair{qRed(o), qRed(c)}, {qGreen(o), qGreen(c)}, {qBlue(o), qBlue(c)}})
        errFine += (a - b) * (a - b);
      for (const auto& [a, b] : {std::pair{qRed(t), qRed(c)}, {qGreen(t), qGreen(c)}, {qBlue(t), qBlue(c)}})
        errTelea += (a - b) * (a - b);
    }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(differ, drawn.width() * drawn.height() / 2);
  // The fine repair has to cut the error by more than a fifth: against 1000 for the default it
  // must stay below 800.
  EXPECT_LT(errFine, errTelea * 0.8) << "fine " << errFine << " against the default " << errTelea;
}

// Semi-transparent marks: "自动识别水印" finds the mark the batch shares and draws it on the shown
// photo; applied to all and exported with "半透明水印还原", the photos under it come back much
// closer than the default fill brings them, and nothing away from the mark changes.
class PhotoUnblendPageTest : public PhotoRemovePageTest {
 protected:
  void ImportMarked(int count) {
    // A fixed seed makes the drifts the same in each run.
    cv::RNG rng(11);
    QStringList list;
    for (int k = 0; k < count; ++k) {
      // The upper bound is exclusive, so the mark moves by -2 to 2 pixels each way and does not
      // sit on exactly the same pixels in the batch.
      const cv::Point drift(rng.uniform(-2, 3), rng.uniform(-2, 3));
      clean.push_back(deblendtest::PhotoLike(kSize.width, kSize.height, 300 + k));
      coverage.push_back(deblendtest::TextCoverage(kSize, kText + drift));
      const std::string name = "marked" + std::to_string(k) + ".png";
      ASSERT_TRUE(deblendtest::ToImage(deblendtest::Blend(clean.back(), coverage.back(), {255, 255, 255}, 0.4f))
                      .save(P(name.c_str())));
      list << P(name.c_str());
    }
    ASSERT_TRUE(uitest::ImportDropped(window, list));
    QTest::qWait(20);
    board = window.findChild<SPhotoPaintBoard*>("painter");
    ASSERT_NE(board, nullptr);
  }
  // The outputs in folder by source index.
  std::map<int, cv::Mat> Outputs(const fs::path& folder) {
    std::map<int, cv::Mat> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("marked", 0) != 0) continue;
      // The seventh character is the index, so marked3.png goes to key 3. This reads one digit and
      // therefore holds for up to ten photos. The key is needed because a directory is listed in
      // no fixed order.
      out[name[6] - '0'] = deblendtest::FromImage(QImage(QString::fromStdString(e.path().string())));
    }
    return out;
  }

  const cv::Size kSize{260, 180};
  const cv::Rect kText{50, 120, 180, 40};
  // Entry k belongs to the file named marked k, which is how outputs are matched with their
  // originals.
  std::vector<cv::Mat> clean, coverage;
};

TEST_F(PhotoUnblendPageTest, TheDetectedMarkIsUnblendedOnEveryPhoto) {
  ImportMarked(4);
  Click("pd_btn_detect");  // the progress dialog runs and closes by itself
  ASSERT_FALSE(Marks().rects.empty()) << presenter.AllLines().join("|").toStdString();
  QRect found;
  // The union starts from a null rectangle, which adds nothing, so found becomes the box around
  // the detected rectangles.
  for (const MarkRect& r : Marks().rects) found |= QRect(QPoint(int(r.left), int(r.top)), QPoint(int(r.right), int(r.bottom)));
  const cv::Rect text = cv::boundingRect(deblendtest::Footprint(coverage[0]));
  EXPECT_TRUE(found.adjusted(-1, -1, 1, 1).contains(QRect(text.x, text.y, text.width, text.height)))
      << "found " << found.x() << "," << found.y() << " " << found.width() << "x" << found.height();
  // The check above would also pass if the whole photo were marked; this one limits the detected
  // box to less than four times the mark's own box.
  EXPECT_LT(found.width() * found.height(), 4 * text.area()) << "far more than the mark";
  EXPECT_TRUE(board->State().CanUndo());
  presenter.tipAnswers = {shell::kTipOk};
  Click("pd_to_all");

  // The default fill first, kept aside; then the same marks unblended.
  ASSERT_TRUE(Export()) << presenter.AllLines().join("|").toStdString();
  fs::rename(dir.path() / "Kelvora", dir.path() / "filled");
  auto* unblend = window.findChild<QCheckBox*>("pd_check_unblend");
  ASSERT_NE(unblend, nullptr);
  QTest::mouseClick(unblend, Qt::LeftButton, {}, QPoint(8, unblend->height() / 2));
  ASSERT_TRUE(unblend->isChecked());
  ASSERT_TRUE(Export()) << presenter.AllLines().join("|").toStdString();

  const auto filled = Outputs(dir.path() / "filled"), unblended = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(filled.size(), clean.size());
  ASSERT_EQ(unblended.size(), clean.size());
  for (size_t k = 0; k < clean.size(); ++k) {
    SCOPED_TRACE("photo " + std::to_string(k));
    const cv::Mat footprint = deblendtest::Footprint(coverage[k]);
    const cv::Mat& out = unblended.at(static_cast<int>(k));
    // A higher PSNR means closer to the clean photo. It is measured over the mark's footprint, so
    // the untouched rest cannot hide a poor result.
    const double given = deblendtest::PsnrOver(out, clean[k], footprint);
    const double fill = deblendtest::PsnrOver(filled.at(static_cast<int>(k)), clean[k], footprint);
    EXPECT_GT(given, 27.0);
    // 3 dB more is about half the mean squared error. The fixed floor of 27 above keeps a poor
    // result from passing just because the fill is worse still.
    EXPECT_GT(given, fill + 3.0) << "unblended " << given << " dB, filled " << fill << " dB";
    // Away from the mark (and the room the fill may take around it) the photo is as it was.
    const cv::Mat marked = deblendtest::Blend(clean[k], coverage[k], {255, 255, 255}, 0.4f);
    cv::Mat diff;
    cv::absdiff(out, marked, diff);
    // found comes from the first photo, and the marks of two photos can lie up to 4 pixels apart;
    // the 16 pixels cover that as well. Clipping to the photo is required, as OpenCV throws on a
    // region that reaches outside the matrix.
    const QRect room = found.adjusted(-16, -16, 16, 16).intersected(QRect(0, 0, kSize.width, kSize.height));
    diff(cv::Rect(room.x(), room.y(), room.width(), room.height())).setTo(0);
    // countNonZero accepts one channel, so reshape lays the three channels out side by side
    // without copying.
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
  }
  // The before/after view of the shown photo unblends it too (estimated on that photo alone).
  Click("pd_btn_preview");
  // The preview is computed after the click returns, so the cleaned photo is read once it is
  // reported ready.
  EXPECT_TRUE(QTest::qWaitFor([&] { return board->CleanedPreviewReady(); }, 20000));
  const cv::Mat footprint = deblendtest::Footprint(coverage[0]);
  const double preview = deblendtest::PsnrOver(deblendtest::FromImage(board->CleanedPhoto()), clean[0], footprint);
  const double fill = deblendtest::PsnrOver(filled.at(0), clean[0], footprint);
  EXPECT_GT(preview, fill + 3.0) << "preview " << preview << " dB, filled " << fill << " dB";
}

// Stopping the batch's analysis exports nothing and leaves the page as it was.
TEST_F(PhotoUnblendPageTest, StoppingTheAnalysisExportsNothing) {
  ImportMarked(3);
  Click("btn_lists_screen_shot");
  // 6 pixels around the text area cover the drift of up to 2 in the batch; the corners (44, 114)
  // and (236, 166) still lie inside the 260 x 180 photo.
  Drag(At(kText.x - 6, kText.y - 6), At(kText.br().x + 6, kText.br().y + 6));
  ASSERT_EQ(Marks().rects.size(), 1u);
  presenter.tipAnswers = {shell::kTipOk};
  Click("pd_to_all");
  auto* unblend = window.findChild<QCheckBox*>("pd_check_unblend");
  ASSERT_NE(unblend, nullptr);
  unblend->setChecked(true);

  // The stop button is pressed as soon as the progress dialog shows.
  bool stopped = false;
  // The export click stays inside the progress dialog until the analysis ends, so the code that
  // presses stop has to be running before it. The dialog's event loop fires this timer.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "dlg_work_progress" && w->isVisible())
        if (auto* stop = w->findChild<QPushButton*>("btn_stop"); stop && stop->isEnabled()) {
          QTest::mouseClick(stop, Qt::LeftButton);
          stopped = true;
        }
  });
  poll.start(1);
  presenter.shown.clear();
  Click("btn_begin_export");
  poll.stop();
  // Without this check, an analysis that ended before the button was reached would go unnoticed.
  EXPECT_TRUE(stopped);
  // Leaves time for a late notice or file to turn up before both are ruled out.
  QTest::qWait(200);
  EXPECT_TRUE(presenter.shown.empty()) << presenter.AllLines().join("|").toStdString();
  // A folder that is missing and one that is empty both count as nothing exported.
  EXPECT_FALSE(fs::exists(dir.path() / "Kelvora") && !fs::is_empty(dir.path() / "Kelvora"));
  // Not stopped, the same export runs.
  EXPECT_TRUE(Export()) << presenter.AllLines().join("|").toStdString();
  EXPECT_EQ(Outputs(dir.path() / "Kelvora").size(), 3u);
}
