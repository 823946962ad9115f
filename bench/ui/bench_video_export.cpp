// The export of one video from a video page of the main window against kelvora-cli doing the same
// job on the same file: the page must add no work per frame. The page side runs from "开始导出"
// until the finish notice, with the player paused on the page; the command side is the whole
// process. Rounds alternate (page, command, page, ...) so both see the same machine state; wall
// time and CPU time (user + system, of this process for the page, of the child for the command)
// are printed per round and as medians.
//
//   build/bench/bench_video_export [remove|add] [CLI=build/kelvora-cli] [ROUNDS=3] [FILE]
// Without FILE a 10 s 1280x720 30 fps H.264 + AAC clip is made with ffmpeg first.
#include <sys/resource.h>
#include <sys/time.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pages/s_more_photo.h"
#include "pages/s_page_video_add.h"
#include "pages/s_page_video_delete.h"
#include "pages/s_page_video_mangage.h"
#include "player/move_geometry.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/s_move_window.h"
#include "player/ui/video_view.h"

#include "bench_ui_support.h"

namespace {

using benchui::SendMouse;
using benchui::Wait;

// Answers every question with OK and notes when the finish notice comes.
class FinishPresenter : public benchui::SilentPresenter {
 public:
  int ShowOpenFile(const QString&, QWidget*) override {
    finished = true;
    return shell::kOpenClosed;
  }
  bool finished = false;
};

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

struct Run {
  double wallS = 0, cpuS = 0;
  bool ok = false;
};

// A drag over the player area from a to b (area pixels), delivered to what lies under a.
void Drag(QWidget* area, QPoint a, QPoint b) {
  QWidget* target = area->childAt(a);
  if (!target) return;
  SendMouse(target, QEvent::MouseButtonPress, target->mapFrom(area, a));
  for (int k = 1; k <= 4; ++k) SendMouse(target, QEvent::MouseMove, target->mapFrom(area, a + (b - a) * k / 4));
  SendMouse(target, QEvent::MouseButtonRelease, target->mapFrom(area, b));
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  benchui::IsolateUserFolders(home);
  if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
  QApplication app(argc, argv);
  const bool add = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("add");
  const QString cli = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("build/kelvora-cli");
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  QString file = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
  if (!QFile::exists(cli)) {
    std::fprintf(stderr, "no command-line tool at %s\n", qPrintable(cli));
    return 1;
  }
  if (file.isEmpty()) {
    file = home.filePath("clip_720p30_10s.mp4");
    std::fprintf(stderr, "making a 10 s 720p clip ...\n");
    const int rc = QProcess::execute(
        "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264",
                   "-preset", "veryfast", "-b:v", "4M", "-c:a", "aac", "-shortest", file});
    if (rc != 0) {
      std::fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
  }

  FinishPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  shell::FileList files;
  shell::CMainDlg window(files);
  window.resize(1214, 814);
  window.show();
  window.ChooseFunction(add ? shell::kIdVideoAddTile : shell::kIdVideoRemoveTile);
  app.processEvents();
  if (!benchui::ImportAndWait(window, {file})) {
    std::fprintf(stderr, "the import was refused\n");
    return 1;
  }
  pages::SPageVideoMangage* manager = window.VideoManager();
  player::SDlgPlayer* player = manager->Player();
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 10000 && !(player->IsOpen() && !player->SeekPending() && player->View()->Latest()))
    Wait(10);
  manager->Play(false);
  Wait(300);

  // The design, and the same job for the command.
  QStringList command;
  const shell::FileItemPtr item = files.Item(0);
  if (add) {
    auto* content = window.findChild<QPlainTextEdit*>("edit_video_add_string_content");
    content->setPlainText(QStringLiteral("KELVORA"));
    app.processEvents();
    const QString design = home.filePath("design.json");
    QFile json(design);
    json.open(QIODevice::WriteOnly);
    json.write(QStringLiteral("{\"reference\": {\"width\": %1, \"height\": %2}, \"watermarks\": [{\"type\": \"text\", "
                              "\"text\": \"KELVORA\"}]}")
                   .arg(item->width)
                   .arg(item->height)
                   .toUtf8());
    json.close();
    command << "video-add" << "--design" << design;
  } else {
    auto* page = dynamic_cast<pages::SPageVideoDelete*>(window.CurrentPage());
    QWidget* area = manager->PlayerArea();
    window.findChild<QPushButton*>("btn_screen_shot")->click();
    const player::MWRect v = player::VideoArea(area->width(), area->height(), item->width, item->height);
    Drag(area, QPoint(v.left + v.Width() / 10, v.top + v.Height() / 10),
         QPoint(v.left + v.Width() * 4 / 10, v.top + v.Height() / 4));
    window.findChild<QPushButton*>("btn_screen_shot")->click();
    const std::vector<video::DelogoRect> regions = page ? page->RegionsOf(0) : std::vector<video::DelogoRect>{};
    if (regions.size() != 1) {
      std::fprintf(stderr, "the rectangle was not drawn\n");
      return 1;
    }
    const video::DelogoRect& r = regions[0];
    command << "video-remove" << "--rect" << QStringLiteral("%1,%2,%3,%4").arg(r.x).arg(r.y).arg(r.w).arg(r.h);
    std::printf("rectangle %d,%d %dx%d\n", r.x, r.y, r.w, r.h);
  }
  const QString cliOut = home.filePath("cli");
  QDir().mkpath(cliOut);
  command << "--output-dir" << cliOut << file;

  std::vector<Run> pageRuns, cliRuns;
  for (int round = 1; round <= rounds; ++round) {
    Run p;
    presenter.finished = false;
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    window.BeginExport();
    while (!presenter.finished && clock.elapsed() < 600000) Wait(5);
    p.wallS = clock.nsecsElapsed() / 1e9;
    p.cpuS = CpuSeconds(RUSAGE_SELF) - cpu0;
    p.ok = presenter.finished && QFile::exists(item->outputPath);
    pageRuns.push_back(p);

    Run c;
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    clock.restart();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(cli, command);
    c.ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    c.wallS = clock.nsecsElapsed() / 1e9;
    c.cpuS = CpuSeconds(RUSAGE_CHILDREN) - child0;
    cliRuns.push_back(c);
    std::printf("round %d: page %.2f s wall, %.2f s CPU%s | kelvora-cli %.2f s wall, %.2f s CPU%s\n", round, p.wallS,
                p.cpuS, p.ok ? "" : " (FAILED)", c.wallS, c.cpuS, c.ok ? "" : " (FAILED)");
    std::fflush(stdout);
  }
  std::vector<double> pw, pc, cw, cc;
  for (const Run& r : pageRuns) pw.push_back(r.wallS), pc.push_back(r.cpuS);
  for (const Run& r : cliRuns) cw.push_back(r.wallS), cc.push_back(r.cpuS);
  std::printf("%s, median of %d: page %.2f s wall, %.2f s CPU | kelvora-cli %.2f s wall, %.2f s CPU | "
              "ratio %.3f x wall, %.3f x CPU\n",
              add ? "video-add" : "video-remove", rounds, Median(pw), Median(pc), Median(cw), Median(cc),
              Median(pw) / Median(cw), Median(pc) / Median(cc));
  manager->ClosePlayer();
  shell::SetDialogPresenter(nullptr);
  return 0;
}
