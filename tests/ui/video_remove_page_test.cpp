// The video remove page in the main window: rectangles drawn with the mouse over the playing
// video, undo, apply to all, the time range and the export, driven by objectName with real mouse
// and key events. Outputs are checked independently: decoded pixels and ffprobe's duration.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "pages/s_page_video_delete.h"
#include "pages/s_page_video_mangage.h"
#include "player/move_geometry.h"
#include "player/ui/move_window_store.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/s_move_window.h"
#include "player/ui/video_view.h"
#include "video_page_fixture.h"

namespace fs = std::filesystem;
using player::MoveWindowStore;
using player::MWBox;
using uitest::DurationSec;
using uitest::Ffmpeg;
using uitest::Outputs;

namespace {

// 320x240 flat grey with a white box (the logo) and a dark box (something to keep), 2 s.
constexpr int kW = 320, kH = 240;
const QRect kLogo(200, 40, 60, 40);
const QRect kKeep(40, 150, 50, 40);

bool MakeFlatVideo(const std::string& path) {
  return Ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=320x240:r=25:d=2", "-vf",
                 "drawbox=x=200:y=40:w=60:h=40:color=white:t=fill,drawbox=x=40:y=150:w=50:h=40:color=black:t=fill",
                 "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", path});
}

bool MakeVideo(const std::string& path, const std::string& size, double seconds) {
  return Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10:d=" + std::to_string(seconds), "-c:v", "libx264",
                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
}

// Every frame of a video as 8-bit luma.
std::vector<std::vector<uint8_t>> LumaFrames(const std::string& path, int w, int h) {
  const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = static_cast<size_t>(w) * h;
  for (size_t at = 0; r.exitCode == 0 && at + size <= r.out.size(); at += size)
    frames.emplace_back(r.out.begin() + static_cast<long>(at), r.out.begin() + static_cast<long>(at + size));
  return frames;
}

double Mean(const std::vector<uint8_t>& f, const QRect& r) {
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) sum += f[static_cast<size_t>(y) * kW + x];
  return sum / (r.width() * r.height());
}

class VideoRemovePageTest : public uitest::VideoPageTest<pages::SPageVideoDelete> {
 protected:
  VideoRemovePageTest() : VideoPageTest("video-remove", shell::kIdVideoRemoveTile) {}
  // The player area's point showing pixel (x, y) of a frame of the given size.
  QPoint At(int x, int y, QSize frame) {
    QWidget* area = manager->PlayerArea();
    const player::MWRect a = player::VideoArea(area->width(), area->height(), frame.width(), frame.height());
    return {a.left + x * a.Width() / frame.width(), a.top + y * a.Height() / frame.height()};
  }
  // A mouse drag over the player area, delivered to whatever lies under the pointer.
  void Drag(QPoint from, QPoint to) {
    QWidget* area = manager->PlayerArea();
    QWidget* target = area->childAt(from);
    ASSERT_NE(target, nullptr);
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(area, from));
    for (int k = 1; k <= 4; ++k) QTest::mouseMove(target, target->mapFrom(area, from + (to - from) * k / 4));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(area, to));
  }
  void ClickAt(QPoint p) {
    QWidget* area = manager->PlayerArea();
    QWidget* target = area->childAt(p);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(area, p));
  }
  void DrawRect(const QRect& r, QSize frame) { Drag(At(r.left(), r.top(), frame), At(r.right() + 1, r.bottom() + 1, frame)); }
  QStringList Times() {
    QStringList t;
    for (const char* n : {"video_delete_start_hour", "video_delete_start_minutes", "vdstart_second",
                          "video_delete_end_hour", "video_delete_end_minutes", "vdend_second"})
      t << Find<QLineEdit>(n)->text();
    return t;
  }
  MWBox BoxOf(int file, int i) { return MoveWindowStore::Instance().At(file, i)->Box(); }
};

}  // namespace

TEST_F(VideoRemovePageTest, RectanglesDrawnOneAfterAnotherUndoNewestFirstAndMovesUndoToo) {
  const std::string v = dir.file("平 flat.mp4");
  ASSERT_TRUE(MakeFlatVideo(v));
  Enter({v});
  auto* undo = Find<QPushButton>("vd_btn_cancel");
  auto* draw = Find<QPushButton>("btn_screen_shot");
  EXPECT_FALSE(undo->isEnabled());
  MoveWindowStore& store = MoveWindowStore::Instance();
  const QSize frame(kW, kH);

  Click("btn_screen_shot");
  EXPECT_TRUE(draw->isChecked());
  const QRect rects[3] = {QRect(20, 20, 80, 40), QRect(150, 100, 60, 60), QRect(240, 180, 60, 40)};
  for (const QRect& r : rects) DrawRect(r, frame);
  // Three drawn and one pending, ids and names never repeated.
  ASSERT_EQ(store.Count(0), 4);
  EXPECT_TRUE(store.At(0, 3)->IsPending());
  std::set<int> ids;
  for (int i = 0; i < 4; ++i) ids.insert(store.At(0, i)->property("id").toInt());
  EXPECT_EQ(ids.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const MWBox b = BoxOf(0, i);
    EXPECT_NEAR(b.x, rects[i].x(), 2) << i;
    EXPECT_NEAR(b.y, rects[i].y(), 2) << i;
    EXPECT_NEAR(b.w, rects[i].width(), 2) << i;
    EXPECT_NEAR(b.h, rects[i].height(), 2) << i;
  }
  // The toggle cancels the pending one; a press then moves the current (last drawn) rectangle.
  Click("btn_screen_shot");
  EXPECT_FALSE(draw->isChecked());
  ASSERT_EQ(store.Count(0), 3);
  const MWBox before = BoxOf(0, 2);
  Drag(At(260, 200, frame), At(230, 170, frame));
  EXPECT_NE(BoxOf(0, 2), before);
  Click("vd_btn_cancel");
  EXPECT_EQ(BoxOf(0, 2), before);
  // A click that moves nothing is no step: three undos remove the three, newest first.
  ClickAt(At(260, 200, frame));
  for (int left = 2; left >= 0; --left) {
    EXPECT_TRUE(undo->isEnabled());
    Click("vd_btn_cancel");
    ASSERT_EQ(store.Count(0), left);
    for (int i = 0; i < left; ++i) EXPECT_NEAR(BoxOf(0, i).x, rects[i].x(), 2);
  }
  EXPECT_FALSE(undo->isEnabled());
}

TEST_F(VideoRemovePageTest, ExportRubsOutTheDrawnAreaInEveryFrameAndLeavesTheRest) {
  const std::string v = dir.file("logo.mp4");
  ASSERT_TRUE(MakeFlatVideo(v));
  Enter({v});
  const QSize frame(kW, kH);
  Click("btn_screen_shot");
  DrawRect(kLogo.adjusted(-4, -4, 4, 4), frame);
  DrawRect(kKeep.adjusted(-4, -4, 4, 4), frame);
  Click("vd_btn_cancel");  // the second goes
  ASSERT_EQ(page->RegionsOf(0).size(), 1u);
  Export();

  const auto outputs = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 1u);
  const auto source = LumaFrames(v, kW, kH);
  const auto out = LumaFrames(outputs[0].string(), kW, kH);
  ASSERT_EQ(out.size(), source.size());
  ASSERT_GE(out.size(), 40u);
  const QRect grown = kLogo.adjusted(-12, -12, 12, 12);
  for (size_t f = 0; f < out.size(); ++f) {
    // The white box is gone: its area is as grey as its surroundings.
    EXPECT_NEAR(Mean(out[f], kLogo), 128, 12) << "frame " << f;
    EXPECT_GT(Mean(source[f], kLogo), 220);
    // The dark box, whose rectangle was undone, stays; so does every pixel away from the logo.
    EXPECT_LT(Mean(out[f], kKeep), 30) << "frame " << f;
    int differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (!grown.contains(x, y) && std::abs(out[f][y * kW + x] - source[f][y * kW + x]) > 6) ++differing;
    EXPECT_EQ(differing, 0) << "frame " << f;
  }
}

TEST_F(VideoRemovePageTest, ApplyToAllScalesToEachFileAndIsUndoneThere) {
  const std::string big = dir.file("a 1080.mp4"), small = dir.file("b 720.mp4");
  ASSERT_TRUE(MakeVideo(big, "1920x1080", 1));
  ASSERT_TRUE(MakeVideo(small, "1280x720", 1));
  Enter({big, small});
  Click("btn_screen_shot");
  DrawRect(QRect(200, 100, 400, 200), QSize(1920, 1080));
  Click("btn_screen_shot");
  MoveWindowStore& store = MoveWindowStore::Instance();
  ASSERT_EQ(store.Count(0), 1);
  store.At(0, 0)->SetBox({300, 150, 600, 90});

  presenter.tipAnswers = {shell::kTipOk};
  Click("vd_to_all");
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件分辨率相同，效果更佳！"});
  ASSERT_EQ(store.Count(1), 1);
  EXPECT_EQ(BoxOf(1, 0), (MWBox{200, 100, 400, 60}));
  EXPECT_FALSE(store.At(1, 0)->isVisible());
  EXPECT_NE(store.At(1, 0)->property("id"), store.At(0, 0)->property("id"));
  EXPECT_EQ(page->RegionsOf(1), (std::vector<video::DelogoRect>{{200, 100, 400, 60}}));

  SelectCard(1);
  EXPECT_TRUE(store.At(1, 0)->isVisible());
  EXPECT_FALSE(store.At(0, 0)->isVisible());
  ASSERT_TRUE(Find<QPushButton>("vd_btn_cancel")->isEnabled());
  Click("vd_btn_cancel");
  EXPECT_EQ(store.Count(1), 0);
  EXPECT_EQ(store.Count(0), 1);  // the other file's rectangle is not touched
}

TEST_F(VideoRemovePageTest, TimeEditsNormaliseOnTheNextMouseDown) {
  const std::string v = dir.file("long.mp4");
  ASSERT_TRUE(MakeVideo(v, "160x120", 10.9));
  Enter({v});
  // The end starts at the whole-second duration.
  EXPECT_EQ(Times(), (QStringList{"00", "00", "00", "00", "00", "10"}));
  struct Case {
    const char* edit;
    const char* typed;
    QStringList after;
  };
  const Case cases[] = {
      {"video_delete_end_minutes", "7", {"00", "00", "00", "00", "00", "10"}},  // past the duration
      {"vdend_second", "5", {"00", "00", "00", "00", "00", "05"}},
      {"vdstart_second", "9", {"00", "00", "04", "00", "00", "05"}},  // start after the end
      {"vdstart_second", "07", {"00", "00", "04", "00", "00", "05"}},
      {"video_delete_start_hour", "3", {"00", "00", "04", "00", "00", "05"}},  // no hour in 10 s
  };
  for (const Case& c : cases) {
    Type(c.edit, c.typed);
    EXPECT_EQ(Find<QLineEdit>(c.edit)->text(), QString::fromLatin1(c.typed).left(2)) << c.edit;
    Click("page_title");
    EXPECT_EQ(Times(), c.after) << c.edit << " " << c.typed;
  }
}

// Going from one time edit to the next is still typing: nothing is tidied until a press lands
// away from the edits (or Return), so a start typed before its end keeps its value.
TEST_F(VideoRemovePageTest, TimeEditsAreTidiedWhenEditingEndsNotBetweenFields) {
  const std::string v = dir.file("long.mp4");
  ASSERT_TRUE(MakeVideo(v, "160x120", 10.9));
  Enter({v});
  Type("vdstart_second", "02");
  Type("vdend_second", "05");
  Click("page_title");
  ASSERT_EQ(Times(), (QStringList{"00", "00", "02", "00", "00", "05"}));

  // 07 to 09: the start passes the old end for a moment.
  Type("vdstart_second", "07");
  Type("vdend_second", "09");
  EXPECT_EQ(Times(), (QStringList{"00", "00", "07", "00", "00", "09"}));
  Click("page_title");
  EXPECT_EQ(Times(), (QStringList{"00", "00", "07", "00", "00", "09"}));

  // Left in disorder, the range is put in order when the editing ends: by Return too.
  Type("vdstart_second", "09");
  Type("vdend_second", "03");
  EXPECT_EQ(Times(), (QStringList{"00", "00", "09", "00", "00", "03"}));
  QTest::keyClick(Find<QLineEdit>("vdend_second"), Qt::Key_Return);
  EXPECT_EQ(Times(), (QStringList{"00", "00", "02", "00", "00", "03"}));
}

TEST_F(VideoRemovePageTest, ExportKeepsEachFilesRangeAndRefusesAnEmptyOne) {
  const std::string a = dir.file("a.mp4"), b = dir.file("b.mp4"), c = dir.file("c.mp4");
  for (const auto& p : {a, b, c}) ASSERT_TRUE(MakeVideo(p, "160x120", 10.9));
  Enter({a, b, c});
  Click("btn_screen_shot");
  DrawRect(QRect(10, 10, 30, 20), QSize(160, 120));
  Click("btn_screen_shot");
  presenter.tipAnswers = {shell::kTipOk};
  Click("vd_to_all");
  // a: 00:00:02 to 00:00:05, set from the playhead for the start.
  PauseAt(2300000);
  Click("vd_btn_start_now");
  Type("vdend_second", "05");
  Click("page_title");
  EXPECT_EQ(Times(), (QStringList{"00", "00", "02", "00", "00", "05"}));
  // c: the start after the end, typed and left through the strip without another mouse-down here.
  SelectCard(2);
  Type("vdstart_second", "08");
  Click("page_title");
  Type("vdend_second", "05");
  SelectCard(0);
  // b is untouched.

  presenter.shown.clear();
  presenter.tipAnswers = {shell::kTipOk};
  Click("btn_begin_export");
  ASSERT_FALSE(presenter.shown.empty());
  EXPECT_EQ(presenter.shown.front().lines,
            (QStringList{QStringLiteral("<%1>").arg(QString::fromStdString(c)), pages::kTipEmptyRange}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.shown.back().kind == uitest::Shown::OpenFile; }, 60000))
      << presenter.AllLines().join("|").toStdString();
  EXPECT_TRUE(presenter.AllLines().join("|").contains(QStringLiteral("2个文件"))) << presenter.AllLines().join("|").toStdString();

  const auto outputs = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].filename().string().substr(0, 1), "a");
  EXPECT_EQ(outputs[1].filename().string().substr(0, 1), "b");
  EXPECT_NEAR(DurationSec(outputs[0].string()), 3.0, 0.15);
  EXPECT_NEAR(DurationSec(outputs[1].string()), 10.9, 0.15);
}

TEST_F(VideoRemovePageTest, ASecondExportWhileOneRunsChangesNothing) {
  const std::string v = dir.file("one.mp4");
  ASSERT_TRUE(MakeVideo(v, "640x480", 6));
  Enter({v});
  Click("btn_screen_shot");
  DrawRect(QRect(10, 10, 100, 50), QSize(640, 480));
  presenter.shown.clear();
  Click("btn_begin_export");
  const shell::FileItemPtr item = files.Item(0);
  const QString output = item->outputPath;
  ASSERT_FALSE(output.isEmpty());
  // The pending rectangle was dropped and the toggle is off.
  EXPECT_FALSE(Find<QPushButton>("btn_screen_shot")->isChecked());
  EXPECT_EQ(MoveWindowStore::Instance().Count(0), 1);
  EXPECT_FALSE(page->BeginExport(true));
  EXPECT_EQ(item->outputPath, output);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 60000));
  EXPECT_EQ(presenter.shown.back().kind, uitest::Shown::OpenFile);
  EXPECT_EQ(Outputs(dir.path() / "Kelvora").size(), 1u);
}

TEST_F(VideoRemovePageTest, AVideoThatCannotBePlayedLeavesThePageOnTheOldOne) {
  const std::string a = dir.file("a.mp4"), b = dir.file("b.mp4");
  ASSERT_TRUE(MakeFlatVideo(a));
  ASSERT_TRUE(MakeFlatVideo(b));
  Enter({a, b});
  Click("btn_screen_shot");
  DrawRect(kLogo, QSize(kW, kH));
  // b loses its index (the second half of the file) after it was listed.
  fs::resize_file(b, fs::file_size(b) / 2);
  presenter.shown.clear();
  shell::SListViewExHor* strip = window.Strip();
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(strip->model()->index(1, 0)).center());
  EXPECT_EQ(presenter.AllLines(), QStringList{pages::kTipVideoError});
  EXPECT_EQ(page->CurrentFile(), 0);
  MoveWindowStore& store = MoveWindowStore::Instance();
  EXPECT_EQ(store.CurrentFile(), 0);
  ASSERT_EQ(store.Count(0), 2);  // the drawn one and the next, pending
  EXPECT_EQ(store.Count(1), 0);
  Click("vd_btn_cancel");
  EXPECT_EQ(store.Count(0), 1);
  EXPECT_TRUE(store.At(0, 0)->IsPending());
}

TEST_F(VideoRemovePageTest, PreviewShowsTheRemovalOnThePictureAndFollowsEveryChange) {
  const std::string a = dir.file("a.mp4"), b = dir.file("b.mp4");
  ASSERT_TRUE(MakeFlatVideo(a));
  ASSERT_TRUE(MakeFlatVideo(b));
  Enter({a, b});
  const QSize frame(kW, kH);
  player::VideoView* view = manager->Player()->View();
  // The mean level of the shown picture (the view alone, without the rectangles over it) in a frame area.
  const auto level = [&](const QRect& r) {
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    const QPoint tl = view->mapFrom(manager->PlayerArea(), At(r.left(), r.top(), frame));
    const QPoint br = view->mapFrom(manager->PlayerArea(), At(r.right(), r.bottom(), frame));
    double sum = 0;
    int n = 0;
    for (int y = tl.y(); y <= br.y(); ++y)
      for (int x = tl.x(); x <= br.x(); ++x, ++n) sum += qGray(shot.pixel(x, y));
    return n ? sum / n : -1.0;
  };
  const QRect logoInside = kLogo.adjusted(6, 6, -6, -6);
  const auto logoShown = [&](bool shown) {
    return QTest::qWaitFor([&] { return shown ? level(logoInside) > 220 : std::abs(level(logoInside) - 128) < 14; },
                           3000);
  };
  auto* preview = Find<QPushButton>("vd_btn_preview");
  ASSERT_TRUE(logoShown(true));

  Click("btn_screen_shot");
  DrawRect(kLogo.adjusted(-8, -8, 8, 8), frame);
  Click("btn_screen_shot");
  ASSERT_EQ(page->RegionsOf(0).size(), 1u);

  struct Step {
    const char* what;
    std::function<void()> act;
    bool logoVisible;
  };
  const Step steps[] = {
      {"preview on", [&] { Click("vd_btn_preview"); }, false},
      {"preview off", [&] { Click("vd_btn_preview"); }, true},
      {"on again", [&] { Click("vd_btn_preview"); }, false},
      {"rectangle moved away", [&] { Drag(At(230, 60, frame), At(130, 160, frame)); }, true},
      {"the move undone", [&] { Click("vd_btn_cancel"); }, false},
      {"another file, without rectangles", [&] { SelectCard(1); }, true},
      {"back to the first", [&] { SelectCard(0); }, false},
      {"the rectangle undone", [&] { Click("vd_btn_cancel"); }, true},
  };
  // The rectangle's own tint would cover the result: while previewing it shows its frame only.
  const auto tinted = [&] {
    player::SMoveWindow* w = MoveWindowStore::Instance().At(0, 0);
    if (!w) return false;
    const QPoint centre = w->mapFrom(manager->PlayerArea(), At(kLogo.center().x(), kLogo.center().y(), frame));
    QImage img = w->grab(QRect(centre, QSize(1, 1))).toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb p = img.pixel(0, 0);  // drawn alone, over the window's background
    return qBlue(p) - qRed(p) > 30;
  };
  EXPECT_TRUE(tinted());
  for (const Step& s : steps) {
    s.act();
    if (s.what == std::string("preview on")) EXPECT_FALSE(tinted());
    if (s.what == std::string("preview off")) EXPECT_TRUE(tinted());
    EXPECT_TRUE(logoShown(s.logoVisible)) << s.what << ": " << level(logoInside);
    // The dark box was never marked: it stays whatever the preview does.
    EXPECT_LT(level(kKeep.adjusted(4, 4, -4, -4)), 40) << s.what;
  }
  EXPECT_TRUE(preview->isChecked());
}

// "自动识别水印" frames the logo the video shows from 1 s to about 2.2 s: one rectangle over it,
// carrying those times, undone like a drawn one; a second search frames nothing twice; a video
// without a logo gets the tip and no rectangle.
TEST_F(VideoRemovePageTest, FoundLogoIsFramedWithItsTimesAndUndoneLikeADrawnOne) {
  const std::string marked = dir.file("台标 part.mp4"), plain = dir.file("plain.mp4");
  const std::string moving =
      "gradients=s=320x240:r=25:d=3:speed=0.15:c0=0x204060:c1=0xd0a070:c2=0x30a030:c3=0x902020:nb_colors=4:seed=7";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", moving, "-f", "lavfi", "-i",
                      "color=c=white:s=100x40,format=rgba,geq=r=255:g=255:b=255:a='if(lt(X,3)+gt(X,96)+lt(Y,3)+"
                      "gt(Y,36)+between(mod(X,16),6,9)*between(Y,10,29),115,0)'",
                      "-filter_complex", "[0][1]overlay=200:180:shortest=1:enable='between(t,1,2.2)'", "-c:v",
                      "libx264", "-crf", "12", "-pix_fmt", "yuv420p", marked}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", moving, "-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p", plain}));
  Enter({marked, plain});
  auto* undo = Find<QPushButton>("vd_btn_cancel");

  Click("vd_btn_detect");  // the progress dialog runs and closes by itself
  std::vector<video::DelogoRect> found = page->RegionsOf(0);
  ASSERT_EQ(found.size(), 1u) << presenter.AllLines().join("|").toStdString();
  const QRect box(found[0].x, found[0].y, found[0].w, found[0].h), logo(200, 180, 100, 40);
  const QRect shared = box & logo;
  EXPECT_GE(1.0 * shared.width() * shared.height() / (box.width() * box.height() + 4000 - shared.width() * shared.height()),
            0.7)
      << found[0].x << "," << found[0].y << "," << found[0].w << "," << found[0].h;
  EXPECT_NEAR(found[0].fromUs / 1e6, 1.0, 0.05);
  EXPECT_NEAR(found[0].toUs / 1e6, 2.24, 0.05);
  EXPECT_TRUE(undo->isEnabled());

  Click("vd_btn_detect");
  EXPECT_EQ(page->RegionsOf(0).size(), 1u);
  Click("vd_btn_cancel");
  EXPECT_TRUE(page->RegionsOf(0).empty());
  EXPECT_FALSE(undo->isEnabled());

  SelectCard(1);
  presenter.shown.clear();
  Click("vd_btn_detect");
  EXPECT_TRUE(page->RegionsOf(1).empty());
  EXPECT_TRUE(presenter.AllLines().join("|").contains(QString(pages::kTipNoVideoMarkFound)))
      << presenter.AllLines().join("|").toStdString();
}
