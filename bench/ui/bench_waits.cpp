// Waits a user meets, in the main window on the offscreen platform, driven as a user drives it:
//  photo-add     switching between 24-megapixel photos on the photo add page (JPEG and PNG): the
//                time until a picture of the new photo is on screen, until the sharp one is, and
//                when the busy cue showed; the longest stall of the UI thread meanwhile;
//  photo-remove  the same on the photo remove page, and the "精细修复" before/after preview;
//  video         ±10 s and clicks on the bar of a 1080p H.264 video with an 8 s key frame interval:
//                the time until the picture of the new position is on screen.
// Targets: a picture within 300 ms of the click; any wait longer than that shows the busy cue.
//
//   build/bench/bench_waits [photo-add|photo-remove|video|all] [ROUNDS=3] [WIDTH=6000] [HEIGHT=4000]
//   BENCH_PHOTO=photo.jpg build/bench/bench_waits photo-add   (a real photograph, saved as JPEG and PNG)
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "pages/s_page_video_mangage.h"
#include "pages/s_photo_paint_board.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"
#include "services/file_list.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "watermark/photo_io.h"

#include "bench_ui_support.h"

namespace {

using benchui::Ms;
using benchui::Wait;

// The limit both for the first picture and for a wait that may go without the busy cue. The checks
// allow the cue 100 ms more, so a cue that shows up to 400 ms after the click still counts as
// timely.
constexpr double kTargetMs = 300.0;

// Times of one switch in ms from the moment the row is selected. -1 means the event was not seen;
// stallMs has no such state and starts at 0.
struct Switch {
  double pictureMs = -1, sharpMs = -1, cueMs = -1, stallMs = 0;
};

// Takes its own copy to sort. With an even count the upper of the two middle values is returned:
// 10, 20, 30, 40 gives 30. An empty list gives -1, which the reports print as it is.
double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Several widgets may carry the name busy_cue, so the first visible one is taken; null means that
// no cue is on screen now.
QWidget* Cue(QWidget* window) {
  for (auto* w : window->findChildren<QWidget*>("busy_cue"))
    if (w->isVisible()) return w;
  return nullptr;
}

// Selects row `row` of the strip as a click does and polls: picture() says a picture of the new
// photo is on screen, all() that all of it is.
Switch TimeSwitch(shell::CMainDlg& window, int row, const std::function<bool()>& picture,
                  const std::function<bool()>& all) {
  Switch s;
  // The meter starts before the row is selected, so work done inside SelectRow itself is counted
  // as a stall too.
  benchui::StallMeter stall;
  stall.Start();
  QElapsedTimer clock;
  clock.start();
  window.Strip()->SelectRow(row, true);
  while (clock.elapsed() < 30000) {
    // Each time is written once, on the first pass that sees the event. The cue may vanish again
    // before the loop ends without losing its time.
    if (s.cueMs < 0 && Cue(&window)) s.cueMs = Ms(clock);
    if (s.pictureMs < 0 && picture()) s.pictureMs = Ms(clock);
    if (all()) {
      // all() can turn true on a pass where picture() did not; the sharp picture then counts as
      // the first one as well.
      if (s.pictureMs < 0) s.pictureMs = Ms(clock);
      s.sharpMs = Ms(clock);
      break;
    }
    Wait(2);
  }
  // Keeps the meter running a little past the sharp picture, so a gap right after it is still
  // noticed before the longest one is read.
  Wait(50);
  s.stallMs = static_cast<double>(stall.LongestMs());
  return s;
}

// A real photograph to use instead of the generated one (BENCH_PHOTO), read once in main.
QImage realPhoto;

// Gives two JPEG files at rows 0 and 1 and two PNG files at rows 2 and 3. The second of each pair
// is the mirror image of the first: the size is equal but the content differs, so a switch inside
// a pair really changes the picture.
QStringList MakePhotos(const QTemporaryDir& home, int w, int h) {
  const QImage photo = realPhoto.isNull() ? benchui::MakePhoto(w, h) : realPhoto;
  const QStringList paths = {home.filePath("a.jpg"), home.filePath("b.jpg"), home.filePath("c.png"),
                             home.filePath("d.png")};
  // Both photo pages share the same folder. The files are written on the first call and reused on
  // the second, with a.jpg standing for all four.
  if (!QFileInfo::exists(paths[0])) {
    photo.save(paths[0], "JPEG", 92);
    photo.mirrored(true, false).save(paths[1], "JPEG", 92);
    photo.save(paths[2], "PNG");
    photo.mirrored(true, false).save(paths[3], "PNG");
  }
  return paths;
}

// Opens the page behind the tile, imports the photos and lets the background work settle before
// anything is timed. False means that the import was refused or the list does not hold as many
// files as were given.
bool OpenWithPhotos(shell::CMainDlg& window, shell::FileList& files, int tile, const QStringList& paths) {
  window.resize(1214, 814);
  window.show();
  window.ChooseFunction(tile);
  QApplication::processEvents();
  if (!benchui::ImportAndWait(window, paths)) return false;
  QElapsedTimer clock;
  clock.start();
  // Thumbnails still being made would compete with the timed switches, so this waits until every
  // file has one, for at most two minutes.
  while (clock.elapsed() < 120000) {
    bool all = files.Count() == paths.size();
    for (int i = 0; all && i < files.Count(); ++i) all = !files.Item(i)->Thumbnail().isNull();
    if (all) break;
    Wait(20);
  }
  Wait(1500);  // the first photo's own reading
  return files.Count() == paths.size();
}

// Switches back and forth between rows first+1 and first, `rounds` times; prints and judges.
bool Switches(const char* kind, int first, int rounds, const std::function<Switch(int)>& one) {
  std::vector<double> picture, sharpMs, stall;
  int waitsWithoutCue = 0;
  for (int r = 0; r < rounds; ++r) {
    // Starting with first + 1 makes every step a real change of row. With first = 0 and 3 rounds
    // the rows are 1, 0, 1, 0, 1, 0, which gives six samples.
    for (int row : {first + 1, first}) {
      const Switch s = one(row);
      picture.push_back(s.pictureMs);
      sharpMs.push_back(s.sharpMs);
      stall.push_back(s.stallMs);
      // A slow picture is a miss only when the cue was absent or late: 450 ms with a cue at 380 ms
      // passes, with a cue at 420 ms it is counted.
      if (s.pictureMs > kTargetMs && (s.cueMs < 0 || s.cueMs > kTargetMs + 100)) ++waitsWithoutCue;
    }
  }
  const double pic = Median(picture);
  // The verdict rests on the cue alone; the medians and the longest stall are printed for
  // information.
  const bool met = waitsWithoutCue == 0;
  std::printf("   %s: picture on screen median %.0f ms (max %.0f), all of it %.0f ms, longest UI stall %.0f ms; "
              "waits over %.0f ms without a timely cue: %d -> %s\n",
              kind, pic, *std::max_element(picture.begin(), picture.end()), Median(sharpMs),
              *std::max_element(stall.begin(), stall.end()), kTargetMs, waitsWithoutCue, met ? "met" : "MISSED");
  return met;
}

// Gives a figure to compare the switches with and has no part in the verdict. Indexes 0 and 2 are
// the first JPEG and the first PNG in the order MakePhotos returns.
void PrintWholeDecode(const QStringList& paths) {
  // What a switch cost when the photo was decoded whole on the UI thread and scaled for display.
  for (int k : {0, 2}) {
    QElapsedTimer clock;
    clock.start();
    QString reason;
    const QImage full = watermark::DecodePhoto(paths[k], watermark::Pages::FirstOnly, &reason);
    const QImage shown = full.scaled(2560, 2560, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::printf("   whole decode + scale of the %s on the UI thread (a switch before): %.0f ms\n", k ? "PNG" : "JPEG",
                Ms(clock));
  }
}

bool PhotoAdd(const QTemporaryDir& home, int rounds, int w, int h) {
  std::printf("== photo add page: switching between %d x %d photos\n", w, h);
  const QStringList paths = MakePhotos(home, w, h);
  // Runs before the window exists, so the page's own loading does not disturb the comparison
  // figure.
  PrintWholeDecode(paths);
  // Declared ahead of the window, which is built on it, so that it is destroyed after the window.
  // The other pages keep the same order.
  shell::FileList files;
  shell::CMainDlg window(files);
  if (!OpenWithPhotos(window, files, shell::kIdPhotoAddTile, paths)) return false;
  auto* label = window.findChild<QLabel*>("img_photoShow");
  if (!label) return false;
  // Width of the sharp picture when its longer side is limited to 2560 pixels and small photos are
  // not enlarged. A 6000 x 4000 photo gives 2560, a 4000 x 6000 one gives 2560 * 4000 / 6000 =
  // 1706.
  const int sharpWidth = w >= h ? std::min(2560, w) : std::min(2560, h) * w / h;
  bool ok = true;
  for (int first : {0, 2}) {
    // The call stands before "&& ok", so the PNG pair is still measured after the JPEG pair has
    // failed. PhotoRemove and main use the same order.
    ok = Switches(first ? "PNG" : "JPEG", first, rounds, [&](int row) {
           // The key changes when the label gets another pixmap, so it must be read before the row
           // is selected to tell the new picture from the old one.
           const qint64 before = label->pixmap().cacheKey();
           const auto fresh = [&] {
             const QPixmap p = label->pixmap();
             // Also asks for the photo's proportions, within about two pixels of width, which
             // keeps out pixmaps of another shape. For 2560 x 1707 from 6000 x 4000 the products
             // differ by 2000, and 8000 is allowed.
             return !p.isNull() && p.cacheKey() != before && p.width() > 1 &&
                    std::abs(p.width() * h - p.height() * w) <= h * 2;
           };
           return TimeSwitch(window, row, fresh, [&] { return fresh() && label->pixmap().width() >= sharpWidth; });
         }) && ok;
  }
  return ok;
}

// Times the switches first, then the preview, in the same window. The result is true only when
// both parts met the target.
bool PhotoRemove(const QTemporaryDir& home, int rounds, int w, int h) {
  std::printf("== photo remove page: switching between %d x %d photos\n", w, h);
  const QStringList paths = MakePhotos(home, w, h);
  shell::FileList files;
  shell::CMainDlg window(files);
  if (!OpenWithPhotos(window, files, shell::kIdPhotoRemoveTile, paths)) return false;
  auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
  if (!board) return false;
  bool ok = true;
  for (int first : {0, 2}) {
    ok = Switches(first ? "PNG" : "JPEG", first, rounds, [&](int row) {
           // As on the add page, the key of the old picture is taken before the switch; here the
           // board itself says when the whole photo is loaded.
           const qint64 before = board->Shown().cacheKey();
           return TimeSwitch(
               window, row, [&] { return !board->Shown().isNull() && board->Shown().cacheKey() != before; },
               [&] { return board->PhotoLoaded(); });
         }) && ok;
  }

  // The "精细修复" before/after preview of a 600 x 100 mark on the JPEG.
  window.Strip()->SelectRow(0, true);
  // The timer is started on the first pass, so a photo that is already loaded costs no wait. After
  // 30 s the page gives up.
  for (QElapsedTimer t; !board->PhotoLoaded();) {
    if (!t.isValid()) t.start();
    if (t.elapsed() > 30000) return false;
    Wait(10);
  }
  auto* rectTool = window.findChild<QAbstractButton*>("btn_lists_screen_shot");
  auto* fine = window.findChild<QAbstractButton*>("pd_check_fine_repair");
  if (!rectTool || !fine) return false;
  benchui::Click(rectTool);
  fine->setChecked(true);
  std::vector<double> ready, cue, stalls;
  int waitsWithoutCue = 0;
  for (int r = 0; r < rounds; ++r) {
    // Takes back the mark of the round before, so that each preview is timed with one mark.
    if (board->State().Marks().HasWork()) board->Undo();
    // Corners are chosen in photo pixels and turned into board positions for the mouse. With 6000
    // x 4000 the first round marks (1500, 1333) to (2100, 1433); each later round moves by 300 and
    // 200, so no two rounds ask for the same area.
    const QPointF a = board->State().PhotoToBoard(QPointF(w / 4 + r * 300, h / 3 + r * 200));
    const QPointF b = board->State().PhotoToBoard(QPointF(w / 4 + r * 300 + 600, h / 3 + r * 200 + 100));
    benchui::SendMouse(board, QEvent::MouseButtonPress, a.toPoint());
    benchui::SendMouse(board, QEvent::MouseMove, ((a + b) / 2).toPoint());
    benchui::SendMouse(board, QEvent::MouseButtonRelease, b.toPoint());
    Wait(20);
    // Without a mark, or with another method chosen, the preview would not measure what is
    // reported, so the run stops here and prints which of the two was wrong.
    if (!board->State().Marks().HasWork() || board->RemoveMethod() != watermark::RemoveMethod::Fine) {
      std::fprintf(stderr, "marks %d, fine %d\n", int(board->State().Marks().HasWork()), int(board->RemoveMethod() == watermark::RemoveMethod::Fine));
      return false;
    }
    benchui::StallMeter stall;
    stall.Start();
    QElapsedTimer clock;
    clock.start();
    double cueMs = -1;
    // The clock starts just before this call, so the time covers the request and the work up to
    // the moment the preview is ready.
    board->SetCleanedPreview(true);
    while (clock.elapsed() < 60000 && !board->CleanedPreviewReady()) {
      if (cueMs < 0 && Cue(&window)) cueMs = Ms(clock);
      Wait(2);
    }
    ready.push_back(Ms(clock));
    cue.push_back(cueMs);
    stalls.push_back(static_cast<double>(stall.LongestMs()));
    if (ready.back() > kTargetMs && (cueMs < 0 || cueMs > kTargetMs + 100)) ++waitsWithoutCue;
    // Leaves the preview again, so that the next round draws on the normal view and starts from
    // the same state.
    board->SetCleanedPreview(false);
  }
  std::printf("   精细修复 preview of a 600 x 100 mark: ready median %.0f ms (max %.0f), cue at %.0f ms, "
              "longest UI stall %.0f ms; waits without a timely cue: %d -> %s\n",
              Median(ready), *std::max_element(ready.begin(), ready.end()), Median(cue),
              *std::max_element(stalls.begin(), stalls.end()), waitsWithoutCue, waitsWithoutCue ? "MISSED" : "met");
  return ok && waitsWithoutCue == 0;
}

// Waits until the picture on screen is of a position within toleranceS of targetS; its time in ms,
// or -1 after 15 s. Notes the first moment the busy cue shows.
// firstMs gets the time of the first picture away from the position at the click (on a long seek,
// the key frame the player decodes from).
double TimeToPicture(shell::CMainDlg& window, player::SDlgPlayer* player, double targetS, double toleranceS,
                     const QElapsedTimer& clock, double* cueMs, double* firstMs) {
  // The picture on screen at the call is what a jump is measured from. The caller has already
  // clicked, so this must be called right after the click.
  const auto atClick = player->View()->Latest();
  while (clock.elapsed() < 15000) {
    if (*cueMs < 0 && Cue(&window)) *cueMs = Ms(clock);
    const auto latest = player->View()->Latest();
    // Playback moves on meanwhile; a jump of more than a second is the seek's.
    if (*firstMs < 0 && latest && atClick && std::abs(latest->ptsS - atClick->ptsS) > 1.0) *firstMs = Ms(clock);
    // The tolerance makes up for playback that goes on during the wait: with a target of 30 s and
    // 0.6 s allowed, pictures from 29.4 s to 30.6 s count.
    if (latest && std::abs(latest->ptsS - targetS) <= toleranceS) {
      // Reached when the target picture is the first one seen, or when the way to it was too short
      // to count as a jump.
      if (*firstMs < 0) *firstMs = Ms(clock);
      return Ms(clock);
    }
    Wait(2);
  }
  return -1;
}

// Plays one video and times two kinds of seek in it, skips by button and clicks on the bar. Both
// feed the same lists of first pictures and stalls, but have their own lists of arrival times.
bool Video(const QTemporaryDir& home, int rounds) {
  const QString file = home.filePath("gop8s_1080p30.mp4");
  constexpr double kDurationS = 60;
  std::printf("== video remove page: ±10 s and bar clicks on a 1080p30 H.264 video, key frame every 8 s\n");
  if (!QFileInfo::exists(file)) {
    std::fprintf(stderr, "making the video ...\n");
    QProcess ffmpeg;
    // At 30 pictures a second, -g 240 sets a key frame every 8 s. The equal minimum distance and
    // the scene threshold of 0 keep the encoder from adding others, so a seek may have to decode
    // up to 8 s of video.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f",
                            "lavfi", "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "veryfast",
                            "-b:v", "8M", "-g", "240", "-keyint_min", "240", "-sc_threshold", "0", "-c:a", "aac",
                            "-shortest", file});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return false;
  }
  shell::FileList files;
  shell::CMainDlg window(files);
  window.resize(1214, 814);
  window.show();
  window.ChooseFunction(shell::kIdVideoRemoveTile);
  QApplication::processEvents();
  if (!benchui::ImportAndWait(window, {file})) return false;
  player::SDlgPlayer* player = window.VideoManager()->Player();
  QElapsedTimer open;
  open.start();
  while (open.elapsed() < 10000 && !(player->IsOpen() && player->View()->Latest())) Wait(10);
  // The object names read the other way round: the widget named video_btn_backforward is clicked
  // to go 10 s ahead, and video_btn_forward to go 10 s back.
  auto* forward = window.findChild<QWidget*>("video_btn_backforward");
  auto* back = window.findChild<QWidget*>("video_btn_forward");
  auto* bar = window.findChild<QWidget*>("bar");
  if (!player->IsOpen() || !forward || !back || !bar) return false;
  Wait(1000);

  std::vector<double> skips, clicks, stalls, firsts;
  int waitsWithoutCue = 0, lost = 0;
  // A seek that never arrived is counted as lost and kept out of the list, since its -1 would pull
  // the median down.
  const auto judge = [&](double ms, double cueMs, std::vector<double>& into) {
    if (ms < 0) {
      ++lost;
      return;
    }
    into.push_back(ms);
    if (ms > kTargetMs && (cueMs < 0 || cueMs > kTargetMs + 100)) ++waitsWithoutCue;
  };
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      const bool ahead = k % 2 == 0;
      const double now = player->View()->Latest()->ptsS;
      // Keeps the target inside the 60 s video. A skip ahead starts at 45 s at the latest and a
      // skip back at 12 s at the earliest, so targets lie between 2 s and 55 s.
      if ((ahead && now > kDurationS - 15) || (!ahead && now < 12)) continue;
      benchui::StallMeter stall;
      stall.Start();
      QElapsedTimer clock;
      clock.start();
      double cueMs = -1;
      double doneMs = -1;
      const auto c = QObject::connect(player, &player::SDlgPlayer::SeekDone, [&] { if (doneMs < 0) doneMs = Ms(clock); });
      benchui::Click(ahead ? forward : back);
      double firstMs = -1;
      const double ms = TimeToPicture(window, player, now + (ahead ? 10 : -10), 0.6, clock, &cueMs, &firstMs);
      if (firstMs >= 0) firsts.push_back(firstMs);
      judge(ms, cueMs, skips);
      // The slot writes to doneMs and reads clock, both local to this pass, so it must be cut off
      // before they go out of scope. The bar clicks below do the same with two slots.
      QObject::disconnect(c);
      if (getenv("BENCH_DEBUG")) std::printf("      skip: picture %.0f ms, seek done %.0f ms, cue %.0f ms\n", skips.empty() ? -1 : skips.back(), doneMs, cueMs);
      stalls.push_back(static_cast<double>(stall.LongestMs()));
      Wait(600);
    }
    for (double fraction : {0.31, 0.77, 0.12, 0.55}) {
      // Moves each click by 3 % of the bar per round, so later rounds ask for new positions.
      const int x = static_cast<int>(bar->width() * (fraction + 0.03 * r));
      benchui::StallMeter stall;
      stall.Start();
      QElapsedTimer clock;
      clock.start();
      double cueMs = -1;
      double doneMs = -1, requestedMs = -1;
      const auto c = QObject::connect(player, &player::SDlgPlayer::SeekDone, [&] { if (doneMs < 0) doneMs = Ms(clock); });
      const auto c2 = QObject::connect(player, &player::SDlgPlayer::SeekRequested, [&] { if (requestedMs < 0) requestedMs = Ms(clock); });
      benchui::SendMouse(bar, QEvent::MouseButtonPress, QPoint(x, bar->height() / 2));
      benchui::SendMouse(bar, QEvent::MouseButtonRelease, QPoint(x, bar->height() / 2));
      // Worked out from the whole pixel that was clicked, not from the fraction. Pixel 440 on a
      // bar 800 wide means 60 * 440 / 800 = 33 s.
      const double target = kDurationS * x / bar->width();
      double firstMs = -1;
      const double ms = TimeToPicture(window, player, target, 0.8, clock, &cueMs, &firstMs);
      if (firstMs >= 0) firsts.push_back(firstMs);
      judge(ms, cueMs, clicks);
      QObject::disconnect(c);
      QObject::disconnect(c2);
      if (getenv("BENCH_DEBUG")) std::printf("      click: picture %.0f ms, requested %.0f, seek done %.0f ms, cue %.0f ms\n", clicks.empty() ? -1 : clicks.back(), requestedMs, doneMs, cueMs);
      stalls.push_back(static_cast<double>(stall.LongestMs()));
      Wait(600);
    }
  }
  window.VideoManager()->ClosePlayer();
  // Stricter than for the photos: besides timely cues, every seek must arrive and the median first
  // picture must come within the target. The later arrival at the exact position is only reported.
  const bool met = waitsWithoutCue == 0 && lost == 0 && Median(firsts) <= kTargetMs;
  std::printf("   first new picture (the key frame on a long seek): median %.0f ms (max %.0f)\n", Median(firsts),
              firsts.empty() ? -1.0 : *std::max_element(firsts.begin(), firsts.end()));
  std::printf("   ±10 s: picture of the new position median %.0f ms (max %.0f); bar clicks: median %.0f ms (max %.0f);\n"
              "   longest UI stall %.0f ms; never reached: %d; waits over %.0f ms without a timely cue: %d -> %s\n",
              Median(skips), skips.empty() ? -1.0 : *std::max_element(skips.begin(), skips.end()), Median(clicks),
              clicks.empty() ? -1.0 : *std::max_element(clicks.begin(), clicks.end()),
              stalls.empty() ? 0.0 : *std::max_element(stalls.begin(), stalls.end()), lost, kTargetMs, waitsWithoutCue,
              met ? "met" : "MISSED");
  return met;
}

}  // namespace

// Runs the chosen parts one after another in a single temporary folder, which is deleted with its
// photos and video when main returns. The exit code is 0 when all chosen parts met their targets,
// 1 when one did not and 2 when BENCH_PHOTO cannot be read.
int main(int argc, char** argv) {
  QTemporaryDir home;
  benchui::IsolateUserFolders(home);
  QApplication app(argc, argv);
  benchui::SilentPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  const std::string what = argc > 1 ? argv[1] : "all";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int w = argc > 3 ? std::atoi(argv[3]) : 6000, h = argc > 4 ? std::atoi(argv[4]) : 4000;
  if (const char* real = getenv("BENCH_PHOTO")) {
    realPhoto = QImage(QString::fromLocal8Bit(real));
    if (realPhoto.isNull()) {
      std::fprintf(stderr, "BENCH_PHOTO: cannot read %s\n", real);
      return 2;
    }
    // The size of the real photograph replaces the one from the command line, because the
    // proportions, the sharp width and the mark positions are all worked out from w and h.
    w = realPhoto.width();
    h = realPhoto.height();
  }
  bool ok = true;
  if (what == "photo-add" || what == "all") ok = PhotoAdd(home, rounds, w, h) && ok;
  if (what == "photo-remove" || what == "all") ok = PhotoRemove(home, rounds, w, h) && ok;
  if (what == "video" || what == "all") ok = Video(home, rounds) && ok;
  std::printf(ok ? "PASS\n" : "FAIL\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
