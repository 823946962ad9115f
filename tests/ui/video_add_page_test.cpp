// The video add page in the main window: watermarks designed over the playing video with real
// mouse and key events, the time range and the export. Outputs are checked independently: decoded
// pixels and ffprobe's duration.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages/s_more_photo.h"
#include "pages/s_page_video_add.h"
#include "pages/s_video_time_range.h"
#include "player/ui/s_move_window.h"
#include "video_page_fixture.h"

namespace fs = std::filesystem;
using uitest::DurationSec;
using uitest::Ffmpeg;
using uitest::Outputs;

namespace {

// One even grey at 10 frames a second, coded losslessly (-qp 0), so that a pixel differing from
// the grey in an export was changed by the export and not by the fixture. The size is ffmpeg's
// "WxH" text.
bool MakeFlatVideo(const std::string& path, const std::string& size, double seconds) {
  return Ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=" + size + ":r=10:d=" + std::to_string(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", path});
}

// Frames of a video as decoded for display (rotation applied), each w x h x channels bytes.
std::vector<std::vector<uint8_t>> Frames(const std::string& path, int w, int h, const char* format, int channels,
                                         int limit = 0) {
  // ffmpeg writes the raw frames to its standard output ("-"), one after another without headers,
  // so they can be cut apart by size alone. A limit of 0 decodes the whole file.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", path};
  if (limit > 0) argv.insert(argv.end(), {"-frames:v", std::to_string(limit)});
  argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", format, "-"});
  const auto r = testsupport::Run(argv);
  std::vector<std::vector<uint8_t>> frames;
  // The cast comes first so that the whole product is computed as size_t. The three factors must
  // not be 0, because the next line divides by the result.
  const size_t size = static_cast<size_t>(w) * h * channels;
  // A failed run, or output that is not a whole number of frames, gives an empty list, so callers
  // check the number of frames before they index it.
  if (r.exitCode != 0 || r.out.size() % size != 0) return frames;
  for (size_t at = 0; at + size <= r.out.size(); at += size)
    frames.emplace_back(r.out.begin() + static_cast<long>(at), r.out.begin() + static_cast<long>(at + size));
  return frames;
}

// Adds to the shared page fixture what only the add page has: its watermark layer, its text field
// and its time edits. Layer() looks the layer up by object name at each call instead of keeping a
// pointer, and gives null, with a test failure recorded, when there is none.
class VideoAddPageTest : public uitest::VideoPageTest<pages::SPageVideoAdd> {
 protected:
  VideoAddPageTest() : VideoPageTest("video-add", shell::kIdVideoAddTile) {}
  pages::SMorePhoto* Layer() { return Find<pages::SMorePhoto>("morephoto"); }
  void TypeText(const QString& text) { QTest::keyClicks(Find<QPlainTextEdit>("edit_video_add_string_content"), text); }
  // The six time edits of the text tab, then those of the picture tab.
  QStringList Times() {
    // The result has twelve entries: 0 to 2 are the start's hour, minute and second, 3 to 5 the
    // end's, and 6 to 11 the same for the picture tab, whose edits have a "2" after the name.
    // Entry 5 is therefore the end second and entry 11 its twin.
    QStringList t;
    for (const char* suffix : {"", "2"})
      for (const char* n : {"video_add_start_hour", "video_add_start_minutes", "adstart_second", "video_add_end_hour",
                            "video_add_end_minutes", "adend_second"})
        t << Find<QLineEdit>((std::string(n) + suffix).c_str())->text();
    return t;
  }
  // Drags watermark i's box by offset (layer pixels) with the mouse.
  void DragBox(int i, QPoint offset) {
    // The box must exist, as it is not checked here. Its rectangle is in layer coordinates, while
    // mouse events need those of the widget that receives them, hence the search for the child
    // under the centre and the mapping.
    const player::MWRect r = Layer()->BoxOf(i)->WindowRect();
    const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    QWidget* top = Layer()->childAt(centre);
    ASSERT_NE(top, nullptr);
    const QPoint from = top->mapFrom(Layer(), centre);
    // The way is covered in four steps, so the box sees moves with the button down as in a real
    // drag. An offset of 100 gives moves to 25, 50, 75 and 100, then the release at 100.
    QTest::mousePress(top, Qt::LeftButton, {}, from);
    for (int k = 1; k <= 4; ++k) QTest::mouseMove(top, from + offset * k / 4);
    QTest::mouseRelease(top, Qt::LeftButton, {}, from + offset);
  }
};

}  // namespace

// The box's position as the page reports it, in video pixels, is compared with where dark pixels
// really lie in the decoded export, so an error in scaling between layer and video shows up as
// misplaced ink.
TEST_F(VideoAddPageTest, TextDraggedOverThePlayingVideoLiesThereInEveryExportedFrame) {
  // Larger than the player area: the export scales the design up to the video's pixels.
  constexpr int kW = 960, kH = 540;
  const std::string v = dir.file("平 flat.mp4");
  ASSERT_TRUE(MakeFlatVideo(v, "960x540", 2));
  Enter({v});
  ASSERT_NE(Layer(), nullptr);
  EXPECT_EQ(Layer()->parentWidget(), manager->PlayerArea());
  EXPECT_LT(Layer()->width(), kW);

  TypeText("KELVORA");
  ASSERT_EQ(Layer()->Count(), 1);
  ASSERT_NE(Layer()->BoxOf(0), nullptr);
  const player::MWBox start = Layer()->BoxOf(0)->Box();
  // If the layer spans the whole picture, a quarter of it is 240 by 135 video pixels. The checks
  // below ask for more than 120 and 67 only, and for a box still inside the frame, since text cut
  // off at the edge would spoil the comparison.
  DragBox(0, QPoint(Layer()->width() / 4, Layer()->height() / 4));
  const player::MWBox b = Layer()->BoxOf(0)->Box();
  ASSERT_GT(b.x, start.x + kW / 8);
  ASSERT_GT(b.y, start.y + kH / 8);
  ASSERT_LE(b.x + b.w, kW);
  ASSERT_LE(b.y + b.h, kH);
  Export();

  const auto outputs = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 1u);
  const auto out = Frames(outputs[0].string(), kW, kH, "gray", 1);
  // Two seconds at 10 frames a second are 20 frames; one fewer is accepted.
  ASSERT_GE(out.size(), 19u);
  // Dark text on grey: inside the box where it was placed, nowhere else (beyond coding noise).
  const QRect box(b.x, b.y, b.w, b.h);
  // The 16 pixels round the box are left out of the stray count, because coding noise spreads a
  // little way from the edges of the letters.
  const QRect grown = box.adjusted(-16, -16, 16, 16);
  for (size_t f = 0; f < out.size(); ++f) {
    // Starts as a null rectangle, so the first dark pixel sets it and later ones extend it. Dark
    // pixels are collected over the whole frame, not only near the box: a single one elsewhere
    // stretches ink past the box and fails the check.
    QRect ink;
    int strayed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int luma = out[f][static_cast<size_t>(y) * kW + x];
        if (luma < 60) ink |= QRect(x, y, 1, 1);
        // The grey decodes to about 128. A luma of 120 is 8 away and still passes, 119 counts as
        // strayed.
        if (!grown.contains(x, y) && std::abs(luma - 128) > 8) ++strayed;
      }
    ASSERT_FALSE(ink.isEmpty()) << "frame " << f;
    EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(ink)) << "frame " << f;
    // The text starts at its box's top-left corner, in the video's pixels.
    EXPECT_LE((ink.topLeft() - box.topLeft()).manhattanLength(), 12) << "frame " << f;
    EXPECT_EQ(strayed, 0) << "frame " << f;
  }
}

// Three files get three different ranges: a a cut one, b none of its own, c one that ends before
// it starts. The length of 10.9 s is chosen so that the time edits, which hold whole seconds,
// cannot express the real end.
TEST_F(VideoAddPageTest, EachFileKeepsItsRangeAndAnEmptyOneIsRefused) {
  const std::string a = dir.file("a.mp4"), b = dir.file("b.mp4"), c = dir.file("c.mp4");
  for (const auto& p : {a, b, c}) ASSERT_TRUE(MakeFlatVideo(p, "160x120", 10.9));
  Enter({a, b, c});
  TypeText("W");
  presenter.tipAnswers = {shell::kTipOk};
  Click("va_to_all_twm");
  EXPECT_EQ(presenter.shown.back().lines, QStringList{pages::kTipApplyToAll});
  // The end starts at the whole-second duration, in both tabs.
  EXPECT_EQ(Times(), (QStringList{"00", "00", "00", "00", "00", "10", "00", "00", "00", "00", "00", "10"}));

  // a: 00:00:02 from the playhead to 00:00:05 typed.
  PauseAt(2300000);
  // The playhead stands within second 2 (2.3 s was asked for), and the edits take the whole
  // second, "02".
  Click("va_btn_start_now");
  Type("adend_second", "5");
  // Clicking elsewhere ends the editing: only then does the typed "5" become "05" and reach the
  // other tab's edits.
  Click("page_title");
  EXPECT_EQ(Times(), (QStringList{"00", "00", "02", "00", "00", "05", "00", "00", "02", "00", "00", "05"}));
  // c: the start after the end, left through the strip without another mouse-down here.
  SelectCard(2);
  Type("adstart_second", "08");
  Click("page_title");
  Type("adend_second", "05");
  // The "05" is still being edited when the card changes, and it has to be stored for c. If it
  // were lost, c would keep 8 to 10 s, a valid range, and no refusal would follow.
  SelectCard(0);
  // b is untouched.

  presenter.shown.clear();
  presenter.tipAnswers = {shell::kTipOk};
  Click("btn_begin_export");
  ASSERT_FALSE(presenter.shown.empty());
  // The refusal comes first and names c alone; after it is answered, the export goes on with a and
  // b up to the finish notice awaited below.
  EXPECT_EQ(presenter.shown.front().lines,
            (QStringList{QStringLiteral("<%1>").arg(QString::fromStdString(c)), pages::kTipEmptyRange}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.shown.back().kind == uitest::Shown::OpenFile; }, 60000))
      << presenter.AllLines().join("|").toStdString();

  const auto outputs = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].filename().string().substr(0, 1), "a");
  EXPECT_EQ(outputs[1].filename().string().substr(0, 1), "b");
  // From 2 to 5 is 3 s. The tolerance of 0.15 s covers one frame of 0.1 s.
  EXPECT_NEAR(DurationSec(outputs[0].string()), 3.0, 0.15);
  // The end edit showed 10, yet an untouched range must export the full 10.9 s rather than stop at
  // the whole second.
  EXPECT_NEAR(DurationSec(outputs[1].string()), 10.9, 0.15);
}

// Follows a number both ways: from the edit through its clamping to the slider and the watermark,
// then from the slider back to the edit.
TEST_F(VideoAddPageTest, NumberEditsClampAndSlidersWriteBareNumbers) {
  const std::string v = dir.file("n.mp4");
  ASSERT_TRUE(MakeFlatVideo(v, "160x120", 1));
  Enter({v});
  TypeText("N");
  struct Case {
    const char* edit;
    const char* slider;
    const char* typed;
    const char* text;
    int value;
  };
  // Too large a number falls to the maximum (400 to 360, 150 to 100), while a leading zero ("07")
  // or a character that is no digit ("4x") makes the whole entry 0. The rotation cases end on 0,
  // which the check of the item after the loop relies on.
  const Case cases[] = {
      {"edit_video_add_string_rotate", "slider_video_add_string_rotate", "400", "360", 360},
      {"edit_video_add_string_rotate", "slider_video_add_string_rotate", "07", "0", 0},
      {"edit_video_add_string_transparency", "slider_video_add_string_transparency", "150", "100", 100},
      {"edit_video_add_string_transparency", "slider_video_add_string_transparency", "4x", "0", 0},
  };
  for (const Case& c : cases) {
    Type(c.edit, c.typed);
    QTest::keyClick(Find<QLineEdit>(c.edit), Qt::Key_Return);  // the rules apply when the editing ends
    EXPECT_EQ(Find<QLineEdit>(c.edit)->text(), QString::fromLatin1(c.text)) << c.edit << " " << c.typed;
    EXPECT_EQ(Find<QSlider>(c.slider)->value(), c.value) << c.edit << " " << c.typed;
  }
  EXPECT_EQ(Layer()->Batch().Items(0)[0].rotation, 0);
  // The picture size (whose slider starts at 10) has the same clamps.
  using K = pages::SPageWatermarkAdd::NumberKind;
  // Here the lower bound is 10 instead of 0, so "5" rises to 10. The rule is called directly,
  // without a picture on the page.
  EXPECT_EQ(pages::SPageWatermarkAdd::NormaliseNumber("5", K::PictureSize, true), std::make_pair(QString("10"), 10));
  EXPECT_EQ(pages::SPageWatermarkAdd::NormaliseNumber("150", K::PictureSize, true),
            std::make_pair(QString("100"), 100));

  auto* slider = Find<QSlider>("slider_video_add_string_rotate");
  slider->setFocus();
  // Set to 44 by code, then moved one step by a real key press, so 45 must appear in the edit,
  // without a unit, and in the watermark.
  slider->setValue(44);
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(Find<QLineEdit>("edit_video_add_string_rotate")->text(), "45");
  EXPECT_EQ(Layer()->Batch().Items(0)[0].rotation, 45);
}

TEST_F(VideoAddPageTest, APictureInTheBottomRightCellOfARotatedVideoLiesBottomRightUpright) {
  const std::string flat = dir.file("flat.mp4"), phone = dir.file("phone.mp4");
  ASSERT_TRUE(MakeFlatVideo(flat, "320x240", 1));
  // The streams are copied, so the coded frames stay 320x240 and only the rotation tag says that
  // they are to be shown as 240x320.
  ASSERT_TRUE(Ffmpeg({"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", phone}));
  QImage red(64, 64, QImage::Format_RGB32);
  red.fill(Qt::red);
  const std::string mark = dir.file("mark.png");
  ASSERT_TRUE(red.save(QString::fromStdString(mark)));
  Enter({phone});
  presenter.pickAnswers = {{QString::fromStdString(mark)}};
  Click("btn_va_photo_add_again");
  ASSERT_EQ(Layer()->Count(), 1);
  Click("radio_video_add_photo_sudoku");
  auto* picker = Find<QWidget>("va_ninebtn_photo");
  ASSERT_TRUE(picker->isVisible());
  // The last pixel of the picker lies in its bottom-right cell, which is 8 as the nine cells count
  // from 0.
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 1, picker->height() - 1));
  EXPECT_EQ(Layer()->NineCell(), 8);
  Export();

  const auto outputs = Outputs(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 1u);
  // Upright: 240 wide, 320 high.
  const auto out = Frames(outputs[0].string(), 240, 320, "rgb24", 3, 1);
  // A 320x240 frame has just as many bytes as a 240x320 one, so this count does not prove the
  // orientation; the place of the red area below does.
  ASSERT_EQ(out.size(), 1u);
  QRect redArea;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x) {
      const uint8_t* p = &out[0][(static_cast<size_t>(y) * 240 + x) * 3];
      // Pure red is 255, 0, 0; the wide limits allow for the colour shift of video coding.
      if (p[0] > 180 && p[1] < 80 && p[2] < 80) redArea |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(redArea.isEmpty());
  // The left and top edges past the middle (120 and 160) put the whole mark in the bottom-right
  // quarter, and the right and bottom edges show that it reaches close to the corner.
  EXPECT_GT(redArea.left(), 120);
  EXPECT_GT(redArea.top(), 160);
  EXPECT_GE(redArea.right(), 200);
  EXPECT_GE(redArea.bottom(), 280);
}

TEST_F(VideoAddPageTest, LabelsBesideTheRadiosChooseThemAsTheRadiosDo) {
  using watermark::Placement;
  using watermark::WatermarkKind;
  const std::string v = dir.file("l.mp4");
  ASSERT_TRUE(MakeFlatVideo(v, "320x240", 1));
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(Qt::red);
  const std::string mark = dir.file("mark.png");
  ASSERT_TRUE(red.save(QString::fromStdString(mark)));
  Enter({v});
  const auto press = [&](const char* label) { QTest::mouseClick(Find<QWidget>(label), Qt::LeftButton); };
  // Gives the placement of the first watermark of that kind on the first file. Custom is also the
  // answer when there is none, so the count of 2 checked below matters for the Custom cases.
  const auto placementOf = [&](WatermarkKind kind) {
    for (const auto& item : Layer()->Batch().Items(0))
      if (item.kind == kind) return item.placement;
    return Placement::Custom;
  };

  // No watermark yet: the placement labels choose nothing.
  press("va_text_tiled");
  EXPECT_FALSE(Find<QRadioButton>("radio_video_add_string_tiled")->isChecked());
  TypeText("L");
  presenter.pickAnswers = {{QString::fromStdString(mark)}};
  Click("btn_va_photo_add_again");
  ASSERT_EQ(Layer()->Count(), 2);

  // Rows with a twin are about the output folder; their kind and placement only fill the fields
  // and are not checked.
  struct Case {
    const char* tab;
    const char* label;
    const char* radio;
    const char* twin;  // the other tab's radio kept in step (folders)
    WatermarkKind kind;
    Placement placement;
  };
  // The order matters: each row picks something other than the row before it in its group, so a
  // label that does nothing is noticed. The folder rows alternate between custom and origin and
  // press labels on both tabs, which tests the twins in both directions.
  const Case cases[] = {
      {"btn_text_watermark", "va_text_tiled", "radio_video_add_string_tiled", nullptr, WatermarkKind::Text,
       Placement::Tiled},
      {"btn_text_watermark", "va_text_nine", "radio_video_add_string_sudoku", nullptr, WatermarkKind::Text,
       Placement::NineGrid},
      {"btn_text_watermark", "va_text_custom", "radio_video_add_string_custom", nullptr, WatermarkKind::Text,
       Placement::Custom},
      {"btn_photo_watermark", "va_photo_nine", "radio_video_add_photo_sudoku", nullptr, WatermarkKind::Picture,
       Placement::NineGrid},
      {"btn_photo_watermark", "va_photo_tiled", "radio_video_add_photo_tiled", nullptr, WatermarkKind::Picture,
       Placement::Tiled},
      {"btn_photo_watermark", "va_photo_custom", "radio_video_add_photo_custom", nullptr, WatermarkKind::Picture,
       Placement::Custom},
      {"btn_text_watermark", "va_text_custom_text", "ad_ratio_text_custom", "ad_ratio_photo_custom",
       WatermarkKind::Text, Placement::Custom},
      {"btn_photo_watermark", "va_text_origin_photo", "ad_ratio_photo_origin", "ad_ratio_text_origin",
       WatermarkKind::Text, Placement::Custom},
      {"btn_photo_watermark", "va_text_custom_photo", "ad_ratio_photo_custom", "ad_ratio_text_custom",
       WatermarkKind::Text, Placement::Custom},
      {"btn_text_watermark", "va_text_origin_text", "ad_ratio_text_origin", "ad_ratio_photo_origin",
       WatermarkKind::Text, Placement::Custom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Click(c.tab);
    press(c.label);
    EXPECT_TRUE(Find<QRadioButton>(c.radio)->isChecked());
    if (c.twin) {
      EXPECT_TRUE(Find<QRadioButton>(c.twin)->isChecked());
      // Read from the radio's name: for "ad_ratio_photo_custom" the folder shown must end in
      // Kelvora/, for "ad_ratio_photo_origin" it must not.
      const bool custom = QString::fromLatin1(c.radio).contains("custom");
      EXPECT_EQ(Find<QLineEdit>("ad_edit_custom_dir_text")->text().endsWith("Kelvora/"), custom);
    } else {
      EXPECT_EQ(placementOf(c.kind), c.placement);
      const char* picker = c.kind == WatermarkKind::Text ? "va_ninebtn_text" : "va_ninebtn_photo";
      EXPECT_EQ(Find<QWidget>(picker)->isVisible(), c.placement == Placement::NineGrid);
    }
  }
}

TEST_F(VideoAddPageTest, AnOverlayThatCannotBeWrittenLeavesItsVideoOutSayingSo) {
  const std::string a = dir.file("a.mp4"), b = dir.file("b.mp4");
  for (const auto& p : {a, b}) ASSERT_TRUE(MakeFlatVideo(p, "160x120", 1));
  // Kept to show at the end that the failed export left the source files at their size.
  const auto sizeA = fs::file_size(a), sizeB = fs::file_size(b);
  Enter({a, b});
  TypeText("W");
  presenter.tipAnswers = {shell::kTipOk};
  Click("va_to_all_twm");
  // The overlays' folder is taken by a file: no picture can be written there.
  const fs::path pictures = fs::path(std::getenv("KELVORA_DATA_DIR")) / "tqrx";
  // Whatever stands at the path is removed and its parent made, so that a plain file can take the
  // folder's name. Creating anything beneath that name then fails. KELVORA_DATA_DIR must be set.
  fs::remove_all(pictures);
  fs::create_directories(pictures.parent_path());
  { std::ofstream(pictures) << "in the way"; }

  presenter.shown.clear();
  presenter.tipAnswers = {shell::kTipOk};
  Click("btn_begin_export");
  // Exactly one dialog: both files are named in a single notice, and no finish notice follows, as
  // nothing was exported.
  ASSERT_EQ(presenter.shown.size(), 1u) << presenter.AllLines().join("|").toStdString();
  EXPECT_EQ(presenter.shown[0].lines,
            (QStringList{QStringLiteral("<%1>").arg(QString::fromStdString(a)),
                         QStringLiteral("<%1>").arg(QString::fromStdString(b)), pages::kTipOverlayNotWritten}));
  EXPECT_FALSE(page->Runner().IsBusy());
  EXPECT_TRUE(Outputs(dir.path() / "Kelvora").empty());
  EXPECT_EQ(fs::file_size(a), sizeA);
  EXPECT_EQ(fs::file_size(b), sizeB);

  // Once the folder can be written, both export.
  fs::remove(pictures);
  // Only the blocking file was removed, so the export has to make the folder again itself. It runs
  // on the same page with the same watermarks, which shows that the failure left them usable.
  Export();
  EXPECT_EQ(Outputs(dir.path() / "Kelvora").size(), 2u);
}
