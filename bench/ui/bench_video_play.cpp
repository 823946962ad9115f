// Plays a video in the video remove page of the main window and measures how long the UI thread
// ever goes without serving its event loop (a 5 ms timer on the UI thread notes every gap) while
// the player's refresh thread hands it pictures; the player's shown and dropped pictures too.
//
//   build/bench_video_play [FILE] [SECONDS=15] [WIDTH=1214] [HEIGHT=814]
// Without FILE a 1080p H.264 file with sound is made with ffmpeg first.
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "pages/s_page_video_mangage.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"

#include "bench_ui_support.h"

int main(int argc, char** argv) {
  QTemporaryDir home;
  benchui::IsolateUserFolders(home);
  if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
  QApplication app(argc, argv);
  QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 15;
  const int w = argc > 3 ? std::atoi(argv[3]) : 1214;
  const int h = argc > 4 ? std::atoi(argv[4]) : 814;
  if (file.isEmpty()) {
    file = home.filePath("h264_1080p30.mp4");
    std::fprintf(stderr, "making a 1080p video ...\n");
    const int rc = QProcess::execute(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds + 5), "-f", "lavfi", "-i",
                   QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds + 5), "-c:v",
                   "libx264", "-preset", "veryfast", "-b:v", "8M", "-c:a", "aac", file});
    if (rc != 0) {
      std::fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
  }

  benchui::SilentPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  shell::FileList files;
  shell::CMainDlg window(files);
  window.resize(w, h);
  window.show();
  window.ChooseFunction(shell::kIdVideoRemoveTile);
  app.processEvents();
  if (!benchui::ImportAndWait(window, {file})) {
    std::fprintf(stderr, "the import was refused\n");
    return 1;
  }
  player::SDlgPlayer* player = window.VideoManager()->Player();
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 10000 && !(player->IsOpen() && player->View()->Latest())) benchui::Wait(10);

  int vw = 0, vh = 0;
  player->View()->AreaSize(&vw, &vh);
  const player::VideoContorl::Stats before = player->Stats();
  benchui::StallMeter stalls;
  stalls.Start();
  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  app.exec();
  const player::VideoContorl::Stats after = player->Stats();

  std::printf("video area %dx%d, %d s of playback\nlongest UI stall %lld ms, ending %lld ms in (99th percentile gap %lld ms)\n"
              "shown=%lld dropped_early=%lld dropped_late=%lld (after the first picture)\n",
              vw, vh, seconds, static_cast<long long>(stalls.LongestMs()),
              static_cast<long long>(stalls.LongestEndMs()), static_cast<long long>(stalls.P99Ms()),
              static_cast<long long>(after.shown - before.shown),
              static_cast<long long>(after.droppedEarly - before.droppedEarly),
              static_cast<long long>(after.droppedLate - before.droppedLate));
  window.VideoManager()->ClosePlayer();
  shell::SetDialogPresenter(nullptr);
  return 0;
}
