// The paint board of the photo remove page on a 24-megapixel photo, in the main window, driven by
// mouse events as a user drives it:
//  1. the before/after preview of a 400 x 80 rectangle mark: SetCleanedPreview(true) and the
//     repaint that puts the cleaned picture on screen, timed over several runs, each with a fresh
//     mark so nothing is served from the previous run;
//  2. a pen stroke of 200 points across the photo at fit: every mouse move timed until the board
//     has been painted again; the release (the mark overlay rebuilt) apart.
//
//   build/bench/bench_paint_board [RUNS=10] [POINTS=200] [WIDTH=6000] [HEIGHT=4000] [WINDOW_W=1214] [WINDOW_H=814]
//
// Mouse events go through QApplication::notify as spontaneous events, the way the test library
// delivers them to widgets.
#include <QtTest/qtestspontaneevent.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dialogs/dialogs.h"
#include "pages/s_photo_paint_board.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"

#include "bench_ui_support.h"

namespace {

using benchui::Click;
using benchui::Ms;
using benchui::SendMouse;
using benchui::Wait;

constexpr double kPreviewTargetMs = 300.0;
constexpr double kStepTargetMs = 16.0;
constexpr int kMarkW = 400, kMarkH = 80;





struct Stats {
  double median = 0, p95 = 0, max = 0, min = 0;
};

Stats Of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(v.size() * 0.95)) - 1)];
  s.max = v.back();
  s.min = v.front();
  return s;
}

// Counts the board's paint events, so a step that painted nothing is noticed.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // No user data is read or written: every per-user folder points into a temporary one.
  QTemporaryDir home;
  benchui::IsolateUserFolders(home);
  QApplication app(argc, argv);
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
  const int points = std::max(8, argc > 2 ? std::atoi(argv[2]) : 200);
  const int w = argc > 3 ? std::atoi(argv[3]) : 6000;
  const int h = argc > 4 ? std::atoi(argv[4]) : 4000;
  const int ww = argc > 5 ? std::atoi(argv[5]) : 1214;
  const int wh = argc > 6 ? std::atoi(argv[6]) : 814;

  std::fprintf(stderr, "making a %dx%d photo ...\n", w, h);
  const QString photo = home.filePath("photo.jpg");
  benchui::MakePhoto(w, h).save(photo, "JPEG", 90);

  benchui::SilentPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  shell::FileList files;
  shell::CMainDlg window(files);
  double enterMs = 0;
  if (!benchui::OpenWithPhoto(window, files, shell::kIdPhotoRemoveTile, photo, ww, wh, &enterMs)) return 1;

  auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
  auto* rectTool = window.findChild<QAbstractButton*>("btn_lists_screen_shot");
  auto* penTool = window.findChild<QAbstractButton*>("btn_lists_pen");
  if (!board || !rectTool || !penTool || board->State().View().board.isEmpty()) {
    std::fprintf(stderr, "the photo remove page did not show the photo\n");
    return 1;
  }
  // A large photo is read on a worker: the preview needs all of it.
  for (QElapsedTimer loading; !board->PhotoLoaded();) {
    if (!loading.isValid()) loading.start();
    if (loading.elapsed() > 60000) return 1;
    Wait(10);
  }
  PaintCounter counter;
  board->installEventFilter(&counter);
  board->repaint();  // warm: the first paint of the display copy
  app.processEvents();
  const auto at = [&](double x, double y) { return board->State().PhotoToBoard(QPointF(x + 0.5, y + 0.5)).toPoint(); };

  // ---- 1. Before/after preview ----
  Click(rectTool);
  if (board->Tool() != watermark::MarkTool::Rectangle) {
    std::fprintf(stderr, "the rectangle tool was not chosen\n");
    return 1;
  }
  std::vector<double> previews;
  double warm = 0;
  int previewPaints = 0;
  bool marksOk = true;
  watermark::MarkRect lastRect;
  for (int r = -1; r < runs; ++r) {  // run -1 warms up and is not counted
    // A fresh mark at a new place each run: its Finish drops whatever cleaned picture was kept.
    if (board->State().Marks().HasWork()) board->Undo();
    const int x0 = w / 8 + (r + 1) * (w / 2) / std::max(1, runs);
    const int y0 = h / 4 + (r + 1) * (h / 2) / std::max(1, runs);
    const QPoint a = at(x0, y0), b = at(x0 + kMarkW - 1, y0 + kMarkH - 1);
    SendMouse(board, QEvent::MouseButtonPress, a);
    for (int k = 1; k <= 4; ++k) SendMouse(board, QEvent::MouseMove, a + (b - a) * k / 4);
    SendMouse(board, QEvent::MouseButtonRelease, b);
    board->repaint();
    app.processEvents();
    const auto& rects = board->State().Marks().rects;
    if (rects.size() != 1) marksOk = false;
    else lastRect = rects[0];
    Wait(20);

    const int paintsBefore = counter.paints;
    QElapsedTimer t;
    t.start();
    board->SetCleanedPreview(true);
    board->repaint();  // the cleaned picture on screen
    app.processEvents();
    const double ms = Ms(t);
    previewPaints += counter.paints - paintsBefore > 0 && board->CleanedPreviewShown();
    if (r < 0) warm = ms;
    else previews.push_back(ms);
    board->SetCleanedPreview(false);
    board->repaint();
    app.processEvents();
  }
  // What the preview shows must differ from the unmarked photo inside the mark (and from the
  // photo with its blue overlay): compare the screen with and without it at the mark's centre.
  const QPoint mc = at((lastRect.left + lastRect.right) / 2.0, (lastRect.top + lastRect.bottom) / 2.0);
  const QImage marked = board->grab().toImage();
  board->SetCleanedPreview(true);
  const QImage cleanedShot = board->grab().toImage();
  board->SetCleanedPreview(false);
  const double dpr = marked.devicePixelRatio();
  const QPoint mcPx(static_cast<int>(mc.x() * dpr), static_cast<int>(mc.y() * dpr));
  const bool previewChanged = marked.pixel(mcPx) != cleanedShot.pixel(mcPx);
  // The full-resolution cleaning, as the export and the old preview did it, for comparison.
  QElapsedTimer tf;
  tf.start();
  const QImage full = board->CleanedPhoto();
  const double fullMs = Ms(tf);
  // The preview on screen against the export's pixels scaled to the board: mean difference per
  // channel over the mark and its surroundings (the two take different resampling paths).
  double diff = 0;
  int diffN = 0;
  if (!full.isNull() && dpr == 1.0) {
    const QRect br = board->State().View().board;
    const QImage ref = full.scaled(br.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QRect area = QRect(at(lastRect.left - 20, lastRect.top - 20), at(lastRect.right + 20, lastRect.bottom + 20))
                           .intersected(br);
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QRgb a = cleanedShot.pixel(x, y), b = ref.pixel(x - br.left(), y - br.top());
        diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        diffN += 3;
      }
  }
  diff = diffN ? diff / diffN : 0;
  board->Undo();
  board->repaint();
  app.processEvents();

  // ---- 2. Pen stroke ----
  Click(penTool);
  if (board->Tool() != watermark::MarkTool::Pen) {
    std::fprintf(stderr, "the pen tool was not chosen\n");
    return 1;
  }
  // Left to right across the photo, as a wave over a third of its height.
  std::vector<QPoint> path;
  for (int k = 0; k < points; ++k) {
    const double f = static_cast<double>(k) / (points - 1);
    const double x = w * (0.05 + 0.9 * f);
    const double y = h * (0.5 + 0.17 * std::sin(f * 6.283185307 * 2));
    path.push_back(at(x, y));
  }
  std::vector<double> steps, handle, paint;
  const int strokePaintsBefore = counter.paints;
  SendMouse(board, QEvent::MouseButtonPress, path.front());
  board->repaint();
  app.processEvents();
  for (size_t k = 1; k < path.size(); ++k) {
    QElapsedTimer t;
    t.start();
    SendMouse(board, QEvent::MouseMove, path[k]);
    const double handled = Ms(t);
    board->repaint();  // the paint the update request would do, done now to be timed
    const double painted = Ms(t);
    app.processEvents();
    steps.push_back(Ms(t));
    handle.push_back(handled);
    paint.push_back(painted - handled);
  }
  const int strokePaints = counter.paints - strokePaintsBefore;
  QElapsedTimer tr;
  tr.start();
  SendMouse(board, QEvent::MouseButtonRelease, path.back());
  const double releaseEventMs = Ms(tr);
  board->repaint();
  app.processEvents();
  const double releaseMs = Ms(tr);
  const auto& marks = board->State().Marks();
  const size_t strokePoints = marks.strokes.empty() ? 0 : marks.strokes.back().size();

  // ---- Report ----
  const QRect boardRect = board->State().View().board;
  std::printf("photo %dx%d, window %dx%d, board widget %dx%d, photo drawn %dx%d (zoom %.4f)\n", w, h, window.width(),
              window.height(), board->width(), board->height(), boardRect.width(), boardRect.height(),
              board->State().Zoom());
  std::printf("import and enter the page: %.1f ms\n", enterMs);
  bool pass = true;
  const Stats p = Of(previews);
  const bool previewOk = marksOk && previewChanged && diff <= 4.0 && previewPaints == runs + 1 && p.median <= kPreviewTargetMs;
  pass = pass && previewOk;
  std::printf("preview: mark %dx%d photo pixels (last at %d,%d), %d runs + 1 warm-up (%.1f ms)\n",
              lastRect.right - lastRect.left + 1, lastRect.bottom - lastRect.top + 1, lastRect.left, lastRect.top,
              runs, warm);
  std::printf("  SetCleanedPreview(true) + repaint: median %.1f ms, min %.1f ms, max %.1f ms  [%s]\n", p.median,
              p.min, p.max, previewOk ? "PASS" : "FAIL");
  std::printf("  full-resolution CleanedPhoto() alone (the export's pixels): %.1f ms, %dx%d\n", fullMs, full.width(),
              full.height());
  std::printf("  preview on screen against the export's pixels scaled alike: mean difference %.2f levels over the"
              " mark and 20 photo pixels round it\n",
              diff);
  if (!marksOk) std::printf("  a run did not leave exactly one rectangle mark\n");
  if (!previewChanged) std::printf("  the screen did not change at the mark's centre\n");
  if (previewPaints != runs + 1) std::printf("  %d of %d runs painted the preview\n", previewPaints, runs + 1);

  const Stats s = Of(steps), hs = Of(handle), ps = Of(paint);
  const bool strokeOk = strokePoints >= static_cast<size_t>(points) * 9 / 10 &&
                        strokePaints >= static_cast<int>(steps.size()) && s.median <= kStepTargetMs;
  pass = pass && strokeOk;
  std::printf("pen stroke: %d points (%zu recorded), width %d, %zu move steps: median %.2f ms, p95 %.2f ms, max %.2f ms"
              "  [%s]\n",
              points, strokePoints, board->PenWidth(), steps.size(), s.median, s.p95, s.max,
              strokeOk ? "PASS" : "FAIL");
  std::printf("  of which event %.2f / %.2f ms and repaint %.2f / %.2f ms (median / max)\n", hs.median, hs.max,
              ps.median, ps.max);
  std::printf("  release: %.2f ms, of which the event (mark recorded, overlay rebuilt) %.2f ms\n", releaseMs,
              releaseEventMs);
  std::printf("targets: preview median <= %.0f ms, stroke step median <= %.0f ms: %s\n", kPreviewTargetMs,
              kStepTargetMs, pass ? "PASS" : "FAIL");
  shell::SetDialogPresenter(nullptr);
  return pass ? 0 : 1;
}
