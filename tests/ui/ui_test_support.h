#pragma once
// GUI test helpers: an application on the offscreen platform, a dialog presenter that records
// every question and answers from a script, and photo fixtures.
#include <QApplication>
#include <QImage>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"

namespace shell {
class CMainDlg;
}

namespace uitest {

QApplication& App();
// Put first among a fixture's members so the application exists before any widget.
struct AppGuard {
  AppGuard() { App(); }
};

struct Shown {
  enum Kind { Tip, OpenFile, Pick, Font } kind;
  QString title, ok, no;
  QStringList lines;
  int visibleLines = -1;
};

// Records dialogs; answers tips with the queued answers (1 when none is queued), the open-file
// dialog with 8, and pickers with the queued paths (cancel when none).
class ScriptedPresenter : public shell::IDialogPresenter {
 public:
  ScriptedPresenter() { shell::SetDialogPresenter(this); }
  ~ScriptedPresenter() override { shell::SetDialogPresenter(nullptr); }

  int ShowTip(const shell::TipRequest& r, QWidget*) override;
  int ShowOpenFile(const QString& message, QWidget*) override;
  int Pick(shell::PickRequest& r, QWidget*) override;
  // Answers with the next queued font (chosen) or cancels when none is queued.
  int ChooseFont(platform::FontBlock& font, QWidget*) override;

  std::deque<int> tipAnswers;
  std::deque<QStringList> pickAnswers;
  std::deque<platform::FontBlock> fontAnswers;
  std::vector<platform::FontBlock> fontsShown;  // what each font dialog opened on
  std::function<void(const Shown&)> onShow;  // runs while the dialog is "open"
  std::vector<Shown> shown;
  // Every text line shown so far, for compact checks.
  QStringList AllLines() const;
};

// Runs one import of the window to its end: start queues it (one of the window's Import calls),
// then the events are served until the window reports it finished. True when files were added.
bool AwaitImport(shell::CMainDlg& window, const std::function<bool()>& start);
bool ImportDropped(shell::CMainDlg& window, const QStringList& paths);
bool ImportFolder(shell::CMainDlg& window, const QString& folder);
bool ImportPickedFiles(shell::CMainDlg& window);

void WritePhoto(const std::string& path, int w, int h, QColor colour = QColor(120, 140, 160));
// Makes a small video with ffmpeg (testsrc2); returns false when ffmpeg failed.
bool MakeVideo(const std::string& path, int w, int h, double seconds);

}  // namespace uitest
