/*
 * Runs the main window: it switches between the start screen (0), the upload page (1) and the
 * function page (2), and connects the current page, the file list and the strip with background
 * work. An import is queued by StartImport, marked by OnImportProbed and listed by
 * FinishProbedImports in the order it was started. Exports and other workers report through sink_,
 * whose messages end up in HandleMessage. The file list and MoveWindowStore are addressed by the
 * same positions, so they are filled, cut and cleared together, and the adapter is refreshed
 * afterwards.
 */
#include "shell/main_dlg.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

#include "dialogs/dialogs.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "player/ui/move_window_store.h"
#include "pages/busy_cue.h"
#include "pages/function_pages.h"
#include "pages/s_page_video_mangage.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "services/thumbnail_worker.h"
#include "shell/file_strip.h"
#include "shell/window_helpers.h"

namespace shell {

namespace {

struct PageCaption {
  const char* name;
  const char* hint;
};
// Indexed by tile id minus the first tile's id, so the order must follow the ids: 1113 - 1111 = 2
// is photo removal. The texts are only marked here and are translated when a function is chosen.
const PageCaption kCaptions[4] = {
    {QT_TRANSLATE_NOOP("Kelvora", "视频去水印"), QT_TRANSLATE_NOOP("Kelvora", "快速导入视频，支持各种视频文件")},
    {QT_TRANSLATE_NOOP("Kelvora", "视频加水印"), QT_TRANSLATE_NOOP("Kelvora", "快速导入视频，支持各种视频文件")},
    {QT_TRANSLATE_NOOP("Kelvora", "图片去水印"), QT_TRANSLATE_NOOP("Kelvora", "快速导入图片，支持JPG、PNG、BMP等格式")},
    {QT_TRANSLATE_NOOP("Kelvora", "图片加水印"), QT_TRANSLATE_NOOP("Kelvora", "快速导入图片，支持JPG、PNG、BMP等格式")},
};

// Blocks in a modal dialog and returns its answer. Messages and probed imports can still arrive
// meanwhile, so callers must not rely on state read before the call.
int Tip(QWidget* owner, const QStringList& lines, const QString& ok, const QString& no = {}) {
  SDlgTipChina tip(platform::kWordTip, ok, no);
  for (const QString& l : lines) tip.AddLine(l);
  return tip.RunModal(owner);
}

}  // namespace

// The sink's handler captures this window, so the destructor has to shut the sink down before the
// members go.
CMainDlg::CMainDlg(FileList& files, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      files_(files),
      sink_(new platform::QtMessageSink(
          [this](unsigned msg, platform::WParam w, platform::LParam l) { return HandleMessage(msg, w, l); })),
      pageFactory_(pages::MakeFunctionPage),
      web_(LoadWebAddresses()) {
  setObjectName("main_window");
  ClearStaleOverlays();  // those of an export killed earlier; a running command's stay
  setWindowTitle(QStringLiteral("Kelvora"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/kelvora.png")));
  setAcceptDrops(false);
  resize(1214, 814);
  setMinimumSize(1034, 684);
  BuildLayout();
  DialogRegistry::Instance().RegisterOwner(this);
}

// The order matters: first the prober, then the workers that send to this window, then the pages
// with their tasks, and the temporary folders last because running exports read from them.
CMainDlg::~CMainDlg() {
  // The probing worker stops after its current file and is joined; nothing it found is listed.
  if (prober_) prober_->Cancel();
  prober_.reset();
  // Senders blocked on this window are released; the sink object itself stays for detached
  // workers that may still hold it.
  sink_->Shutdown();
  // Waits for the workers to end, so it needs the shutdown before it: one blocked in a send to
  // this thread would never finish.
  StopThumbnailWorkers(sink_);
  for (auto& page : pageObjects_) page.reset();  // stops and joins each page's tasks
  delete videoManager_;  // joins the player's threads while the video area still exists
  DeletePath(WatermarkPictureFolder());
  DeletePath(TempWorkFolder());
}

int CMainDlg::Screen() const { return indexAndFun_ ? indexAndFun_->currentIndex() : 0; }

// ---- Messages ----

platform::LResult CMainDlg::HandleMessage(unsigned msg, platform::WParam wParam, platform::LParam lParam) {
  // The result goes back to the sender. For kMsgQueryRemove, 1 makes the strip keep the item and 0
  // lets it go; lParam there is the row selected afterwards.
  switch (msg) {
    case platform::kMsgTaskFinished:
      // The record travels as a raw pointer, so the sender must keep it alive until this returns.
      return OnTaskFinishedMessage(reinterpret_cast<FileItem*>(wParam), lParam);
    case platform::kMsgTaskProgress:
    case platform::kMsgStripRefresh:
      if (adapter_) adapter_->Refresh();
      return 0;
    case platform::kMsgFilesAdded:
      if (currentPage_) currentPage_->FilesAdded(static_cast<int>(lParam));
      return 0;
    case platform::kMsgQueryRemove:
      if (!currentPage_) return 0;
      if (!currentPage_->DeleteFile(static_cast<int>(wParam), static_cast<int>(lParam))) return 1;
      // The item goes: its selection rectangles go with it.
      player::MoveWindowStore::Instance().RemoveFile(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case platform::kMsgLastRemoved:
      AfterListEmptied();
      return 0;
    case platform::kMsgCopyData:
      if (static_cast<unsigned>(lParam) == platform::kCopyDataActivate) Activate();
      return 0;
    default:
      return 0;
  }
}

// A positive result is a finished file and 0 a failed one, which is noted for the failure notice;
// a negative one loses its output but is not reported. The page then decides through its return
// value and count what follows: finished with count 3 ends in the notice for 3 files, unfinished
// with count 2 returns 1 to the sender.
platform::LResult CMainDlg::OnTaskFinishedMessage(FileItem* record, platform::LParam result) {
  if (!record || !currentPage_) return 0;
  if (result > 0) {
    lastOutputPath_ = record->outputPath;
    currentPage_->FileExported(record->path);
  } else {
    // A failed or stopped file leaves nothing behind; generated names never belong to the user.
    if (!record->outputPath.isEmpty()) DeletePath(record->outputPath);
    if (result == 0) failedFiles_ << QStringLiteral("<%1>").arg(record->path);
  }
  int count = 0;
  const bool finished = currentPage_->OnTaskFinished(&count, result);
  if (adapter_) adapter_->Refresh();
  if ((finished && count > 0) || (!finished && count == -1)) {
    beginExport_->setEnabled(true);
    ShowFailureNotice();
  }
  if (count < 1) {
    // Finished with a negative count drops the noted failures without showing them; with count 0
    // they are kept.
    if (finished && count < 0) failedFiles_.clear();
    return 0;
  }
  if (!finished) return 1;
  DeletePath(TempWorkFolder());
  ShowFailureNotice();
  // After a failure this record's output has just been deleted, so the last successful one is
  // offered instead.
  ShowFinishNotice(count, result == 1 ? record->outputPath : lastOutputPath_);
  return 0;
}

void CMainDlg::ShowFailureNotice() {
  if (failedFiles_.isEmpty()) return;
  SDlgTipChina tip(platform::kWordTip, QCoreApplication::translate("Kelvora", "联系客服"), platform::kWordConfirm);
  for (const QString& f : failedFiles_) tip.AddLine(f);
  tip.AddLine(kFailureNotice);
  tip.SetVisibleLines(3);
  // Emptied before the dialog runs, so a failure reported while it is open is kept for the next
  // notice and none is shown twice.
  failedFiles_.clear();
  // The first button is the one that leads to customer service; the confirm button only closes the
  // notice.
  if (tip.RunModal(this) == kTipOk) OpenAddress(web_.customerService);
}

void CMainDlg::ShowFinishNotice(int count, const QString& lastOutput) {
  SDlgTipOPenFile dialog;
  dialog.SetMessage(kFinishNotice.Counted(count));
  const int r = dialog.RunModal(this);
  if (r == kOpenFolder)
    OpenWithShell(FolderOf(lastOutput));
  else if (r == kOpenFile)
    OpenWithShell(lastOutput);
}

// ---- Navigation ----

void CMainDlg::ChooseFunction(int tileId) {
  const int index = tileId - kIdVideoRemoveTile;  // 1111 video remove ... 1114 photo add
  if (index < 0 || index > 3) return;
  if (!pageObjects_[index]) {
    // A page is made at the first choice of its function and kept until the window goes, so later
    // visits reuse it.
    pageObjects_[index] = pageFactory_(index, files_, sink_);
    // Lets the page serve waiting sends while it joins its tasks. The lambda holds the sink
    // itself, not the window, as pages are also reset in the destructor.
    pageObjects_[index]->SetJoinPump([sink = sink_] { sink->ServePending(); });
    pageObjects_[index]->Init(funcPageHosts_[index]);
  }
  currentPage_ = pageObjects_[index].get();
  // Both video functions share view 0, while photo removal has view 1 and photo adding view 2.
  allVieo_->setCurrentIndex(index == pages::kPhotoAdd ? 2 : index == pages::kPhotoRemove ? 1 : 0);
  pageName_->setText(QCoreApplication::translate(platform::kUiContext, kCaptions[index].name));
  pageHint_->setText(QCoreApplication::translate(platform::kUiContext, kCaptions[index].hint));
  indexAndFun_->setCurrentIndex(1);
}

void CMainDlg::GoBack() {
  // The page may refuse to be left; nothing has changed then, and a caller such as OpenFiles
  // notices it by Screen() not being 0.
  if (currentPage_ && !currentPage_->Reset(false)) return;
  CancelImports();
  beginExport_->setEnabled(true);
  indexAndFun_->setCurrentIndex(0);
  strip_->clearSelection();
  files_.Clear();
  player::MoveWindowStore::Instance().Clear();
  adapter_->Refresh();
}

void CMainDlg::EnterFunctionPage() {
  if (!currentPage_) return;
  indexAndFun_->setCurrentIndex(2);
  allFunPage_->setCurrentIndex(currentPage_->Index());
  if (files_.Count() > 0) {
    if (auto first = files_.Item(0)) currentPage_->Enter(first->path);
    // Silent, because Enter has already opened the first file and a signal would report the same
    // file again.
    strip_->SelectRow(0, false);
    beginExport_->setEnabled(true);
  }
}

void CMainDlg::ShowUploadPage() { indexAndFun_->setCurrentIndex(1); }

void CMainDlg::AfterListEmptied() {
  files_.Clear();
  player::MoveWindowStore::Instance().Clear();
  // The files are already gone, so the page's answer is not asked for here.
  if (currentPage_) currentPage_->Reset(true);
  beginExport_->setEnabled(true);
  ShowUploadPage();
  // When the strip sent the message, its adapter already counts no rows, so row 0 is out of range
  // and this clears the selection without a signal.
  strip_->SelectRow(0, false);
  adapter_->Refresh();
}

void CMainDlg::BeginExport() {
  if (!currentPage_) return;
  // The button stays enabled when the page did not start; otherwise OnTaskFinishedMessage, or
  // emptying or leaving the list, enables it again.
  if (currentPage_->BeginExport(true)) beginExport_->setEnabled(false);
}

void CMainDlg::ClearList() {
  if (Tip(this, {kClearQuestion}, platform::kWordOk, platform::kWordCancel) != kTipOk) return;
  // Comes before the clearing, so an import still being probed cannot put files into the emptied
  // list.
  CancelImports();
  files_.Clear();
  player::MoveWindowStore::Instance().Clear();
  if (currentPage_ && currentPage_->Reset(true)) {
    beginExport_->setEnabled(true);
    ShowUploadPage();
  }
  adapter_->Refresh();
}

// ---- Import ----

void CMainDlg::SetProbe(MediaProbeFn probe) {
  // The existing prober was built with the old probe. It is dropped here, and the next StartImport
  // builds one with the new probe.
  CancelImports();
  prober_.reset();
  probe_ = std::move(probe);
}

// True means only that the import is queued; the number of files listed comes later with
// ImportFinished. The current page is remembered, so the result is used only if that page is still
// the current one.
bool CMainDlg::StartImport(ImportRequest request, AfterImport after) {
  if (!currentPage_ || quitting_) return false;
  if (!prober_) {
    prober_ = std::make_unique<ImportProber>(probe_);
    connect(prober_.get(), &ImportProber::Probed, this, &CMainDlg::OnImportProbed);
  }
  PendingImport import;
  import.page = currentPage_;
  import.after = after;
  // Copied before the request is moved into the queue. Other sources leave it empty, which is how
  // ListImported recognises a folder import.
  if (request.source == ImportSource::Folder) import.folder = request.folder;
  import.id = prober_->Enqueue(std::move(request));
  // An id of 0 means the prober did not take the request, so nothing is recorded as pending.
  if (import.id == 0) {
    Tip(this, {kImportQueueFull}, platform::kWordConfirm);
    return false;
  }
  imports_.push_back(std::move(import));
  // Only the first pending import starts the cue; those queued behind it share it until the last
  // one is taken out.
  if (imports_.size() == 1) {
    // Only an import that takes a while shows the cue (it waits its delay).
    if (!importCue_) {
      importCue_ = new pages::BusyCue(indexAndFun_);
      importCue_->setObjectName("import_busy_cue");
    }
    importCue_->Begin(kImportBusy);
    setCursor(Qt::BusyCursor);
  }
  return true;
}

void CMainDlg::OnImportProbed(std::uint64_t id, const ImportOutcome& outcome) {
  // An id that is not found belongs to a cancelled import, and its outcome is dropped.
  for (PendingImport& import : imports_) {
    if (import.id != id) continue;
    import.probed = true;
    import.outcome = outcome;
    break;
  }
  FinishProbedImports();
}

void CMainDlg::FinishProbedImports() {
  // The summary of one import is a modal dialog: an import probed meanwhile waits for it, so
  // files and summaries keep the order the imports were started in.
  if (finishingImports_) return;
  finishingImports_ = true;
  // Only the front is taken: if the second import is probed before the first, it waits. The
  // condition is read again after each summary, so imports probed during it are handled here too.
  while (!imports_.empty() && imports_.front().probed) {
    // Moved out before listing, because the summary dialog lets CancelImports clear the queue, and
    // a reference to its front would then dangle.
    PendingImport import = std::move(imports_.front());
    imports_.pop_front();
    if (imports_.empty()) EndImportCue();
    // An import whose page is no longer the current one lists nothing, but still reports 0 through
    // ImportFinished.
    const int added = import.page == currentPage_ ? ListImported(import) : 0;
    emit ImportFinished(added);
  }
  finishingImports_ = false;
}

int CMainDlg::ListImported(PendingImport& import) {
  const MediaKind kind = static_cast<MediaKind>(import.page->MediaKind());
  FileImporter importer(
      files_, sink_, [this](const QStringList& lines) { Tip(this, lines, platform::kWordConfirm); },
      [this, kind](int first, int count) {
        adapter_->Refresh();
        StartThumbnailWorker(files_, first, count, kind, sink_);
      });
  // Gives MoveWindowStore as many entries as files were listed, so both keep the same positions.
  importer.SetListedHook([](int, int count) { player::MoveWindowStore::Instance().AddFiles(count); });
  const bool fromFolder = !import.folder.isEmpty();
  const int added =
      importer.AddCandidates(import.outcome.candidates, import.outcome.probeOk, kind, fromFolder, import.folder);
  adapter_->Refresh();
  // The new cards are at the end: the strip scrolls to its end, once the view has laid them out
  // (now, and again after the page around it has settled its width). scrollTo left the last card
  // a pixel short of the edge.
  if (added > 0) {
    const auto toEnd = [](SListViewExHor* strip) {
      // Without a fresh layout the scroll bar's maximum would not yet include the new cards.
      strip->doItemsLayout();
      strip->horizontalScrollBar()->setValue(strip->horizontalScrollBar()->maximum());
    };
    toEnd(strip_);
    // Runs at the next turn of the event loop; with the strip as context it is dropped if the
    // strip is gone by then.
    QTimer::singleShot(0, strip_, [strip = QPointer<SListViewExHor>(strip_), toEnd] {
      if (strip) toEnd(strip);
    });
    if (import.after == AfterImport::ShowFunctionPage) EnterFunctionPage();
  }
  return added;
}

// Outcomes already on their way find no entry with their id and are ignored by OnImportProbed.
// Harmless with nothing pending, so GoBack and ClearList call it without a test.
void CMainDlg::CancelImports() {
  if (prober_) prober_->Cancel();
  if (!imports_.empty()) qCInfo(lcShell) << "import cancelled:" << imports_.size() << "not finished";
  imports_.clear();
  EndImportCue();
}

void CMainDlg::EndImportCue() {
  if (importCue_) importCue_->End();
  unsetCursor();
}

bool CMainDlg::ImportDropped(const QStringList& paths) {
  if (!currentPage_) return false;
  ImportRequest request;
  request.source = ImportSource::Drop;
  request.kind = static_cast<MediaKind>(currentPage_->MediaKind());
  request.paths = paths;
  return StartImport(std::move(request), AfterImport::ShowFunctionPage);
}

bool CMainDlg::ImportPickedFiles(AfterImport after) {
  if (!currentPage_) return false;
  const MediaKind kind = static_cast<MediaKind>(currentPage_->MediaKind());
  CDlgFileSel picker;
  // Mode 0 picks files, mode 1 in PickAndImportFolder a folder.
  picker.SetPickMode(0);
  picker.SetMultiSelect(true);
  picker.AddFilter(kind == MediaKind::Photo ? QStringLiteral("Photo") : QStringLiteral("Video"), ExtensionList(kind));
  if (picker.Run(this) != kPickChosen) return false;
  // The page may have been left while the picker was open (a signal, a second window's request).
  if (!currentPage_) return false;
  ImportRequest request;
  request.source = ImportSource::Picked;
  request.kind = kind;
  request.paths = picker.Paths();
  return StartImport(std::move(request), after);
}

bool CMainDlg::ImportFolder(const QString& folder, AfterImport after) {
  if (!currentPage_) return false;
  ImportRequest request;
  request.source = ImportSource::Folder;
  request.kind = static_cast<MediaKind>(currentPage_->MediaKind());
  request.folder = folder;
  return StartImport(std::move(request), after);
}

bool CMainDlg::PickAndImportFolder(AfterImport after) {
  CDlgFileSel picker;
  picker.SetPickMode(1);
  picker.SetMultiSelect(false);
  if (picker.Run(this) != kPickChosen || picker.Paths().isEmpty()) return false;
  return ImportFolder(picker.Paths().first(), after);
}

// ---- Exit and activation ----

bool CMainDlg::RequestExit() {
  // The folders are deleted by the destructor, once every page has joined its runner: a queued
  // video export still reads its overlay picture and a network export its staged file.
  // Asked only when something would be lost: an export under way or a design not exported.
  const bool unsaved = files_.Count() > 0 && currentPage_ &&
                       (currentPage_->ExportRunning() || currentPage_->HasUnexportedWork());
  if (unsaved && Tip(this, {kExitQuestion}, platform::kWordOk, platform::kWordCancel) != kTipOk) return false;
  // Set before quitting, so a close event that follows is accepted without asking again.
  quitting_ = true;
  QApplication::quit();
  return true;
}

void CMainDlg::QuitWithoutAsking(const QString& reason) {
  qCInfo(lcShell).noquote() << "quitting without a question:" << reason;
  quitting_ = true;
  QApplication::quit();  // also ends a question's loop that may be open
}

void CMainDlg::closeEvent(QCloseEvent* e) {
  if (quitting_ || RequestExit()) {
    e->accept();
  } else {
    e->ignore();
  }
}

void CMainDlg::changeEvent(QEvent* e) {
  // restoreButton_ is used without a test of its own, so it must exist whenever maxButton_ does.
  if (e->type() == QEvent::WindowStateChange && maxButton_) {
    const bool maximised = isMaximized();
    maxButton_->setVisible(!maximised);
    restoreButton_->setVisible(maximised);
  }
  QWidget::changeEvent(e);
}

void CMainDlg::Activate() {
  qCInfo(lcShell) << "activation received";
  BringToFront(this);
}

// Sorts the paths by extension, asks which kind to handle if both occur, then which function, and
// imports them as if dropped. Three photos and a video bring up both questions; two videos only
// the second. False means nothing was queued.
bool CMainDlg::OpenFiles(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  qCInfo(lcShell).noquote() << "asked to open" << paths.size() << "files";
  int photos = 0, videos = 0;
  for (const QString& p : paths) {
    // The suffix comes without its dot, so one is put in front: "a.b.JPG" is tested as ".JPG".
    const QString extension = QLatin1Char('.') + QFileInfo(p).suffix();
    if (ExtensionAccepted(extension, MediaKind::Photo)) ++photos;
    if (ExtensionAccepted(extension, MediaKind::Video)) ++videos;
  }
  if (photos == 0 && videos == 0) {
    Tip(this, {QCoreApplication::translate("Kelvora", "无法打开这些文件：它们不是可处理的图片或视频")},
        platform::kWordOk);
    return false;
  }
  MediaKind kind = photos > 0 ? MediaKind::Photo : MediaKind::Video;
  if (photos > 0 && videos > 0) {
    const int answer =
        Tip(this, {QCoreApplication::translate("Kelvora", "这些文件中既有图片也有视频，请选择要处理的一类")},
            QCoreApplication::translate("Kelvora", "图片"), QCoreApplication::translate("Kelvora", "视频"));
    // Closing the dialog gives up the whole request; it must be told apart from the second button,
    // which means video here and removal in the next question.
    if (answer == kTipClosed) return false;
    kind = answer == kTipOk ? MediaKind::Photo : MediaKind::Video;
  }
  const bool photo = kind == MediaKind::Photo;
  const int answer = Tip(this,
                         {photo ? QCoreApplication::translate("Kelvora", "请选择处理这些图片的功能")
                                : QCoreApplication::translate("Kelvora", "请选择处理这些视频的功能")},
                         photo ? QCoreApplication::translate("Kelvora", "图片加水印")
                               : QCoreApplication::translate("Kelvora", "视频加水印"),
                         photo ? QCoreApplication::translate("Kelvora", "图片去水印")
                               : QCoreApplication::translate("Kelvora", "视频去水印"));
  if (answer == kTipClosed) return false;
  const bool add = answer == kTipOk;
  const int tile = photo ? (add ? kIdPhotoAddTile : kIdPhotoRemoveTile) : (add ? kIdVideoAddTile : kIdVideoRemoveTile);
  // Off the current page first, with its question when designed work would be lost.
  if (Screen() != 0) {
    GoBack();
    if (Screen() != 0) return false;
  }
  ChooseFunction(tile);
  // All paths are passed on, also those of the other kind; the request carries the kind of the
  // page just chosen.
  return ImportDropped(paths);
}

void CMainDlg::OpenAddress(const QString& url) const { QDesktopServices::openUrl(QUrl(url)); }

}  // namespace shell
