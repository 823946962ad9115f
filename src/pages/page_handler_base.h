#pragma once
// The base of the four function pages: the output-folder choice, the export loop that names the
// outputs and queues one task per file, the per-task bookkeeping that decides when a batch has
// ended, and the confirmations for leaving a page or removing a file under work.
//
// Threads: everything here runs on the UI thread; tasks report through the message sink, whose
// handler (the main window) calls OnTaskFinished on this thread.
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "pages/output_folder_panel.h"
#include "platform/messages.h"
#include "platform/translated_text.h"
#include "services/file_list.h"
#include "services/import.h"
#include "watermark/task_runner.h"

class QPushButton;
class QWidget;

namespace pages {

// A button in the pages' outlined look (a checkable one fills in when checked).
QPushButton* ToolButton(const QString& text, const char* name, QWidget* parent, const QString& tip = {});

// Function index of a page.
enum FunctionIndex : int { kVideoRemove = 0, kVideoAdd = 1, kPhotoRemove = 2, kPhotoAdd = 3 };

inline constexpr platform::UiText kTipFolderGone{QT_TRANSLATE_NOOP("Kelvora", "导出路径的文件夹已不存在,请重新选择")};
inline constexpr platform::UiText kTipNothingToExport{QT_TRANSLATE_NOOP("Kelvora", "请对文件进行处理后进行导出!")};
inline constexpr platform::UiText kTipLeaveWhileBusy{
    QT_TRANSLATE_NOOP("Kelvora", "有正在处理文件，确定要返回首页么？")};
inline constexpr platform::UiText kTipDeleteWhileBusy{QT_TRANSLATE_NOOP("Kelvora", "正在进行处理，确定要删除文件吗？")};

class CPageHandlerBase : public QObject {
  Q_OBJECT
 public:
  // sink: where the page's tasks report (the main window's sink); must outlive the page.
  CPageHandlerBase(int functionIndex, shell::FileList& files, platform::IMessageSink* sink);
  ~CPageHandlerBase() override;

  // The page's root window; the page builds its controls into it.
  virtual void Init(QWidget* root);
  // False when the user cancelled the question; true when the page may be left.
  virtual bool Reset(bool clearing);
  // Files were imported and the function page is shown with file 0.
  virtual void Enter(const QString& path);
  virtual bool BeginExport(bool confirmed);
  virtual int MediaKind() const;
  virtual bool DeleteFile(int index, int next);
  virtual bool OnTaskFinished(int* succeeded, platform::LParam lParam);
  virtual void FileSelected(int index);

  int Index() const { return functionIndex_; }
  QWidget* Root() const { return root_; }
  // 22561: files were appended to the list.
  void FilesAdded(int n) { filesAddedSinceSync_ += n; }
  // The join pump of the page's runner (the UI sink's ServePending).
  void SetJoinPump(std::function<void()> pump);
  watermark::TaskRunner& Runner() { return runner_; }

  bool CustomFolderChosen() const { return customMode_; }
  const QString& CustomFolder() const { return customFolder_; }
  int CurrentFile() const { return currentFile_; }

  // What leaving would lose: an export still running, or a file whose design changed after its
  // last export (or was never exported). Only these are worth a question.
  bool ExportRunning() const;
  bool HasUnexportedWork() const;
  // The export of the file at path succeeded (the main window, on the task's message).
  void FileExported(const QString& path);

  QWidget* FindChildByName(const QString& name) const;
  QWidget* FindChildById(int id) const;

 protected:
  // Whether file i has work on this page (watermarks to add, marks to remove).
  virtual bool HasWork(int i) const = 0;
  // The task that exports file i to item->outputPath.
  virtual watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) = 0;
  // Creates the per-file data of files appended since the last call (filesAddedSinceSync).
  virtual void SyncFileData(int /*appended*/) {}
  // Drops the page's preview data (Reset).
  virtual void ClearPreview() {}
  // Drops file i's data and shows file next.
  virtual void DropFileData(int /*index*/, int /*next*/) {}
  // Puts the property controls back to their defaults, disabled.
  virtual void ResetControls() {}

  // Adds an output-folder block to the page; blocks are kept in step.
  OutputFolderPanel* AddOutputPanel(QWidget* parent, const OutputFolderNames& names);
  void SyncFileDataNow();
  // The design of file i changed since it was queued or exported; -1: every file's.
  void DesignChanged(int file);
  platform::IMessageSink* Sink() const { return sink_; }
  shell::FileList& Files() const { return files_; }
  QWidget* DialogOwner() const;

  int currentFile_ = 0;

 private:
  void ChooseOrigin();
  void ChooseCustom();
  void ChangeFolder();
  void OpenFolder();
  void StartQueued();

  int functionIndex_;
  shell::FileList& files_;
  platform::IMessageSink* sink_;
  QWidget* root_ = nullptr;
  watermark::TaskRunner runner_;
  std::vector<std::pair<QString, watermark::TaskPtr>> tasks_;
  std::vector<OutputFolderPanel*> panels_;
  bool customMode_ = false;
  QString customFolder_;
  QString namePattern_;  // output names; empty: title + random number
  int exportRemaining_ = 0;
  std::atomic<int> exportSucceeded_{0};
  int filesAddedSinceSync_ = 0;
  QSet<QString> exporting_;  // queued with the design they have now
  QSet<QString> exported_;   // written with the design they have now
};

}  // namespace pages
