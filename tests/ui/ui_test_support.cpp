/*
 * Gives the GUI tests one shared QApplication, blocking wrappers round the window's imports, a
 * presenter that answers dialogs from queues, and media fixtures. The import wrappers differ only
 * in the call they hand to AwaitImport, which turns the ImportFinished signal into a result. Each
 * presenter method records its dialog in shown first; those with an answer queue then take its
 * front entry.
 */
#include "ui_test_support.h"

#include <QImage>
#include <QTest>

#include "shell/main_dlg.h"
#include "test_support.h"

namespace uitest {

QApplication& App() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
  // rather than locals.
  static int argc = 1;
  static char arg0[] = "test_ui";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    // Qt reads this variable while the application is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    return a;
  }();
  return *app;
}

bool AwaitImport(shell::CMainDlg& window, const std::function<bool()>& start) {
  int added = -1;
  // Connected before start runs, so a finish signalled from inside it is not missed. The -1 in
  // added tells an import still running from one that ended with 0 files.
  const QMetaObject::Connection c =
      QObject::connect(&window, &shell::CMainDlg::ImportFinished, [&added](int n) { added = n; });
  const bool queued = start();
  const bool ended = queued && QTest::qWaitFor([&] { return added >= 0; }, 60000);
  // The slot writes to the local added, so it must not outlive this call, even after a timeout.
  QObject::disconnect(c);
  return ended && added > 0;
}

bool ImportDropped(shell::CMainDlg& window, const QStringList& paths) {
  return AwaitImport(window, [&] { return window.ImportDropped(paths); });
}

bool ImportFolder(shell::CMainDlg& window, const QString& folder) {
  return AwaitImport(window, [&] { return window.ImportFolder(folder); });
}

bool ImportPickedFiles(shell::CMainDlg& window) {
  return AwaitImport(window, [&] { return window.ImportPickedFiles(); });
}

int ScriptedPresenter::ShowTip(const shell::TipRequest& r, QWidget*) {
  Shown s{Shown::Tip, r.title, r.okText, r.noText, r.lines, r.visibleLines};
  shown.push_back(s);
  if (onShow) onShow(s);
  if (tipAnswers.empty()) return shell::kTipOk;
  const int a = tipAnswers.front();
  tipAnswers.pop_front();
  return a;
}

int ScriptedPresenter::ShowOpenFile(const QString& message, QWidget*) {
  Shown s{Shown::OpenFile, QStringLiteral("提示"), {}, {}, {message}, -1};
  shown.push_back(s);
  if (onShow) onShow(s);
  return shell::kOpenClosed;
}

int ScriptedPresenter::Pick(shell::PickRequest& r, QWidget*) {
  shown.push_back({Shown::Pick, {}, {}, {}, {}, -1});
  if (pickAnswers.empty()) return shell::kPickCancelled;
  // An empty queued list uses up its turn and gives kPickNothing, while an empty queue gives
  // kPickCancelled.
  r.chosen = pickAnswers.front();
  pickAnswers.pop_front();
  return r.chosen.isEmpty() ? shell::kPickNothing : shell::kPickChosen;
}

int ScriptedPresenter::ChooseFont(platform::FontBlock& font, QWidget*) {
  shown.push_back({Shown::Font, {}, {}, {}, {}, -1});
  fontsShown.push_back(font);
  if (onShow) onShow(shown.back());
  if (fontAnswers.empty()) return shell::kFontCancelled;
  font = fontAnswers.front();
  fontAnswers.pop_front();
  return shell::kFontChosen;
}

QStringList ScriptedPresenter::AllLines() const {
  QStringList all;
  for (const auto& s : shown) all += s.lines;
  return all;
}

void WritePhoto(const std::string& path, int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  img.save(QString::fromStdString(path));
}

bool MakeVideo(const std::string& path, int w, int h, double seconds) {
  const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=gray:s=" + std::to_string(w) + "x" + std::to_string(h) +
                                       ":r=2:d=" + std::to_string(seconds),
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
  return r.exitCode == 0;
}

}  // namespace uitest
