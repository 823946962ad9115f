#pragma once
// What the UI benchmarks share: a dialog presenter that answers at once, timing helpers, per-user
// folders kept out of the user's own, and the main window opened on a function with one photo.
#include <QtTest/qtestspontaneevent.h>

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
#include <cstdio>
#include <vector>

#include "dialogs/dialogs.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"

namespace benchui {

class SilentPresenter : public shell::IDialogPresenter {
 public:
  int ShowTip(const shell::TipRequest&, QWidget*) override { return shell::kTipOk; }
  int ShowOpenFile(const QString&, QWidget*) override { return shell::kOpenClosed; }
  int Pick(shell::PickRequest&, QWidget*) override { return shell::kPickCancelled; }
  int ChooseFont(platform::FontBlock&, QWidget*) override { return shell::kFontCancelled; }
};

// Queues a drop import and serves the events until the window reports it finished (at most a
// minute); true when files were added.
inline bool ImportAndWait(shell::CMainDlg& window, const QStringList& paths) {
  int added = -1;
  QEventLoop loop;
  const QMetaObject::Connection c = QObject::connect(&window, &shell::CMainDlg::ImportFinished, &loop, [&](int n) {
    added = n;
    loop.quit();
  });
  if (window.ImportDropped(paths)) {
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (added < 0) loop.exec();
  }
  QObject::disconnect(c);
  return added > 0;
}

// A left-button mouse event delivered through QApplication::notify as a spontaneous event, the
// way the test library delivers it to widgets.
inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos) {
  static Qt::MouseButtons buttons;
  if (type == QEvent::MouseButtonPress) buttons = Qt::LeftButton;
  if (type == QEvent::MouseButtonRelease) buttons = Qt::NoButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(w, &e);
}

inline void Click(QWidget* w) {
  const QPoint c = w->rect().center();
  SendMouse(w, QEvent::MouseButtonPress, c);
  SendMouse(w, QEvent::MouseButtonRelease, c);
}

inline double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

inline void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// How long the UI thread goes without serving its event loop: a 5 ms timer on it notes every gap
// from Start() on.
class StallMeter {
 public:
  StallMeter() {
    tick_.setInterval(5);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      gaps_.push_back(now - last_);
      if (now - last_ > longest_) {
        longest_ = now - last_;
        longestEndMs_ = now;
      }
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    tick_.start();
  }
  qint64 ElapsedMs() const { return clock_.elapsed(); }
  qint64 LongestMs() const { return longest_; }
  qint64 LongestEndMs() const { return longestEndMs_; }
  qint64 P99Ms() const {
    std::vector<qint64> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  }

 private:
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0, longest_ = 0, longestEndMs_ = 0;
  std::vector<qint64> gaps_;
};

// A gradient with noise and some hard-edged shapes and text, so the photo has detail to inpaint
// across and the JPEG is as heavy to decode as a real one.
inline QImage MakePhoto(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  quint32 seed = 12345;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>(seed >> 27) - 16;  // -16..15
      line[x] = qRgb(std::clamp(x * 255 / w + n, 0, 255), std::clamp(y * 255 / h + n, 0, 255),
                     std::clamp((x + y) * 255 / (w + h) + n, 0, 255));
    }
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int k = 0; k < 60; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const int x = static_cast<int>(seed % static_cast<quint32>(w));
    seed = seed * 1664525u + 1013904223u;
    const int y = static_cast<int>(seed % static_cast<quint32>(h));
    p.setPen(QPen(QColor::fromHsv(k * 37 % 360, 200, 220), 3 + k % 9));
    p.drawEllipse(QPoint(x, y), 40 + k * 7 % 300, 30 + k * 11 % 200);
  }
  QFont font = p.font();
  font.setPixelSize(std::max(12, h / 40));
  p.setFont(font);
  p.setPen(Qt::white);
  for (int y = h / 20; y < h; y += h / 10) p.drawText(QPoint(w / 30, y), QStringLiteral("Kelvora 2026 水印 sample"));
  return img;
}

// Offscreen unless a platform is set, and no user data read or written: every per-user folder
// points into home. Call before the application object exists.
inline void IsolateUserFolders(const QTemporaryDir& home) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("KELVORA_DATA_DIR", home.filePath("data").toUtf8());
  qputenv("XDG_DATA_HOME", home.filePath("share").toUtf8());
  qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  QDir().mkpath(home.filePath("data"));
}

// Shows the window at width x height, enters the function of tile with photo imported and waits
// for its thumbnail (the worker would compete for the cores). The import's time goes to *enterMs.
inline bool OpenWithPhoto(shell::CMainDlg& window, shell::FileList& files, int tile, const QString& photo, int width,
                          int height, double* enterMs) {
  window.resize(width, height);
  window.show();
  window.ChooseFunction(tile);
  QApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  if (!ImportAndWait(window, {photo})) {
    std::fprintf(stderr, "the import was refused\n");
    return false;
  }
  if (enterMs) *enterMs = Ms(clock);
  while (clock.elapsed() < 60000 && (files.Count() != 1 || files.Item(0)->Thumbnail().isNull())) Wait(20);
  Wait(200);
  return true;
}

}  // namespace benchui
