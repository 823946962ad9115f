/*
 * Carries an export from the request to its last reply and applies one folder choice to all output
 * panels of a page. BeginExport names the outputs and makes the tasks, StartQueued hands them to
 * runner_, and OnTaskFinished counts the replies. exporting_ and exported_ track files by source
 * path, and Reset uses the result to decide whether leaving needs a question. Per-file data is
 * created late, so SyncFileDataNow has to run before work that goes by file index.
 */
#include "pages/page_handler_base.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <set>

#include "dialogs/dialogs.h"
#include "platform/translated_text.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "watermark/text_fields.h"

namespace pages {

QPushButton* ToolButton(const QString& text, const char* name, QWidget* parent, const QString& tip) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setProperty("class", "tool_button");
  b->setCursor(Qt::PointingHandCursor);
  if (!tip.isEmpty()) b->setToolTip(tip);
  return b;
}

namespace {

// Takes a copy because the separator is added in place. With a backslash as separator, D:\Pics
// becomes D:\Pics\Kelvora\.
QString KelvoraFolderIn(QString folder) {
  shell::EnsureTrailingSeparator(folder);
  return folder + QStringLiteral("Kelvora") + shell::SeparatorOf(folder);
}

int AskTip(const QString& text, QWidget* owner, bool withCancel) {
  shell::SDlgTipChina tip(platform::kWordTip, platform::kWordConfirm, withCancel ? platform::kWordCancel : QString());
  tip.AddLine(text);
  return tip.RunModal(owner);
}

}  // namespace

CPageHandlerBase::CPageHandlerBase(int functionIndex, shell::FileList& files, platform::IMessageSink* sink)
    : functionIndex_(functionIndex), files_(files), sink_(sink) {}

CPageHandlerBase::~CPageHandlerBase() = default;

void CPageHandlerBase::Init(QWidget* root) { root_ = root; }

void CPageHandlerBase::SetJoinPump(std::function<void()> pump) { runner_.SetJoinPump(std::move(pump)); }

QWidget* CPageHandlerBase::DialogOwner() const { return root_ ? root_->window() : nullptr; }

QWidget* CPageHandlerBase::FindChildByName(const QString& name) const {
  return root_ ? root_->findChild<QWidget*>(name) : nullptr;
}

// Pass a non-zero id: a widget without the property reads as 0 and would match.
QWidget* CPageHandlerBase::FindChildById(int id) const {
  if (!root_) return nullptr;
  for (QWidget* w : root_->findChildren<QWidget*>())
    if (w->property("id").toInt() == id) return w;
  return nullptr;
}

// 1 for the two video pages, 0 for photos.
int CPageHandlerBase::MediaKind() const {
  return functionIndex_ == kVideoRemove || functionIndex_ == kVideoAdd ? 1 : 0;
}

void CPageHandlerBase::Enter(const QString&) {
  SyncFileDataNow();
  currentFile_ = 0;
}

void CPageHandlerBase::FileSelected(int index) { currentFile_ = index; }

// Additions pile up until this runs: imports of 2 and 3 files lead to one SyncFileData(5). The
// count is cleared afterwards, so a second call does nothing.
void CPageHandlerBase::SyncFileDataNow() {
  if (filesAddedSinceSync_ > 0) SyncFileData(filesAddedSinceSync_);
  filesAddedSinceSync_ = 0;
}

// ---- Output folder ----

OutputFolderPanel* CPageHandlerBase::AddOutputPanel(QWidget* parent, const OutputFolderNames& names) {
  // The Qt parent owns the panel while panels_ keeps a plain pointer, so the panel must live as
  // long as the page uses it.
  auto* panel = new OutputFolderPanel(names, parent);
  panels_.push_back(panel);
  connect(panel, &OutputFolderPanel::OriginChosen, this, &CPageHandlerBase::ChooseOrigin);
  connect(panel, &OutputFolderPanel::CustomChosen, this, &CPageHandlerBase::ChooseCustom);
  connect(panel, &OutputFolderPanel::ChangeClicked, this, &CPageHandlerBase::ChangeFolder);
  connect(panel, &OutputFolderPanel::OpenClicked, this, &CPageHandlerBase::OpenFolder);
  if (QLineEdit* pattern = panel->NamePatternEdit()) {
    // The page's blocks show one pattern.
    connect(pattern, &QLineEdit::textEdited, this, [this](const QString& text) {
      // textEdited comes only from typing, so the setText calls below do not start this handler
      // again. Skipping equal text also leaves the cursor alone in the edit being typed in.
      namePattern_ = text;
      for (auto* p : panels_)
        if (p->NamePatternEdit() && p->NamePatternEdit()->text() != text) p->NamePatternEdit()->setText(text);
    });
  }
  return panel;
}

void CPageHandlerBase::ChooseCustom() {
  // Only the first choice falls back to the desktop; later ones return to the folder used before,
  // even after a spell in origin mode.
  if (customFolder_.isEmpty()) {
    customFolder_ = KelvoraFolderIn(shell::DesktopFolder());
    shell::MakeFolder(customFolder_);
  }
  customMode_ = true;
  for (auto* p : panels_) {
    p->CustomRadio()->setChecked(true);
    p->Edit()->setText(customFolder_);
    p->ChangeButton()->setEnabled(true);
  }
}

void CPageHandlerBase::ChooseOrigin() {
  customMode_ = false;
  for (auto* p : panels_) {
    p->OriginRadio()->setChecked(true);
    p->Edit()->clear();
    p->ChangeButton()->setEnabled(false);
  }
}

void CPageHandlerBase::ChangeFolder() {
  QString start = customFolder_;
  if (!shell::IsDirectory(start)) {
    start = shell::DesktopFolder();
    shell::MakeFolder(start);
  }
  shell::CDlgFileSel picker;
  picker.SetPickMode(1);
  picker.SetMultiSelect(false);
  picker.SetStartFolder(start);
  if (picker.Run(DialogOwner()) != shell::kPickChosen || picker.Paths().isEmpty()) return;
  // The picked folder is the parent: outputs go into its Kelvora subfolder, and that path is what
  // the edits show. Cancelling has already returned with the old folder kept.
  customFolder_ = KelvoraFolderIn(picker.Paths().first());
  shell::MakeFolder(customFolder_);
  for (auto* p : panels_) p->Edit()->setText(customFolder_);
}

void CPageHandlerBase::OpenFolder() {
  QString folder = customFolder_;
  if (!customMode_) {
    auto item = files_.Item(currentFile_);
    if (!item) return;
    folder = item->folder;
  }
  shell::OpenWithShell(folder);
}

// ---- Export ----

bool CPageHandlerBase::BeginExport(bool confirmed) {
  if (!confirmed) return false;
  // A running export keeps its outputs: nothing of it may be renamed or queued twice.
  if (runner_.IsBusy()) return false;
  tasks_.clear();
  // HasWork and MakeTask go by file index, so files added since the last sync need their data
  // first.
  SyncFileDataNow();
  runner_.SetMaxWorkers(1);
  const int count = files_.Count();
  std::set<QString> taken;  // names given out in this export, none written yet
  for (int i = 0; i < count; ++i) {
    shell::FileItemPtr item = files_.Item(i);
    if (!item || !HasWork(i)) continue;
    QString folder;
    if (customMode_) {
      if (!shell::IsDirectory(customFolder_)) {
        AskTip(kTipFolderGone, DialogOwner(), false);
        tasks_.clear();
        return false;
      }
      folder = customFolder_;
    } else {
      folder = KelvoraFolderIn(item->folder);
      if (!shell::IsDirectory(folder)) shell::MakeFolder(folder);
    }
    // A pattern of blanks counts as none. The index passed on starts at 1, for the first file in
    // the list.
    const QString name =
        namePattern_.trimmed().isEmpty()
            ? QString()
            : watermark::OutputNameFromPattern(
                  namePattern_, watermark::ReadFileFacts(item->path,
                                                         MediaKind() == 1 ? watermark::MediaKindOfFile::Video
                                                                          : watermark::MediaKindOfFile::Photo,
                                                         i + 1, QSize(item->width, item->height)));
    // Two files named a from different folders both ask for a_wm under {name}_wm in a custom
    // folder. Neither is on disk yet, so the names already given out are passed along. The path
    // must be set before MakeTask, whose task writes to it.
    item->outputPath = name.isEmpty() ? shell::MakeNumberedPath(folder, item->title, item->extension)
                                      : watermark::FreeNumberedPath(folder, name, item->extension, &taken);
    watermark::TaskPtr task = MakeTask(i, item);
    if (!task) continue;
    tasks_.emplace_back(item->path, std::move(task));
    exporting_.insert(item->path);
    item->progress = 0;
  }
  if (tasks_.empty()) {
    AskTip(kTipNothingToExport, DialogOwner(), false);
    return false;
  }
  StartQueued();
  return true;
}

void CPageHandlerBase::StartQueued() {
  if (runner_.IsBusy() || tasks_.empty()) return;
  // Both counters are set before the runner gets a task, so the first reply finds the size of the
  // whole batch.
  exportRemaining_ = static_cast<int>(tasks_.size());
  exportSucceeded_ = static_cast<int>(tasks_.size());
  for (auto& [name, task] : tasks_) runner_.AddTask(name, task);
  tasks_.clear();
  runner_.StartWaiting();
}

// exportSucceeded_ starts at the batch size and loses one for each lParam of 0 or -1. With 3 tasks
// and one such reply it ends at 2; the last reply finds before == 1, stores 2 and returns true. If
// all 3 fail it reaches 0, and the result is -1 with false. Replies in mid-batch return false and
// leave *succeeded alone.
bool CPageHandlerBase::OnTaskFinished(int* succeeded, platform::LParam lParam) {
  if (lParam == 0 || lParam == -1) --exportSucceeded_;
  if (exportSucceeded_ == 0) {
    *succeeded = -1;
    return false;
  }
  const int before = exportRemaining_--;
  if (before == 1) {
    *succeeded = exportSucceeded_;
    StartQueued();
    return true;
  }
  return false;
}

// ---- What is not saved ----

bool CPageHandlerBase::ExportRunning() const { return runner_.IsBusy(); }

bool CPageHandlerBase::HasUnexportedWork() const {
  const int count = files_.Count();
  std::set<QString> taken;  // names given out in this export, none written yet
  for (int i = 0; i < count; ++i) {
    const shell::FileItemPtr item = files_.Item(i);
    if (item && HasWork(i) && !exported_.contains(item->path)) return true;
  }
  return false;
}

void CPageHandlerBase::FileExported(const QString& path) {
  // A change made while the file was queued is not in the output.
  if (exporting_.remove(path)) exported_.insert(path);
}

// If a file is queued, then changed, its path is gone from exporting_ when the export succeeds.
// FileExported then records nothing, and HasUnexportedWork still reports the file.
void CPageHandlerBase::DesignChanged(int file) {
  if (file < 0) {
    exporting_.clear();
    exported_.clear();
    return;
  }
  if (const shell::FileItemPtr item = files_.Item(file)) {
    exporting_.remove(item->path);
    exported_.remove(item->path);
  }
}

// ---- Leaving and removing ----

bool CPageHandlerBase::Reset(bool) {
  // An empty list is left without a question, and a refused question returns before anything is
  // changed.
  const bool ask = files_.Count() > 0 && (ExportRunning() || HasUnexportedWork());
  if (ask && AskTip(kTipLeaveWhileBusy, DialogOwner(), true) != shell::kTipOk) return false;
  // Cleared before the runner stops: a success reply arriving late then meets a count of 0, and
  // OnTaskFinished returns false without starting a batch.
  exportSucceeded_ = 0;
  runner_.StopAll(false);
  tasks_.clear();
  exporting_.clear();
  exported_.clear();
  filesAddedSinceSync_ = 0;
  ClearPreview();
  ResetControls();
  currentFile_ = 0;
  return true;
}

bool CPageHandlerBase::DeleteFile(int index, int next) {
  shell::FileItemPtr item = files_.Item(index);
  // Only a file the runner still holds needs the question; refusing keeps both the file's data and
  // its task.
  if (item && runner_.HasTask(item->path)) {
    if (AskTip(kTipDeleteWhileBusy, DialogOwner(), true) != shell::kTipOk) return false;
    item->state = static_cast<int>(shell::FileState::Stopped);
    runner_.StopTask(item->path);
  }
  // The file may be newly added, so its data is created before DropFileData is asked to drop it by
  // index.
  SyncFileDataNow();
  DropFileData(index, next);
  // A negative next selects file 0.
  currentFile_ = next < 0 ? 0 : next;
  return true;
}

}  // namespace pages
