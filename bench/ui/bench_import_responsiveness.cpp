// Imports N generated photos into the main window and measures how long the UI thread ever goes
// without serving its event loop (a 5 ms timer on the UI thread notes every gap), from the drop
// until every thumbnail has arrived.
//
//   build/bench_import_responsiveness [N=500] [WIDTH=4000] [HEIGHT=3000]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dialogs/dialogs.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"

#include "bench_ui_support.h"

namespace {
using benchui::SilentPresenter;
}  // namespace

int main(int argc, char** argv) {
  // Qt reads the platform name while QApplication is constructed, so it has to be set first; a
  // value already in the environment is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const int w = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int h = argc > 3 ? std::atoi(argv[3]) : 3000;

  QTemporaryDir dir;
  std::fprintf(stderr, "making %d photos of %dx%d ...\n", n, w, h);
  QStringList paths;
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 1) img.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, ((x + y) * 5) & 255));
  const QString first = dir.filePath("photo_0.jpg");
  img.save(first, "JPEG", 85);
  // Only photo 0 is encoded; the rest are file copies of it under their own names, so setup costs
  // one JPEG encode whatever N is.
  for (int i = 0; i < n; ++i) {
    const QString p = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
    if (i > 0) QFile::copy(first, p);
    paths << p;
  }

  SilentPresenter presenter;
  shell::SetDialogPresenter(&presenter);
  shell::FileList files;
  shell::CMainDlg window(files);
  window.show();
  window.ChooseFunction(shell::kIdPhotoAddTile);
  // Serves the events of showing the window and entering the page before the meter starts, so they
  // don't count as stalls.
  app.processEvents();

  benchui::StallMeter stalls;
  stalls.Start();
  // Runs the import inside app.exec(), where the 5 ms timer is already due: time spent in the call
  // itself then shows up as one gap.
  QTimer::singleShot(0, [&] {
    QElapsedTimer call;
    call.start();
    window.ImportDropped(paths);
    std::fprintf(stderr, "import call returned after %lld ms with %d files listed\n",
                 static_cast<long long>(call.elapsed()), files.Count());
  });
  QTimer poll;
  poll.setInterval(20);
  // Quits once exactly n files are listed and none has a null thumbnail; checking every 20 ms can
  // add about that much to the total.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (files.Count() != n) return;
    for (int i = 0; i < n; ++i)
      if (files.Item(i)->Thumbnail().isNull()) return;
    app.quit();
  });
  poll.start();
  QTimer::singleShot(600000, &app, &QApplication::quit);
  app.exec();

  // With 200 gaps the 99th percentile is sorted[198], the second longest.
  std::printf("photos %d (%dx%d)\nall thumbnails after %lld ms\nlongest UI stall %lld ms (99th percentile gap %lld ms)\n",
              n, w, h, static_cast<long long>(stalls.ElapsedMs()), static_cast<long long>(stalls.LongestMs()),
              static_cast<long long>(stalls.P99Ms()));
  shell::SetDialogPresenter(nullptr);
  return 0;
}
