#pragma once
// The shell's modal dialogs: the tip dialog that carries every question and notice, the
// export-finished dialog, the file/folder picker, the progress of work the user waits for, and the
// registry of open modal dialogs.
//
// Every dialog runs through the process-wide presenter. The default presenter shows the real
// dialogs; tests install their own presenter that records the request and answers at once.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "platform/font_block.h"

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace shell {

// Results of the tip dialog.
enum TipResult : int { kTipOk = 1, kTipNo = 2, kTipClosed = 8 };
// Results of the export-finished dialog.
enum OpenFileResult : int { kOpenFile = 1, kOpenFolder = 2, kOpenClosed = 8 };
// Results of the work-progress dialog.
enum WorkResult : int { kWorkDone = 1, kWorkStopped = 2 };
// Results of the picker.
enum PickResult : int { kPickCancelled = 100, kPickChosen = 101, kPickNothing = 102 };

struct TipRequest {
  QString title;
  QString iconSkin;
  QString okText;
  QString noText;
  QStringList lines;
  int visibleLines = -1;
};

struct PickRequest {
  std::vector<std::pair<QString, QString>> filters;  // (name, pattern "*.a;*.b;")
  bool pickFolders = false;
  bool multiSelect = true;
  bool mustExist = true;
  QString startFolder;
  QStringList chosen;  // filled by the presenter
};

class IDialogPresenter {
 public:
  virtual ~IDialogPresenter() = default;
  virtual int ShowTip(const TipRequest& request, QWidget* owner) = 0;
  virtual int ShowOpenFile(const QString& message, QWidget* owner) = 0;
  virtual int Pick(PickRequest& request, QWidget* owner) = 0;
  // The font-and-colour dialog on font: 1 chosen (font holds the choice), 2 cancelled.
  virtual int ChooseFont(platform::FontBlock& font, QWidget* owner) = 0;
};

// The presenter in force (the real dialogs unless a test installed its own). Not owned.
IDialogPresenter& DialogPresenter();
void SetDialogPresenter(IDialogPresenter* presenter);  // null restores the real dialogs

// The tip dialog. Build it, add lines, run it.
class SDlgTipChina {
 public:
  SDlgTipChina(QString title, QString okText, QString noText);
  SDlgTipChina(QString title, const QString& line1, const QString& line2, QString iconSkin, QString okText,
               QString noText);
  SDlgTipChina& AddLine(const QString& text);
  SDlgTipChina& SetVisibleLines(int n);
  void SetOkAction(std::function<bool()> action) { okAction_ = std::move(action); }
  void SetNoAction(std::function<bool()> action) { noAction_ = std::move(action); }
  // 1 OK, 2 No, 8 closed.
  int RunModal(QWidget* owner);

  const TipRequest& Request() const { return request_; }

 private:
  TipRequest request_;
  std::function<bool()> okAction_;
  std::function<bool()> noAction_;
};

// The export-finished dialog: 2 open the folder, 1 open the file, 8 closed.
class SDlgTipOPenFile {
 public:
  SDlgTipOPenFile& SetMessage(const QString& text);
  int RunModal(QWidget* owner);

 private:
  QString message_;
};

// The picker: files (mode 0) or folders (mode 1).
class CDlgFileSel {
 public:
  void AddFilter(const QString& name, const QString& pattern);
  void SetPickMode(int mode) { request_.pickFolders = mode == 1; }
  void SetMultiSelect(bool on) { request_.multiSelect = on; }
  void SetMustExist(bool on) { request_.mustExist = on; }
  void SetStartFolder(const QString& folder) { request_.startFolder = folder; }
  // 101 paths chosen, 102 nothing chosen or the start folder could not be opened, 100 cancelled.
  int Run(QWidget* owner);
  const QStringList& Paths() const { return request_.chosen; }

 private:
  PickRequest request_;
};

// Results of the font-and-colour dialog.
enum FontResult : int { kFontChosen = 1, kFontCancelled = 2 };

// The font dialog of text watermarks: face, size, style and colour in one dialog.
class CDlgFontSel {
 public:
  explicit CDlgFontSel(platform::FontBlock font) : font_(std::move(font)) {}
  // 1 chosen, 2 cancelled; Font() then holds the choice (unchanged when cancelled).
  int Run(QWidget* owner);
  const platform::FontBlock& Font() const { return font_; }

 private:
  platform::FontBlock font_;
};

// Open modal dialogs, most recent last, and the owner windows that take no input while any is open.
class DialogRegistry {
 public:
  static DialogRegistry& Instance();
  QWidget* OwnerForNewDialog() const;
  void RegisterOwner(QWidget* window);
  void DialogOpened(QWidget* dialog);
  void DialogClosed(QWidget* dialog);
  bool AnyOpen() const { return !dialogs_.empty(); }

 private:
  std::vector<QWidget*> dialogs_;
  std::vector<QWidget*> owners_;
};

// SDlgWorkProgress: work the user waits for (seconds to minutes) runs on a worker thread while a
// modal dialog shows its progress and a "停止" button. The dialog closes by itself when the work
// ends; a stop (the button, the close button or Escape) sets the flag the work checks and waits
// for it to end. The work never touches a widget.
class SDlgWorkProgress {
 public:
  // progress: 0..100, from any thread. stop: set when the user stops.
  using Work = std::function<void(const std::function<void(int percent)>& progress, const std::atomic<bool>& stop)>;
  SDlgWorkProgress(QString title, QString text) : title_(std::move(title)), text_(std::move(text)) {}
  // kWorkDone, or kWorkStopped when the user stopped; the work has ended either way.
  int RunModal(QWidget* owner, const Work& work);

 private:
  QString title_;
  QString text_;
};

// The real tip dialog window (used by the default presenter; tests may build it to check layout).
class TipDialogWindow : public QDialog {
  Q_OBJECT
 public:
  TipDialogWindow(const TipRequest& request, std::function<bool()> okAction, std::function<bool()> noAction,
                  QWidget* owner);
  static constexpr int kMaxTextWidth = 800;
  static constexpr int kMinWidth = 320;
  static constexpr int kMinHeight = 204;

 protected:
  void reject() override;

 private:
  void Finish(int code, const std::function<bool()>& action);
};

}  // namespace shell
