// Waits the user can see: a photo that takes long to read, the 精细修复 preview and a seek in a
// long group of pictures show the busy cue while the window goes on answering, and the picture
// replaces it. The cue's delay is set to nothing so that any wait shows it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "pages/busy_cue.h"
#include "pages/s_photo_paint_board.h"
#include "services/file_list.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"
#include "window_fixture.h"

namespace {

// A detailed photo that a PNG decoder needs a noticeable time for.
void WriteNoisyPng(const std::string& path, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  quint32 seed = 7;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      line[x] = qRgb(x * 255 / w, y * 255 / h, static_cast<int>(seed >> 24));
    }
  }
  ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG", 0));
}

class BusyCueTest : public uitest::WindowTest {
 protected:
  BusyCueTest() : WindowTest("busy-cue") { pages::BusyCue::SetDelayMsForTests(0); }
  ~BusyCueTest() override { pages::BusyCue::SetDelayMsForTests(pages::BusyCue::kBusyCueDelayMs); }
  bool CueShown() {
    for (auto* cue : window.findChildren<QLabel*>("busy_cue"))
      if (cue->isVisible()) return true;
    return false;
  }
  // Runs the event loop until done() holds, counting the turns of a 10 ms timer meanwhile and
  // whether the cue was seen: the window answers while it waits.
  void WaitWatching(const std::function<bool()>& done, int* ticks, bool* cueSeen) {
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      ++*ticks;
      *cueSeen = *cueSeen || CueShown();
    });
    tick.start(10);
    *cueSeen = *cueSeen || CueShown();
    ASSERT_TRUE(QTest::qWaitFor(done, 60000));
  }
};

}  // namespace

// Switching to a large PNG on either photo page: the page answers at once, shows the cue while a
// worker reads the photo, and then the photo without the cue.
TEST_F(BusyCueTest, ALargePhotoIsReadBehindTheCueOnBothPhotoPages) {
  WriteNoisyPng(dir.file("small.png"), 320, 240);
  WriteNoisyPng(dir.file("large.png"), 3000, 2000);  // 6 megapixels: read on a worker
  for (const int tile : {shell::kIdPhotoAddTile, shell::kIdPhotoRemoveTile}) {
    SCOPED_TRACE(tile == shell::kIdPhotoAddTile ? "photo add page" : "photo remove page");
    window.ChooseFunction(tile);
    ASSERT_TRUE(uitest::ImportDropped(window, {P("small.png"), P("large.png")}));
    QTest::qWait(50);
    ASSERT_FALSE(CueShown());  // the small one was shown at once
    window.Strip()->SelectRow(1, true);
    int ticks = 0;
    bool cueSeen = false;
    if (tile == shell::kIdPhotoAddTile) {
      auto* label = window.findChild<QLabel*>("img_photoShow");
      ASSERT_NE(label, nullptr);
      WaitWatching([&] { return label->pixmap().width() > 1000; }, &ticks, &cueSeen);
    } else {
      auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
      ASSERT_NE(board, nullptr);
      EXPECT_EQ(board->State().View().photo, QSize(3000, 2000));  // marks can be made already
      WaitWatching([&] { return board->PhotoLoaded(); }, &ticks, &cueSeen);
    }
    EXPECT_TRUE(cueSeen);
    EXPECT_GT(ticks, 0);
    QTest::qWait(20);
    EXPECT_FALSE(CueShown());
    window.GoBack();
  }
}

// While a large photo that is no JPEG is read, its thumbnail from the strip stands in, enlarged to
// the photo's place, on both pages; the photo replaces it.
TEST_F(BusyCueTest, ALargePhotosThumbnailStandsInWhileItIsRead) {
  WriteNoisyPng(dir.file("small.png"), 320, 240);
  WriteNoisyPng(dir.file("large.png"), 2820, 1586);  // its thumbnail's height is rounded down
  for (const int tile : {shell::kIdPhotoAddTile, shell::kIdPhotoRemoveTile}) {
    SCOPED_TRACE(tile == shell::kIdPhotoAddTile ? "photo add page" : "photo remove page");
    window.ChooseFunction(tile);
    ASSERT_TRUE(uitest::ImportDropped(window, {P("small.png"), P("large.png")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return files.Count() == 2 && !files.Item(1)->Thumbnail().isNull(); }, 20000));
    const QImage thumbnail = files.Item(1)->Thumbnail();
    // Selected, and looked at before the event loop can deliver the worker's photo.
    window.Strip()->SelectRow(1, true);
    if (tile == shell::kIdPhotoAddTile) {
      auto* label = window.findChild<QLabel*>("img_photoShow");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->pixmap().size(), thumbnail.size());
      EXPECT_EQ(label->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                thumbnail.convertToFormat(QImage::Format_RGB32));
      ASSERT_TRUE(QTest::qWaitFor([&] { return label->pixmap().width() > 1000; }, 60000));
    } else {
      auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
      ASSERT_NE(board, nullptr);
      ASSERT_FALSE(board->PhotoLoaded());
      // Where the photo goes (off the cue in the middle), the board shows the thumbnail's colours,
      // not the empty place's.
      const QRectF place = board->State().View().board;
      const QImage screen = board->grab().toImage();
      const QPoint at = (place.topLeft() + QPointF(place.width() * 0.2, place.height() * 0.75)).toPoint();
      const QColor shown = screen.pixelColor(at);
      const QColor expected = thumbnail.pixelColor(
          static_cast<int>((at.x() - place.left()) * thumbnail.width() / place.width()),
          static_cast<int>((at.y() - place.top()) * thumbnail.height() / place.height()));
      EXPECT_NE(shown, QColor(0x2B, 0x2F, 0x38));
      EXPECT_NEAR(shown.red(), expected.red(), 40);
      EXPECT_NEAR(shown.green(), expected.green(), 40);
      ASSERT_TRUE(QTest::qWaitFor([&] { return board->PhotoLoaded(); }, 60000));
    }
    window.GoBack();
  }
}

// The 精细修复 before/after preview is computed behind the cue: the marks stay on screen, the
// window answers, and the cleaned picture then replaces them without the cue.
TEST_F(BusyCueTest, TheFineRepairPreviewIsComputedBehindTheCue) {
  window.ChooseFunction(shell::kIdPhotoRemoveTile);
  WriteNoisyPng(dir.file("photo.png"), 1200, 800);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("photo.png")}));
  QTest::qWait(50);
  auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->PhotoLoaded());
  QTest::mouseClick(window.findChild<QWidget*>("btn_lists_screen_shot"), Qt::LeftButton);
  auto* fine = window.findChild<QCheckBox*>("pd_check_fine_repair");
  ASSERT_NE(fine, nullptr);
  QTest::mouseClick(fine, Qt::LeftButton, {}, QPoint(8, fine->height() / 2));
  ASSERT_TRUE(fine->isChecked());
  const QPointF a = board->State().PhotoToBoard(QPointF(300, 300)), b = board->State().PhotoToBoard(QPointF(700, 380));
  QTest::mousePress(board, Qt::LeftButton, {}, a.toPoint());
  QTest::mouseMove(board, ((a + b) / 2).toPoint());
  QTest::mouseRelease(board, Qt::LeftButton, {}, b.toPoint());
  ASSERT_TRUE(board->State().Marks().HasWork());

  const QImage marked = board->grab().toImage();
  QTest::mouseClick(window.findChild<QWidget*>("pd_btn_preview"), Qt::LeftButton);
  EXPECT_TRUE(board->CleanedPreviewShown());
  int ticks = 0;
  bool cueSeen = false;
  WaitWatching([&] { return board->CleanedPreviewReady(); }, &ticks, &cueSeen);
  EXPECT_TRUE(cueSeen);
  QTest::qWait(20);
  EXPECT_FALSE(CueShown());
  const QImage cleaned = board->grab().toImage();
  const QPoint middle = ((a + b) / 2).toPoint() * cleaned.devicePixelRatio();
  EXPECT_NE(marked.pixel(middle), cleaned.pixel(middle));  // the mark's tint is gone
}
