// Drags a text watermark across a 24-megapixel photo in the photo add page of the main window and
// times every step as the user feels it: from sending the mouse event until the window has been
// painted again (the layer is repainted at once, so its painting is inside the figure). A move
// drag, then a resize drag by the bottom-right corner band; each release (the text laid out again
// at the photo's resolution) is timed on its own.
//
//   build/bench/bench_drag_watermark [STEPS=200] [WIDTH=6000] [HEIGHT=4000] [WINDOW_W=1214] [WINDOW_H=814]
//
// Mouse and key events go through QApplication::notify as spontaneous events, the way the test
// library delivers them to widgets.
#include <QtTest/qtestspontaneevent.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dialogs/dialogs.h"
#include "pages/s_more_photo.h"
#include "player/ui/s_move_window.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"

#include "bench_ui_support.h"

namespace {

using benchui::Ms;
using benchui::SendMouse;
using benchui::Wait;

constexpr double kMedianTargetMs = 16.0;
constexpr double kStepLimitMs = 50.0;




void SendKey(QWidget* w, QChar c) {
  const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : (c == QLatin1Char(' ') ? Qt::Key_Space : 0);
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(c));
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(w, &e);
  }
}

struct Stats {
  double median = 0, p95 = 0, max = 0;
};

Stats Of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(v.size() * 0.95)) - 1)];
  s.max = v.back();
  return s;
}

// Counts the layer's paint events, so a step that painted nothing is noticed.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct Drag {
  std::vector<double> steps, handle, paint;  // press and moves: whole step, event alone, repaint alone
  double release = 0;
  int paints = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // No user data is read or written: every per-user folder points into a temporary one.
  QTemporaryDir home;
  benchui::IsolateUserFolders(home);
  QApplication app(argc, argv);
  const int steps = std::max(8, argc > 1 ? std::atoi(argv[1]) : 200);
  const int w = argc > 2 ? std::atoi(argv[2]) : 6000;
  const int h = argc > 3 ? std::atoi(argv[3]) : 4000;
  const int ww = argc > 4 ? std::atoi(argv[4]) : 1214;
  const int wh = argc > 5 ? std::atoi(argv[5]) : 814;

  std::fprintf(stderr, "making a %dx%d photo ...\n", w, h);
  const QString photo = home.filePath("photo.jpg");
  benchui::MakePhoto(w, h).save(photo, "JPEG", 90);

  benchui::SilentPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  shell::FileList files;
  shell::CMainDlg window(files);
  double enterMs = 0;
  if (!benchui::OpenWithPhoto(window, files, shell::kIdPhotoAddTile, photo, ww, wh, &enterMs)) return 1;

  auto* layer = window.findChild<pages::SMorePhoto*>("morephotoinphoto");
  auto* content = window.findChild<QPlainTextEdit*>("edit_photo_add_string_content");
  if (!layer || !content) {
    std::fprintf(stderr, "the photo add page did not open\n");
    return 1;
  }
  content->setFocus();
  std::vector<double> keys;
  for (QChar c : QStringLiteral("Kelvora 2026")) {
    QElapsedTimer t;
    t.start();
    SendKey(content, c);
    layer->repaint();
    app.processEvents();
    keys.push_back(Ms(t));
  }
  app.processEvents();
  player::SMoveWindow* box = layer->BoxOf(0);
  if (!box || layer->Count() != 1) {
    std::fprintf(stderr, "typing made no text watermark\n");
    return 1;
  }
  PaintCounter counter;
  layer->installEventFilter(&counter);
  layer->repaint();  // warm: the label's scaled photo and the glyph caches
  app.processEvents();

  const auto boxRect = [&] {
    const player::MWRect r = box->WindowRect();
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  };
  const QRect area(QPoint(box->Area().left, box->Area().top), QPoint(box->Area().right - 1, box->Area().bottom - 1));
  QWidget* top = layer->childAt(boxRect().center());
  if (!top) {
    std::fprintf(stderr, "nothing to press at the box centre\n");
    return 1;
  }

  // One drag: press at `from` (layer pixels), then the moves, then the release at the last point.
  const auto drag = [&](QPoint from, const std::vector<QPoint>& path) {
    Drag d;
    const int paintsBefore = counter.paints;
    const auto timed = [&](QEvent::Type type, QPoint p) {
      QElapsedTimer t;
      t.start();
      SendMouse(top, type, top->mapFrom(layer, p));
      const double handled = Ms(t);
      layer->repaint();  // the paint the next update request would do, done now to be timed
      const double painted = Ms(t);
      app.processEvents();  // whatever else the event queued
      d.steps.push_back(Ms(t));
      d.handle.push_back(handled);
      d.paint.push_back(painted - handled);
    };
    timed(QEvent::MouseButtonPress, from);
    for (QPoint p : path) timed(QEvent::MouseMove, p);
    QElapsedTimer t;
    t.start();
    SendMouse(top, QEvent::MouseButtonRelease, top->mapFrom(layer, path.empty() ? from : path.back()));
    QCoreApplication::sendPostedEvents(layer, QEvent::MetaCall);  // the layer's end of drag
    layer->repaint();
    app.processEvents();
    d.release = Ms(t);
    d.paints = counter.paints - paintsBefore;
    return d;
  };

  // Move: from the centre out to a rectangle, once round it and back, in steps of a few pixels.
  const QRect start = boxRect();
  const QPoint c = start.center();
  const int moves = steps - 1;
  const int side = std::max(1, moves / 5), lead = std::max(1, (moves - 4 * side) / 2);
  const int reachX = std::min(start.left() - area.left(), area.right() - start.right()) - 2;
  const int reachY = std::min(start.top() - area.top(), area.bottom() - start.bottom()) - 2;
  const int sx = std::clamp(2 * reachX / side, 1, 6), sy = std::clamp(2 * reachY / side, 1, 6);
  const QPoint corner = c - QPoint(sx * side / 2, sy * side / 2);
  std::vector<QPoint> path;
  for (int i = 1; i <= lead; ++i) path.push_back(c + (corner - c) * i / lead);
  for (int i = 1; i <= side; ++i) path.push_back(corner + QPoint(sx * i, 0));
  for (int i = 1; i <= side; ++i) path.push_back(corner + QPoint(sx * side, sy * i));
  for (int i = 1; i <= side; ++i) path.push_back(corner + QPoint(sx * (side - i), sy * side));
  for (int i = 1; i <= side; ++i) path.push_back(corner + QPoint(0, sy * (side - i)));
  for (int i = 1; static_cast<int>(path.size()) < moves; ++i)
    path.push_back(corner + (c - corner) * std::min(i, lead) / lead);
  path.resize(static_cast<size_t>(moves));
  int changes = 0;
  QObject::connect(layer, &pages::SMorePhoto::ItemChanged, [&] { ++changes; });
  const Drag move = drag(c, path);
  const int moveChanges = changes;

  // Resize: the bottom-right corner band out for three quarters of the steps and back in for the
  // rest, so it ends larger than it began and the release has a new size to lay the text out for.
  const QPoint grip = boxRect().bottomRight() + QPoint(4, 4);
  const QPoint reach(std::max(0, area.right() - grip.x() - 2), std::max(0, area.bottom() - grip.y() - 2));
  const int out = std::max(1, 3 * moves / 4), back = std::max(1, moves - out);
  path.clear();
  for (int i = 1; i <= out; ++i) path.push_back(grip + reach * i / out);
  for (int i = 1; i <= back; ++i) path.push_back(grip + reach - reach * i / (2 * back));
  path.resize(static_cast<size_t>(moves));
  const QSize sizeFrom = layer->Batch().Items(layer->Batch().Current())[0].size;
  const QSize bitmapFrom = layer->Batch().Items(layer->Batch().Current())[0].image.size();
  changes = 0;
  const Drag resize = drag(grip, path);
  const QSize sizeTo = layer->Batch().Items(layer->Batch().Current())[0].size;
  const int resizeChanges = changes;
  const auto& item = layer->Batch().Items(layer->Batch().Current())[0];

  std::printf("photo %dx%d, window %dx%d, layer %dx%d, text box %dx%d on screen\n", w, h, window.width(),
              window.height(), layer->width(), layer->height(), start.width(), start.height());
  std::printf("text bitmap %dx%d, after the resize %dx%d\n", bitmapFrom.width(), bitmapFrom.height(),
              item.image.width(), item.image.height());
  std::printf("import and enter the page: %.1f ms\n", enterMs);
  const Stats k = Of(keys);
  // Every key lays the text out again at the photo's resolution; no target, shown for comparison.
  std::printf("typing %zu keys: median %.2f ms, max %.2f ms per key\n", keys.size(), k.median, k.max);
  bool pass = true;
  // The watermark must have followed most steps (a few may fall on the same photo pixel).
  const auto report = [&](const char* name, const Drag& d, int changes) {
    const bool changed = changes >= static_cast<int>(d.steps.size()) / 2;
    const Stats s = Of(d.steps), hs = Of(d.handle), ps = Of(d.paint);
    const bool ok =
        changed && s.median <= kMedianTargetMs && s.max <= kStepLimitMs && d.paints >= static_cast<int>(d.steps.size());
    pass = pass && ok;
    std::printf("%s drag: %zu steps (press + moves), median %.2f ms, p95 %.2f ms, max %.2f ms  [%s]\n", name,
                d.steps.size(), s.median, s.p95, s.max, ok ? "PASS" : "FAIL");
    std::printf("  of which event %.2f / %.2f ms and repaint %.2f / %.2f ms (median / max)\n", hs.median, hs.max,
                ps.median, ps.max);
    std::printf("  %d layer paints, %d watermark changes\n", d.paints, changes);
    std::printf("  release (the text laid out again at photo resolution if its size changed): %.2f ms\n", d.release);
    if (!changed) std::printf("  the watermark did not follow the drag\n");
  };
  report("move", move, moveChanges);
  report("resize", resize, sizeTo != sizeFrom ? resizeChanges : 0);
  std::printf("targets: median <= %.0f ms, no step over %.0f ms (release reported apart): %s\n", kMedianTargetMs,
              kStepLimitMs, pass ? "PASS" : "FAIL");
  shell::SetDialogPresenter(nullptr);
  return pass ? 0 : 1;
}
