// The video area of the video pages in the main window: the player's picture, the play bar, the
// times and the buttons, driven with real mouse and key events. What the player shows is read
// back from the picture itself: the fixture's brightness says which frame it is.
#include <gtest/gtest.h>

#include <dirent.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages/busy_cue.h"
#include "pages/function_pages.h"
#include "pages/s_page_video_mangage.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/s_play_bar.h"
#include "player/ui/video_view.h"
#include "services/file_list.h"
#include "services/folders.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;
using pages::SPageVideoMangage;

namespace {

const int kDummyAudio = setenv("SDL_AUDIODRIVER", "dummy", 0);

constexpr double kFps = 25.0;

struct Media {
  std::string ramp;       // 6 s 160x120 at 25 fps, luma 16 + 1.4 x frame number, with a sine
  std::string red;        // 4 s of red 160x120 with a sine
  std::string truncated;  // the first half of an MP4 whose index is at the end
  std::string cutOff;     // the first half of an 8 s MP4 (with sound) whose index is at the front
};


bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, 120).exitCode == 0;
}

const Media& Fixtures() {
  static testsupport::ScratchDir dir("video-area-media");
  static const Media media = [] {
    Media m;
    m.ramp = dir.file("渐变 ramp.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=6,format=yuv420p,geq=lum='16+N*1.4':cb=128:cr=128",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-qp", "0", "-g", "25", "-c:a",
            "aac", "-shortest", m.ramp});
    m.red = dir.file("red.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=25:d=4", "-f", "lavfi", "-i",
            "sine=frequency=660:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
            m.red});
    const std::string whole = dir.file("whole.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", whole});
    m.truncated = dir.file("damaged.mp4");
    fs::copy_file(whole, m.truncated, fs::copy_options::overwrite_existing);
    fs::resize_file(m.truncated, fs::file_size(whole) / 2);
    const std::string streamable = dir.file("streamable.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-f", "lavfi", "-i", "sine=frequency=440:duration=8",
            "-c:v", "libx264", "-qp", "0", "-c:a", "aac", "-movflags", "+faststart", streamable});
    m.cutOff = dir.file("cut off.mp4");
    fs::copy_file(streamable, m.cutOff, fs::copy_options::overwrite_existing);
    fs::resize_file(m.cutOff, fs::file_size(streamable) / 2);
    return m;
  }();
  return media;
}

// path becomes the first half of the fixture whose index is at the end.
void Damage(const std::string& path) {
  fs::copy_file(Fixtures().truncated, path, fs::copy_options::overwrite_existing);
}

// The middle pixel of a shown picture.
QRgb MiddleOf(const player::VideoImage& image) {
  const uint8_t* p = image.pixels.data() + static_cast<size_t>(image.height / 2) * image.stride + (image.width / 2) * 4;
  return qRgb(p[2], p[1], p[0]);
}

// Frame number of a picture of Media::ramp (limited-range luma shown in full range).
double RampFrame(const player::VideoImage& image) {
  const QRgb c = MiddleOf(image);
  return (qRed(c) + qGreen(c) + qBlue(c)) / 3.0 * 219.0 / 255.0 / 1.4;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class VideoAreaTest : public ::testing::Test {
 protected:
  VideoAreaTest() {
    window.resize(1214, 814);
    window.show();
    window.ChooseFunction(shell::kIdVideoRemoveTile);
    manager = window.VideoManager();
    player = manager->Player();
    view = player->View();
  }
  // Imports the files and enters the page: the first one plays.
  void Enter(const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p);
    ASSERT_TRUE(uitest::ImportDropped(window, list));
    ASSERT_TRUE(manager->Attached());
    ASSERT_TRUE(WaitPlaying());
  }
  bool WaitPlaying() {
    return QTest::qWaitFor([&] { return player->IsOpen() && !player->SeekPending() && view->Latest(); }, 5000);
  }
  template <class T>
  T* Find(const char* name) {
    T* w = window.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* name) { return Find<QLabel>(name)->text(); }
  // Waits for the seek under way and then for a fresh picture.
  double FrameAfterSeek() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player->SeekPending(); }, 4000));
    QTest::qWait(150);
    auto image = view->Latest();
    return image ? RampFrame(*image) : -1;
  }
  void Pause() {
    if (!player->IsPaused()) QTest::mouseClick(Find<QPushButton>("video_btn_play"), Qt::LeftButton);
    ASSERT_TRUE(player->IsPaused());
  }
  QPoint BarPoint(int value) {
    player::SPlayBar* bar = manager->Bar();
    const QRect rail = bar->RailRect();
    return QPoint(rail.left() + rail.width() * value / bar->Range(), rail.center().y());
  }

  uitest::AppGuard appGuard;
  uitest::ScriptedPresenter presenter;
  shell::FileList files;
  shell::CMainDlg window{files};
  SPageVideoMangage* manager = nullptr;
  player::SDlgPlayer* player = nullptr;
  player::VideoView* view = nullptr;
};

// A player destroyed while its file starts (its threads still reporting the start and the close)
// goes away cleanly: what they report is never read through a session already being let go.
TEST(VideoPlayerLifetime, APlayerDestroyedWhileItsFileStartsEndsCleanly) {
  uitest::AppGuard appGuard;
  for (int round = 0; round < 20; ++round) {
    auto player = std::make_unique<player::SDlgPlayer>();
    ASSERT_TRUE(player->Open(Fixtures().ramp));
    QTest::qWait(round % 5);
    player.reset();
  }
}

TEST(VideoTimeText, FieldsOfTwoDigits) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {3723LL * 1000000, "01:02:03"}, {0, "00:00:00"},         {59999999, "00:00:59"},
      {36000LL * 1000000, "10:00:00"}, {INT64_MIN, "00:00:00"}, {360000LL * 1000000, "100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(SPageVideoMangage::TimeText(c.us), QString::fromLatin1(c.text)) << c.us;
}

TEST_F(VideoAreaTest, BarTimesAndPlayButtonFollowPlayback) {
  EXPECT_EQ(Text("nowtime"), QStringLiteral("00:00:00:00"));
  Enter({Fixtures().ramp});
  auto* play = Find<QPushButton>("video_btn_play");
  EXPECT_TRUE(play->isChecked());
  EXPECT_EQ(play->property("skin").toString(), QStringLiteral("btn_video_stop"));
  EXPECT_EQ(Text("duration"), QStringLiteral("00:00:06"));
  // The picture's own frame number against the bar and the time text, a timer tick later.
  for (int k = 0; k < 6; ++k) {
    QTest::qWait(200);
    auto image = view->Latest();
    ASSERT_TRUE(image);
    const double shownS = RampFrame(*image) / kFps;
    QTest::qWait(SPageVideoMangage::kTimerIntervalMs + 10);
    const double barS = manager->Bar()->Value() * 6.0 / 100.0;
    EXPECT_NEAR(barS, shownS, 0.25) << "tick " << k;
    const int textS = Text("nowtime").mid(6).toInt();
    EXPECT_NEAR(textS, shownS, 1.0) << Text("nowtime").toStdString();
  }
  // The picture lands in the view, letterboxed: black bars, grey picture in the middle.
  QImage grab = view->grab().toImage();
  EXPECT_EQ(grab.pixelColor(2, grab.height() / 2), QColor(Qt::black));
  EXPECT_GT(qGray(grab.pixel(grab.width() / 2, grab.height() / 2)), 40);

  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(player->IsPaused());
  EXPECT_EQ(play->property("skin").toString(), QStringLiteral("btn_video_play"));
  const QString paused = Text("nowtime");
  const double frame = RampFrame(*view->Latest());
  QTest::qWait(400);
  EXPECT_EQ(Text("nowtime"), paused);
  EXPECT_EQ(RampFrame(*view->Latest()), frame);
}

TEST_F(VideoAreaTest, DraggingTheBarSeeksOnceAtTheReleaseAndAClickJumps) {
  Enter({Fixtures().ramp});
  Pause();
  QSignalSpy seeks(player, &player::SDlgPlayer::SeekRequested);
  player::SPlayBar* bar = manager->Bar();
  const int from = bar->Value();
  QTest::mousePress(bar, Qt::LeftButton, {}, BarPoint(from));
  ASSERT_TRUE(bar->IsDragging());
  for (int k = 1; k <= 8; ++k) {
    QTest::mouseMove(bar, BarPoint(from + (75 - from) * k / 8));
    QTest::qWait(20);
  }
  EXPECT_EQ(seeks.count(), 0);
  EXPECT_EQ(Text("nowtime"), SPageVideoMangage::TimeText(bar->Value() * player->Duration() / 100));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, BarPoint(75));
  EXPECT_EQ(seeks.count(), 1);
  const double target = bar->Value() / 100.0 * player->Duration() / 1e6 * kFps;
  EXPECT_NEAR(FrameAfterSeek(), target, 2.0);
  QTest::qWait(200);
  EXPECT_EQ(seeks.count(), 1);
  EXPECT_NEAR(bar->Value(), 75, 1);  // the bar stays where it was released

  QTest::mouseClick(bar, Qt::LeftButton, {}, BarPoint(25));
  EXPECT_EQ(seeks.count(), 2);
  EXPECT_NEAR(FrameAfterSeek(), bar->Value() / 100.0 * player->Duration() / 1e6 * kFps, 2.0);
  EXPECT_TRUE(player->IsPaused());
}

TEST_F(VideoAreaTest, TenSecondButtonsStayInsideTheFile) {
  Enter({Fixtures().ramp});
  Pause();
  const struct {
    int64_t fromUs;
    const char* button;
    double frame;  // expected picture: the first or the last
  } cases[] = {
      {1000000, "video_btn_forward", 0},
      {5000000, "video_btn_backforward", 149},
      {5000000, "video_btn_forward", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_EQ(player->SeekTo(c.fromUs), 0);
    ASSERT_NEAR(FrameAfterSeek(), c.fromUs / 1e6 * kFps, 2.0);
    QTest::mouseClick(Find<QPushButton>(c.button), Qt::LeftButton);
    EXPECT_NEAR(FrameAfterSeek(), c.frame, 1.5);
    const int64_t position = player->Position();
    EXPECT_GE(position, 0);
    EXPECT_LE(position, player->Duration());
    EXPECT_NEAR(position / 1e6, c.frame / kFps, 0.1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("nowtime") == SPageVideoMangage::TimeText(position); }, 1000));
    EXPECT_TRUE(player->IsPaused());
  }
}

TEST_F(VideoAreaTest, TheEndPausesOnTheLastPictureAndPlayStartsFromZero) {
  Enter({Fixtures().ramp});
  ASSERT_EQ(player->SeekTo(5000000), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->IsPaused(); }, 4000));
  auto* play = Find<QPushButton>("video_btn_play");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !play->isChecked(); }, 200));
  EXPECT_EQ(play->property("skin").toString(), QStringLiteral("btn_video_play"));
  EXPECT_EQ(Text("nowtime"), QStringLiteral("00:00:06"));
  EXPECT_EQ(Text("duration"), QStringLiteral("00:00:06"));
  EXPECT_EQ(manager->Bar()->Value(), 100);
  const double last = RampFrame(*view->Latest());
  EXPECT_NEAR(last, 149, 1.5);
  // It stays there: no reopening, no loop.
  QTest::qWait(600);
  EXPECT_TRUE(player->IsPaused());
  EXPECT_EQ(RampFrame(*view->Latest()), last);
  EXPECT_EQ(Text("nowtime"), QStringLiteral("00:00:06"));

  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_FALSE(player->IsPaused());
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->Latest() && RampFrame(*view->Latest()) < 10; }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text("nowtime") == QLatin1String("00:00:00"); }, 1000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text("nowtime") == QLatin1String("00:00:01"); }, 2500));
  EXPECT_TRUE(play->isChecked());
}

TEST_F(VideoAreaTest, SwitchingFilesFiftyTimesLeavesOnePlayerAndLeavingStopsIt) {
  Enter({Fixtures().ramp, Fixtures().red});
  manager->ClosePlayer();
  QTest::qWait(50);
  const int idle = ThreadCount();
  window.Strip()->SelectRow(0);
  ASSERT_TRUE(WaitPlaying());
  const int playing = ThreadCount();
  EXPECT_GT(playing, idle);

  QSignalSpy ready(player, &player::SDlgPlayer::FileReady);
  for (int i = 0; i < 50; ++i) {
    window.Strip()->SelectRow(i % 2);  // ends on the red file
    if (i % 5 == 0) QTest::qWait(1);
  }
  EXPECT_EQ(manager->CurrentPath(), QString::fromStdString(Fixtures().red));
  // Every picture from now on is red, and the one file-ready notice is the red file's.
  ready.clear();
  for (int k = 0; k < 40; ++k) {
    QTest::qWait(20);
    if (auto image = view->Latest()) {
      const QRgb c = MiddleOf(*image);
      ASSERT_TRUE(qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) << "a picture of an earlier file, k=" << k;
    }
  }
  ASSERT_TRUE(view->Latest());
  EXPECT_LE(ready.count(), 1);
  EXPECT_EQ(Text("duration"), QStringLiteral("00:00:04"));
  EXPECT_LE(ThreadCount(), playing);

  // Leaving the page: the question is answered, the player stops and its area hides.
  presenter.tipAnswers = {shell::kTipOk};
  QTest::mouseClick(Find<QPushButton>("btn_back_1115"), Qt::LeftButton);
  EXPECT_EQ(window.Screen(), 0);
  EXPECT_FALSE(player->IsOpen());
  EXPECT_FALSE(view->isVisible());
  int w = -1, h = -1;
  view->AreaSize(&w, &h);
  EXPECT_EQ(w * h, 0);
  QTest::qWait(100);
  EXPECT_LE(ThreadCount(), idle);  // no decoder, no audio device thread
}

TEST_F(VideoAreaTest, DamagedFilesShowTheirMessageAndTheProgramGoesOn) {
  // Work folders of running exports: they must outlive any player failure.
  const fs::path temp = shell::TempWorkFolder().toStdString(), pictures = shell::WatermarkPictureFolder().toStdString();
  fs::create_directories(temp);
  fs::create_directories(pictures);
  std::ofstream(temp / "staged.mp4") << "x";
  std::ofstream(pictures / "overlay.png") << "x";

  // A file damaged after it was listed: selecting it, the probe refuses it and the first video
  // plays on.
  testsupport::ScratchDir dir("video-damaged");
  const std::string later = dir.file("损坏 later.mp4");
  fs::copy_file(Fixtures().red, later);
  Enter({Fixtures().ramp, later});
  Damage(later);
  presenter.shown.clear();
  window.Strip()->SelectRow(1);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].title, QStringLiteral("视频错误"));
  EXPECT_EQ(presenter.shown[0].lines, QStringList{QStringLiteral("视频出错，不能播放")});
  EXPECT_EQ(presenter.shown[0].ok, QStringLiteral("确认"));
  EXPECT_EQ(manager->CurrentPath(), QString::fromStdString(Fixtures().ramp));
  const double before = RampFrame(*view->Latest());
  EXPECT_TRUE(QTest::qWaitFor([&] { return RampFrame(*view->Latest()) > before + 5; }, 2000));

  // The same file reaching the player fails while it plays: only the player closes.
  presenter.shown.clear();
  ASSERT_TRUE(player->Open(Fixtures().truncated));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 4000));
  EXPECT_EQ(presenter.shown[0].title, QStringLiteral("播放器出错"));
  ASSERT_EQ(presenter.shown[0].lines.size(), 1);
  EXPECT_FALSE(presenter.shown[0].lines[0].isEmpty());
  EXPECT_FALSE(player->IsOpen());
  // A path that cannot be opened at all.
  presenter.shown.clear();
  EXPECT_FALSE(player->Open("/nonexistent/视频.mp4"));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].title, QStringLiteral("播放器出错"));
  EXPECT_EQ(presenter.shown[0].lines, QStringList{QStringLiteral("初始化播放器失败")});

  QTest::qWait(100);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.Screen(), 2);
  EXPECT_TRUE(fs::exists(temp / "staged.mp4"));
  EXPECT_TRUE(fs::exists(pictures / "overlay.png"));
  // And the next good file plays.
  window.Strip()->SelectRow(0);
  EXPECT_TRUE(WaitPlaying());
}

TEST_F(VideoAreaTest, KeysOnThePictureReachThePageAndLayersLieOverIt) {
  Enter({Fixtures().ramp});
  struct KeyLog : QObject {
    std::vector<int> keys;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(e)->key());
      return false;
    }
  } log;
  QWidget* pageRoot = window.CurrentPage()->Root();
  pageRoot->installEventFilter(&log);
  QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
  QTest::keyClick(view, Qt::Key_Space);
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(log.keys, (std::vector<int>{Qt::Key_Space, Qt::Key_Delete}));

  // A layer added to the player area lies over the picture and takes the mouse there.
  QWidget* area = manager->PlayerArea();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(view->parentWidget(), area);
  EXPECT_EQ(view->geometry(), area->rect());
  auto* layer = new QWidget(area);
  layer->setGeometry(10, 10, 60, 40);
  layer->show();
  EXPECT_EQ(area->childAt(QPoint(20, 20)), layer);
  EXPECT_EQ(area->childAt(QPoint(area->width() - 5, area->height() - 5)), view);
  delete layer;
}

}  // namespace

TEST_F(VideoAreaTest, ACutOffFileStopsAtItsLastPictureAndSaysSo) {
  // Its index promises 8 s; the data stops about half-way.
  Enter({Fixtures().cutOff});
  EXPECT_EQ(Text("duration"), QStringLiteral("00:00:08"));
  auto* notice = window.findChild<QLabel*>("player_notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 10000));
  EXPECT_EQ(notice->text(), QStringLiteral("视频文件不完整，只能播放到这里"));
  EXPECT_TRUE(player->IsPaused());
  // The clock stands at the last picture, and the bar is full there.
  QTest::qWait(SPageVideoMangage::kTimerIntervalMs * 3);
  const QString stopped = Text("nowtime");
  EXPECT_TRUE(stopped == QLatin1String("00:00:03") || stopped == QLatin1String("00:00:04")) << stopped.toStdString();
  EXPECT_EQ(Text("duration"), stopped);
  EXPECT_EQ(manager->Bar()->Value(), 100);
  QTest::qWait(600);
  EXPECT_EQ(Text("nowtime"), stopped);
  // Play starts it again from the beginning, as at the end of any file.
  QTest::mouseClick(Find<QPushButton>("video_btn_play"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text("nowtime") == QLatin1String("00:00:01"); }, 3000));
}

TEST_F(VideoAreaTest, WithoutASoundDeviceTheVideoPlaysSilentlyAndTheUserIsToldOnce) {
  // A driver SDL does not have: no sound device opens, as on a machine without one.
  setenv("SDL_AUDIODRIVER", "kelvora-no-such-driver", 1);
  Enter({Fixtures().ramp, Fixtures().red});
  auto* notice = window.findChild<QLabel*>("player_notice");
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 3000));
  EXPECT_EQ(notice->text(), QStringLiteral("没有可用的声音设备，视频将无声播放"));
  const double before = RampFrame(*view->Latest());
  EXPECT_TRUE(QTest::qWaitFor([&] { return RampFrame(*view->Latest()) > before + 10; }, 2000));
  // The next file plays without sound too, and is not announced again.
  window.Strip()->SelectRow(1);
  ASSERT_TRUE(WaitPlaying());
  QTest::qWait(500);
  EXPECT_FALSE(notice->isVisible());
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// A seek decodes from the key frame before its target: the cue shows over the picture while it
// waits (its delay set to nothing here) and goes with the picture of the target, which is exact
// although the pictures before it were skipped rather than decoded.
TEST_F(VideoAreaTest, ASeekShowsTheBusyCueUntilThePictureOfItsTarget) {
  Enter({Fixtures().ramp});
  Pause();
  pages::BusyCue::SetDelayMsForTests(0);
  struct Restore {
    ~Restore() { pages::BusyCue::SetDelayMsForTests(pages::BusyCue::kBusyCueDelayMs); }
  } restore;
  auto* cue = Find<QLabel>("busy_cue");
  ASSERT_NE(cue, nullptr);
  for (const int value : {60, 17, 93}) {
    SCOPED_TRACE(value);
    const QPoint at = BarPoint(value);
    QTest::mouseClick(manager->Bar(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(cue->isVisible());
    const double frame = FrameAfterSeek();
    EXPECT_FALSE(cue->isVisible());
    EXPECT_NEAR(frame, player->Position() / 1e6 * kFps, 1.5);
  }
}
