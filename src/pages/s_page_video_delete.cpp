/*
 * Removes logos from videos: the user frames them with rectangles over the player, or has fixed
 * ones detected, and the export fills the framed areas or unblends them. The rectangles live in
 * the MoveWindowStore singleton, one list per file, and RegionsOf turns them into video pixels for
 * preview, estimate and export alike. UpdatePreview brings the player up to date after a change of
 * file, method or shown rectangles, either with a filter graph or with an unblending plan. Such a
 * plan is estimated on a worker thread after a short delay, and a generation count discards
 * results that come too late. data_ runs parallel to the file list and holds each file's time
 * range and undo steps.
 */
#include "pages/s_page_video_delete.h"

#include <QApplication>
#include <QCheckBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "dialogs/dialogs.h"
#include "pages/busy_cue.h"
#include "pages/s_page_video_mangage.h"
#include "platform/log.h"
#include "pages/video_export.h"
#include "platform/translated_text.h"
#include "player/ui/move_window_store.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"
#include "player/ui/s_move_window.h"
#include "video/logo_estimator.h"
#include "video/video_mark_detector.h"

namespace pages {

namespace {

using player::MoveWindowStore;
using player::MWBox;
using player::SMoveWindow;

const TimeEditNames kTimeEdits = {
    "vd_window_time_edit_range",
    {"video_delete_start_hour", "video_delete_start_minutes", "vdstart_second", "video_delete_end_hour",
     "video_delete_end_minutes", "vdend_second"},
    kIdVdFirstTimeEdit,
    1,
    {"vd_btn_start_now", "vd_btn_end_now"},
};

// A found logo's times, kept on its rectangle.
constexpr char kSpanFrom[] = "logoFromUs";
// Both properties are in microseconds and must be set together: RegionsOf tests only the first and
// then reads both. Rectangles copied by ApplyToAll carry neither.
constexpr char kSpanTo[] = "logoToUs";

// The rectangles moved or resized last: the estimate starts once they have rested this long.
constexpr int kEstimateDelayMs = 400;

// What a worker's estimate hands back.
struct EstimateResult {
  // Null after a failure and after a stop. Only a failure also fills the text below, so a stopped
  // estimate raises no message.
  std::shared_ptr<const MCUnblendPlan> plan;
  QString failure;
};

// Shows the lines in a modal box, at most three of them visible at once, and returns the box's
// answer, which ApplyToAll compares with kTipOk.
int Tip(const QStringList& lines, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(platform::kWordTip, ok, no);
  for (const QString& line : lines) tip.AddLine(line);
  if (lines.size() > 3) tip.SetVisibleLines(3);
  return tip.RunModal(owner);
}

}  // namespace

SPageVideoDelete::SPageVideoDelete(shell::FileList& files, platform::IMessageSink* sink)
    : CPageHandlerBase(kVideoRemove, files, sink) {}

SPageVideoDelete::~SPageVideoDelete() {
  if (qApp) qApp->removeEventFilter(this);
  // The pool waits for a running estimate as it goes: that one ends at its next frame.
  if (estimateStop_) *estimateStop_ = true;
}

// ---- Layout ----

void SPageVideoDelete::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(12);

  auto* head = new QHBoxLayout();
  auto* title = new QLabel(QCoreApplication::translate("Kelvora", "视频去水印"), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  undo_ = ToolButton(QCoreApplication::translate("Kelvora", "撤销"), "vd_btn_cancel", root,
                     QCoreApplication::translate("Kelvora", "撤销"));
  undo_->setEnabled(false);
  head->addWidget(title);
  head->addStretch();
  head->addWidget(undo_);
  col->addLayout(head);

  auto* hint = new QLabel(
      QCoreApplication::translate("Kelvora", "点击“选择框”，在右侧视频上拖动鼠标框出要去除的水印，可连续框选多处"),
      root);
  hint->setObjectName("vd_text_hint");
  hint->setProperty("class", "page_hint");
  hint->setWordWrap(true);
  col->addWidget(hint);

  auto* tools = new QHBoxLayout();
  tools->setSpacing(8);
  draw_ = ToolButton(QCoreApplication::translate("Kelvora", "选择框"), "btn_screen_shot", root,
                     QCoreApplication::translate("Kelvora", "选择框"));
  draw_->setCheckable(true);
  toAll_ = ToolButton(QCoreApplication::translate("Kelvora", "应用到全部"), "vd_to_all", root);
  preview_ = ToolButton(QCoreApplication::translate("Kelvora", "预览去除效果"), "vd_btn_preview", root,
                        QCoreApplication::translate("Kelvora", "预览去除效果"));
  preview_->setCheckable(true);
  tools->addWidget(draw_);
  tools->addWidget(toAll_);
  tools->addWidget(preview_);
  tools->addStretch();
  col->addLayout(tools);

  // A static logo found without drawing it, and given back rather than smeared.
  detect_ = ToolButton(QCoreApplication::translate("Kelvora", "自动识别水印"), "vd_btn_detect", root,
                       QCoreApplication::translate("Kelvora", "在视频中查找固定位置的水印，并框选在当前视频上"));
  unblend_ = new QCheckBox(QCoreApplication::translate("Kelvora", "半透明水印还原"), root);
  unblend_->setObjectName("vd_check_unblend");
  unblend_->setToolTip(QCoreApplication::translate(
      "Kelvora", "还原半透明水印下的原画面，而不是模糊填补；适合画面在水印下不断变化的视频"));
  auto* methodRow = new QHBoxLayout();
  methodRow->setSpacing(8);
  methodRow->addWidget(detect_);
  methodRow->addWidget(unblend_);
  methodRow->addStretch();
  col->addLayout(methodRow);

  // Looked up on each call, because the current file changes and data_ may move its elements; null
  // when no file is current.
  time_ = new SVideoTimeRange([this] { return Current() ? &Current()->time : nullptr; }, this);
  connect(time_, &SVideoTimeRange::Edited, this, [this] { DesignChanged(currentFile_); });
  col->addWidget(time_->AddEdits(root, kTimeEdits));
  exportOptions_ = new SVideoExportOptions(this);
  col->addWidget(exportOptions_->AddControls(root, ""));
  col->addWidget(AddOutputPanel(root, {"vd_window_dir", "vd_radio_origin", "vd_radio_custom", "showDir",
                                       "vd_open_files", "vd_open_dir", 19230122, 19230123}));
  col->addStretch();

  // The button's state follows the page, not the click.
  connect(draw_, &QPushButton::clicked, this, [this] { ToggleDrawing(); });
  connect(undo_, &QPushButton::clicked, this, &SPageVideoDelete::Undo);
  connect(toAll_, &QPushButton::clicked, this, &SPageVideoDelete::ApplyToAll);
  // toggled and not clicked: ResetControls unchecks the button from code, and the player has to
  // drop its filter then too.
  connect(preview_, &QPushButton::toggled, this, &SPageVideoDelete::UpdatePreview);
  connect(detect_, &QPushButton::clicked, this, &SPageVideoDelete::DetectMarks);
  // -1 stands in for a file index because the box applies to every file: MakeTask reads it for
  // each one.
  connect(unblend_, &QCheckBox::toggled, this, [this] {
    DesignChanged(-1);
    UpdatePreview();
  });
  estimateDelay_.setSingleShot(true);
  estimateDelay_.setInterval(kEstimateDelayMs);
  connect(&estimateDelay_, &QTimer::timeout, this, &SPageVideoDelete::StartEstimate);
  // With a single thread, a new estimate waits until the stopped one has returned, so two never
  // decode at the same time.
  pool_.setMaxThreadCount(1);
  auto* undoKey = new QShortcut(QKeySequence::Undo, root, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(undoKey, &QShortcut::activated, this, &SPageVideoDelete::Undo);

  video_ = root->window()->findChild<SPageVideoMangage*>();
  time_->SetVideo(video_);
  if (video_) {
    playerArea_ = video_->PlayerArea();
    playerArea_->installEventFilter(this);
    busy_ = new BusyCue(playerArea_);
    // The player area is not inside root, so the shortcut made for root does not fire while the
    // focus is on a rectangle. This second one covers that case.
    auto* areaUndo =
        new QShortcut(QKeySequence::Undo, playerArea_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(areaUndo, &QShortcut::activated, this, &SPageVideoDelete::Undo);
  }
  // A mouse-down anywhere on the page puts the typed time range in order.
  qApp->installEventFilter(this);
  ResetControls();
}

void SPageVideoDelete::ResetControls() {
  // Before Init has run there are no controls to reset.
  if (!draw_) return;
  draw_->setChecked(false);
  preview_->setChecked(false);
  time_->Clear();
  UpdateUndo();
}

// ---- Events ----

bool SPageVideoDelete::eventFilter(QObject* watched, QEvent* e) {
  if (watched == playerArea_ && e->type() == QEvent::Resize) {
    FitRectangles();
  } else if (e->type() == QEvent::MouseButtonPress && Root() && Root()->isVisible()) {
    auto* w = qobject_cast<QWidget*>(watched);
    QWidget* videoPane = playerArea_ ? playerArea_->parentWidget() : nullptr;
    const bool onPage = w && (w == Root() || Root()->isAncestorOf(w) || (videoPane && videoPane->isAncestorOf(w)));
    if (onPage) time_->MousePressed(w, static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
  }
  return CPageHandlerBase::eventFilter(watched, e);
}

// Each SMoveWindow spans the whole player area and draws its box inside. The box is kept in source
// pixels, so a resize needs only new geometry. Rectangles of files not shown are children of the
// area as well and are fitted along with the others.
void SPageVideoDelete::FitRectangles() {
  if (!playerArea_) return;
  for (auto* w : playerArea_->findChildren<SMoveWindow*>(QString(), Qt::FindDirectChildrenOnly))
    w->setGeometry(playerArea_->rect());
}

// ---- Files ----

void SPageVideoDelete::SyncFileData(int appended) { data_.resize(data_.size() + static_cast<size_t>(appended)); }

// The pointer holds only until data_ next grows or loses an entry. Null when no file is current.
SPageVideoDelete::FileData* SPageVideoDelete::Current() {
  SyncFileDataNow();
  return currentFile_ >= 0 && currentFile_ < static_cast<int>(data_.size()) ? &data_[static_cast<size_t>(currentFile_)]
                                                                             : nullptr;
}

const video::VideoTimeSetting& SPageVideoDelete::TimeSetting(int file) const {
  static const video::VideoTimeSetting none;
  return file >= 0 && file < static_cast<int>(data_.size()) ? data_[static_cast<size_t>(file)].time : none;
}

// An empty size means that the frame's size is unknown. Callers test for it, because without the
// size no rectangle can be placed or converted.
QSize SPageVideoDelete::FrameOf(int file) const {
  const shell::FileItemPtr item = Files().Item(file);
  return item && item->width > 0 && item->height > 0 ? QSize(item->width, item->height) : QSize();
}

void SPageVideoDelete::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  FileSelected(0);
}

void SPageVideoDelete::FileSelected(int index) {
  SyncFileDataNow();
  time_->ClearMark();
  const shell::FileItemPtr item = Files().Item(index);
  if (!item || !video_ || index >= static_cast<int>(data_.size())) return;
  video_->SetKeyTarget(Root());
  // A file that cannot be played leaves the page, its rectangles and its undo steps on the old one.
  if (!video_->LoadFile(item->path)) return;
  shownPlan_ = nullptr;  // the newly opened file starts without one
  const bool drawing = draw_->isChecked();
  // The rectangle waiting to be drawn belongs to the old file's list. RemovePending works on the
  // store's current file, so it has to run before SwitchFile; a new one with the new frame's size
  // is started afterwards.
  if (drawing) RemovePending();
  CPageHandlerBase::FileSelected(index);
  video::VideoTimeSetting& time = data_[static_cast<size_t>(index)].time;
  // An end of zero counts as not set yet; a range typed earlier is kept.
  if (time.end.TotalSeconds() == 0) time.end = item->rangeEnd;
  time_->Refresh();
  // Comes after the base call and before StartPending, which refuses to work unless the store and
  // the page are on the same file.
  MoveWindowStore::Instance().SwitchFile(index);
  if (drawing && !StartPending()) draw_->setChecked(false);
  UpdateUndo();
  // Last, because it reads the current file and its rectangles, and both have only now been
  // switched.
  UpdatePreview();
}

void SPageVideoDelete::DropFileData(int index, int) {
  if (index >= 0 && index < static_cast<int>(data_.size())) data_.erase(data_.begin() + index);
}

void SPageVideoDelete::ClearPreview() {
  if (video_) video_->ClosePlayer();
  CancelEstimate();  // it belongs to the list just cleared
  shownPlan_ = nullptr;
  // Forgets the cached plan, so a list opened later starts with an estimate of its own.
  estimate_ = {};
  data_.clear();
  if (time_) time_->ClearMark();
  // A drag that was under way refers to a rectangle of the old list.
  changing_ = nullptr;
}

// ---- Rectangles ----

SMoveWindow* SPageVideoDelete::NewRectangle(QWidget* area, int frameW, int frameH) {
  // The player area becomes the parent, but the rectangle is not in the store yet: the caller has
  // to add it, or RegionsOf will not see it. counter_ only goes up here, so object names and ids
  // are not repeated.
  auto* w = new SMoveWindow(area);
  w->setObjectName(QStringLiteral("move_window_click%1").arg(counter_));
  w->setProperty("id", kIdFirstMoveWindow + counter_);
  ++counter_;
  w->SetAttribute(QStringLiteral("resize"), QStringLiteral("1"));
  // Fixes the unit of the box: with the frame's size as source size, box numbers are pixels of the
  // video.
  w->SetSourceSize(frameW, frameH);
  w->setGeometry(area->rect());
  connect(w, &SMoveWindow::Created, this, [this, w] { OnCreated(w); });
  connect(w, &SMoveWindow::ChangeStarted, this, [this, w] { OnChangeStarted(w); });
  connect(w, &SMoveWindow::PosChanged, this, [this, w] { OnMoved(w); });
  return w;
}

// The store decides, not the button, which has already flipped itself on the click. If a rectangle
// is waiting it is removed and drawing ends; otherwise drawing is on only if one could be started.
void SPageVideoDelete::ToggleDrawing() {
  if (RemovePending()) {
    draw_->setChecked(false);
    return;
  }
  draw_->setChecked(StartPending());
}

bool SPageVideoDelete::RemovePending() {
  MoveWindowStore& store = MoveWindowStore::Instance();
  const int file = store.CurrentFile();
  // Only the end of the list is looked at, since StartPending adds there. Code that adds other
  // rectangles must remove the waiting one first, as DetectMarks does. An empty list gives -1 and
  // thus no window.
  const int last = store.Count(file) - 1;
  SMoveWindow* w = store.At(file, last);
  if (!w || !w->IsPending()) return false;
  store.Delete(last);
  return true;
}

bool SPageVideoDelete::StartPending() {
  MoveWindowStore& store = MoveWindowStore::Instance();
  const QSize frame = FrameOf(currentFile_);
  // Without the video's size a rectangle could not be converted to its pixels.
  if (!playerArea_ || frame.isEmpty() || store.CurrentFile() != currentFile_) return false;
  SMoveWindow* w = NewRectangle(playerArea_, frame.width(), frame.height());
  w->SetAttribute(QStringLiteral("clickcreate"), QStringLiteral("1"));
  store.Add(w);
  w->raise();
  w->setFocus();
  return true;
}

void SPageVideoDelete::OnCreated(SMoveWindow* window) {
  if (FileData* d = Current()) d->undo.push_back({true, window, {}});
  DesignChanged(currentFile_);
  UpdateUndo();
  UpdatePreview();
  // Starts the next rectangle at once while the button is down, so several can be framed in a row.
  // If that fails, the button comes up.
  if (draw_->isChecked() && !StartPending()) draw_->setChecked(false);
}

// Keeps the box from before the drag; OnMoved turns it into an undo step once the box really
// differs.
void SPageVideoDelete::OnChangeStarted(SMoveWindow* window) {
  changing_ = window;
  changeBefore_ = window->Box();
}

void SPageVideoDelete::OnMoved(SMoveWindow* window) {
  if (window->IsValid()) UpdatePreview();
  // One step per drag, and none for a press that moved nothing.
  if (changing_ != window || window->Box() == changeBefore_) return;
  // Makes the later moves of the same drag return above. Dragging from x = 10 over 12 to 40
  // records 10 at the first move and nothing after it, so Undo goes back to 10.
  changing_ = nullptr;
  if (FileData* d = Current()) d->undo.push_back({false, window, changeBefore_});
  DesignChanged(currentFile_);
  UpdateUndo();
}

void SPageVideoDelete::Undo() {
  FileData* d = Current();
  if (!d) return;
  MoveWindowStore& store = MoveWindowStore::Instance();
  while (!d->undo.empty()) {
    const UndoStep step = d->undo.back();
    d->undo.pop_back();
    // Steps whose rectangle no longer exists are skipped, so one press of Undo still takes back
    // something visible if any usable step is left.
    if (!step.window) continue;
    // A created rectangle is taken out of the store; a moved or resized one gets its earlier box
    // back.
    if (step.created) store.Delete(store.IndexOf(step.window));
    else step.window->SetBox(step.before);
    DesignChanged(currentFile_);
    break;
  }
  UpdateUndo();
  UpdatePreview();
}

void SPageVideoDelete::UpdatePreview() {
  if (!video_ || !video_->Player() || !preview_) return;
  // The export's own chain, built from the rectangles' numbers alone.
  video::VideoDeleteWMJob removal;
  const bool on = preview_->isChecked();
  const bool unblending = on && unblend_->isChecked();
  // With the preview off, or with unblending, the regions stay empty. The graph is built and set
  // all the same, because that is what replaces the filter of the previous state.
  if (on && !unblending) removal.regions = RegionsOf(currentFile_);
  video_->Player()->SetPreviewFilter(removal.BuildGraph());
  ShowUnblended(unblending);
  // The tint would hide the result: while previewing, rectangles show their frame only.
  const MoveWindowStore& store = MoveWindowStore::Instance();
  // Runs over all files, not just the current one, so rectangles already look right when their
  // file is switched to.
  for (int f = 0; f < store.FileCount(); ++f)
    for (int i = 0; i < store.Count(f); ++i) {
      store.At(f, i)->SetAttribute(QStringLiteral("isneedrcetbg"), on ? QStringLiteral("0") : QStringLiteral("1"));
      store.At(f, i)->SetAttribute(QStringLiteral("frameonly"), on ? QStringLiteral("1") : QStringLiteral("0"));
      store.At(f, i)->update();
    }
}

// Has three outcomes: nothing to show, a plan at hand for exactly these rectangles, or a new
// estimate after the delay.
void SPageVideoDelete::ShowUnblended(bool on) {
  const shell::FileItemPtr item = Files().Item(currentFile_);
  const std::vector<video::DelogoRect> regions = on && item ? RegionsOf(currentFile_) : std::vector<video::DelogoRect>{};
  if (regions.empty()) {
    CancelEstimate();  // nothing to show
    SetShownPlan(nullptr);
    return;
  }
  // Path and regions must be equal, including the order of the regions. A failed estimate matches
  // too, with a null plan, so unchanged rectangles do not start the same failure again.
  if (estimate_.path == item->path && estimate_.regions == regions) {
    // Back to the rectangles of the last estimate while a newer one waits or runs.
    if (estimateDelay_.isActive() || (estimateStop_ && !*estimateStop_)) CancelEstimate();
    SetShownPlan(estimate_.plan);
    return;
  }
  // The last plan belongs to other rectangles: the picture shows as decoded until the new one is there.
  SetShownPlan(nullptr);
  if (busy_) busy_->Begin(kBusyWorking);
  // Starting a running timer begins its wait anew. A drag that reports every 50 ms therefore leads
  // to one estimate, 400 ms after the last report.
  estimateDelay_.start();
}

// The worker notices the stop flag only at its next check, so its finished signal can still arrive
// after this returns. The generation count is what keeps that result out.
void SPageVideoDelete::CancelEstimate() {
  estimateDelay_.stop();
  ++estimateGeneration_;  // a result still to come is dropped
  if (estimateStop_) *estimateStop_ = true;
  if (busy_) busy_->End();
}

void SPageVideoDelete::StartEstimate() {
  const shell::FileItemPtr item = Files().Item(currentFile_);
  if (!item) return;
  // Read now and not when the timer was started, so the estimate uses the rectangles as they came
  // to rest.
  const std::vector<video::DelogoRect> regions = RegionsOf(currentFile_);
  if (regions.empty()) return;
  if (estimateStop_) *estimateStop_ = true;
  // Each run gets a flag of its own. Setting a shared one back to false would let the run just
  // stopped carry on.
  estimateStop_ = std::make_shared<std::atomic<bool>>(false);
  // The run remembers its number: started as 5, it finds 6 after a cancel or a newer start, and
  // its result is dropped.
  const uint64_t generation = ++estimateGeneration_;
  const QString path = item->path;
  auto* watcher = new QFutureWatcher<EstimateResult>(this);
  // Connected before setFuture, so a run that ends at once is still reported.
  connect(watcher, &QFutureWatcher<EstimateResult>::finished, this, [this, watcher, generation, path, regions] {
    // Stands before the generation test, so watchers of dropped results are freed as well.
    watcher->deleteLater();
    if (generation != estimateGeneration_) return;  // the rectangles, the file or the method changed
    EstimateResult result = watcher->result();
    *estimateStop_ = true;  // finished: nothing left to stop
    if (busy_) busy_->End();
    // Stored even when the plan is null; ShowUnblended uses that to avoid repeating a failed run.
    estimate_ = {path, regions, result.plan};
    if (!result.plan)
      qCWarning(lcUi).noquote() << QStringLiteral("unblending preview of %1 failed: %2").arg(path, result.failure);
    SetShownPlan(result.plan);
    if (!result.plan && !result.failure.isEmpty())
      Tip({kTipUnblendPreviewFailed.arg(result.failure)}, DialogOwner(), platform::kWordConfirm);
  });
  // The whole video is sampled: the preview may show any part of it.
  watcher->setFuture(QtConcurrent::run(&pool_, [path, regions, stop = estimateStop_] {
    // Runs on the pool's thread. It works on captured copies and its share of the stop flag and
    // touches no member of the page.
    EstimateResult result;
    std::shared_ptr<MCUnblendPlan> plan;
    MCErrorInfo error;
    int filled = 0;
    if (video::EstimateLogos(path.toStdString(), regions, 0, INT64_MAX, &plan, &filled, &error, stop.get()) >= 0)
      result.plan = std::move(plan);
    else if (!*stop)
      result.failure = platform::TranslatedEngineText(error.text);
    return result;
  }));
}

// shownPlan_ mirrors what the player holds, so the same plan is not sent twice. FileSelected and
// ClearPreview reset it themselves, because the player then starts without a plan.
void SPageVideoDelete::SetShownPlan(std::shared_ptr<const MCUnblendPlan> plan) {
  if (plan == shownPlan_ || !video_ || !video_->Player()) return;
  // Copied here because the argument is moved into the player below.
  shownPlan_ = plan;
  if (plan) qCInfo(lcUi).noquote() << QStringLiteral("unblending previewed on %1").arg(estimate_.path);
  video_->Player()->SetPreviewUnblend(std::move(plan));
}

void SPageVideoDelete::DetectMarks() {
  const shell::FileItemPtr item = Files().Item(currentFile_);
  const QSize frame = FrameOf(currentFile_);
  MoveWindowStore& store = MoveWindowStore::Instance();
  if (!item || frame.isEmpty() || !playerArea_ || store.CurrentFile() != currentFile_) return;
  // Takes away the rectangle waiting to be drawn, which would otherwise no longer be last in the
  // list once the found ones are added.
  if (draw_->isChecked()) ToggleDrawing();
  std::vector<video::VideoMark> marks;
  MCErrorInfo error;
  int rc = 0;
  shell::SDlgWorkProgress progress(QCoreApplication::translate("Kelvora", "自动识别水印"),
                                   QCoreApplication::translate("Kelvora", "正在查找水印…"));
  const int answer = progress.RunModal(DialogOwner(), [&](const auto&, const std::atomic<bool>& stop) {
    rc = video::DetectVideoMarks(item->path.toStdString(), &marks, &error, nullptr, nullptr, &stop);
  });
  // Unless the work ran to its end, rc and marks are not looked at.
  if (answer != shell::kWorkDone) return;
  if (rc < 0) {
    Tip({platform::TranslatedEngineText(error.text)}, DialogOwner(), platform::kWordConfirm);
    return;
  }
  // A logo already framed is not framed twice.
  std::vector<video::DelogoRect> framed = RegionsOf(currentFile_);
  FileData* d = Current();
  int added = 0;
  for (const video::VideoMark& m : marks) {
    const QRect found(m.rect.x, m.rect.y, m.rect.w, m.rect.h);
    const bool known = std::any_of(framed.begin(), framed.end(), [&](const video::DelogoRect& r) {
      const QRect shared = found & QRect(r.x, r.y, r.w, r.h);
      // Known means that more than half of the found area is already covered by one rectangle. A
      // logo of 100 x 40 has 4000 pixels: a shared 60 x 40 gives 4800 and counts as known, a
      // shared 50 x 40 gives exactly 4000 and does not. Without overlap the product is 0.
      return shared.width() * shared.height() * 2 > found.width() * found.height();
    });
    qCInfo(lcUi).noquote() << QStringLiteral("detection found %1,%2,%3,%4%5 on %6")
                                  .arg(m.rect.x)
                                  .arg(m.rect.y)
                                  .arg(m.rect.w)
                                  .arg(m.rect.h)
                                  .arg(m.partial ? QStringLiteral(" (%1-%2 s)").arg(m.startUs / 1e6).arg(m.endUs / 1e6)
                                                 : QString())
                                  .arg(item->path);
    if (known) continue;
    SMoveWindow* w = NewRectangle(playerArea_, frame.width(), frame.height());
    // Set on rectangles that get their box from code, here and in ApplyToAll, where StartPending
    // sets clickcreate for one still to be drawn.
    w->SetAttribute(QStringLiteral("isalreadyclickcreate"), QStringLiteral("1"));
    w->SetBox({m.rect.x, m.rect.y, m.rect.w, m.rect.h});
    if (m.partial) {
      // Unblending leaves the frames without the logo alone.
      w->setProperty(kSpanFrom, QVariant::fromValue<qint64>(m.startUs));
      w->setProperty(kSpanTo, QVariant::fromValue<qint64>(m.endUs));
    }
    store.Add(w);
    w->show();
    // One step for each logo, so Undo removes the found rectangles one by one, the last first.
    if (d) d->undo.push_back({true, w, {}});
    // Later marks of the same detection are compared with this one too.
    framed.push_back(m.rect);
    ++added;
  }
  if (marks.empty()) {
    Tip({kTipNoVideoMarkFound}, DialogOwner(), platform::kWordConfirm);
    return;
  }
  // Everything found was framed already: no message, and the design counts as unchanged.
  if (added == 0) return;
  DesignChanged(currentFile_);
  UpdateUndo();
  UpdatePreview();
}

void SPageVideoDelete::UpdateUndo() {
  if (!undo_) return;
  const bool steps = currentFile_ >= 0 && currentFile_ < static_cast<int>(data_.size()) &&
                     !data_[static_cast<size_t>(currentFile_)].undo.empty();
  undo_->setEnabled(steps);
}

// Copies one rectangle, the topmost valid one of the current file, to the other files in the list.
// Files of unknown frame size are passed over.
void SPageVideoDelete::ApplyToAll() {
  if (!Current()) return;
  if (Tip({kTipSameResolution}, DialogOwner(), platform::kWordConfirm, platform::kWordCancel) != shell::kTipOk) return;
  MoveWindowStore& store = MoveWindowStore::Instance();
  const SMoveWindow* source = store.TopmostValid();
  if (!source || !playerArea_) {
    Tip({kTipNoRectToApply}, DialogOwner(), platform::kWordConfirm);
    return;
  }
  const MWBox b = source->Box();
  const int w0 = source->SourceWidth(), h0 = source->SourceHeight();
  // Bounded by both lists, because f indexes the store as well as data_.
  for (int f = 0; f < std::min(store.FileCount(), static_cast<int>(data_.size())); ++f) {
    const QSize frame = FrameOf(f);
    if (f == store.CurrentFile() || frame.isEmpty()) continue;
    // Placed by relative position: the ratios of the two frame sizes.
    const float rx = static_cast<float>(static_cast<double>(w0) / frame.width());
    // From a 1920 x 1080 source to a 1280 x 720 frame both ratios are 1.5, so a box at x = 300
    // with width 150 lands at x = 200 with width 100. Fractions are cut off.
    const float ry = static_cast<float>(static_cast<double>(h0) / frame.height());
    MWBox box{static_cast<int>(b.x / rx), static_cast<int>(b.y / ry), static_cast<int>(b.w / rx),
              static_cast<int>(b.h / ry)};
    // A frame of another shape may not hold all of it: what lies outside is cut off.
    box.x = std::min(box.x, frame.width());
    // Position first, then size, as the size limits below use the corrected position. A box
    // starting at or beyond the edge is left with no width or height and is skipped.
    box.y = std::min(box.y, frame.height());
    box.w = std::min(box.w, frame.width() - box.x);
    box.h = std::min(box.h, frame.height() - box.y);
    if (box.w <= 0 || box.h <= 0) continue;
    SMoveWindow* copy = NewRectangle(playerArea_, frame.width(), frame.height());
    copy->SetAttribute(QStringLiteral("isalreadyclickcreate"), QStringLiteral("1"));
    copy->SetBox(box);
    store.AddTo(f, copy);
    // The step goes to the target file's own list, so the copy is undone while that file is the
    // current one.
    data_[static_cast<size_t>(f)].undo.push_back({true, copy, {}});
  }
  // Several files changed, hence -1. The preview needs no update, as the current file was left
  // out.
  DesignChanged(-1);
}

// Reads the store afresh on each call and returns the regions in list order. Invalid rectangles
// are passed over, and an unknown frame size gives an empty list, which callers take as no work.
std::vector<video::DelogoRect> SPageVideoDelete::RegionsOf(int file) const {
  std::vector<video::DelogoRect> regions;
  const QSize frame = FrameOf(file);
  if (frame.isEmpty()) return regions;
  const MoveWindowStore& store = MoveWindowStore::Instance();
  for (int i = 0; i < store.Count(file); ++i) {
    const SMoveWindow* w = store.At(file, i);
    if (!w || !w->IsValid()) continue;
    const MWBox b = w->Box();
    // Rectangles cut to nothing by the frame's edge are left out.
    if (auto r = video::PreviewRectToVideo(b.x, b.y, b.w, b.h, w->SourceWidth(), w->SourceHeight(), frame.width(),
                                           frame.height())) {
      // A detected logo that shows only part of the time brings its span along; for other
      // rectangles the region's times stay as PreviewRectToVideo left them.
      if (w->property(kSpanFrom).isValid()) {
        r->fromUs = w->property(kSpanFrom).toLongLong();
        r->toUs = w->property(kSpanTo).toLongLong();
      }
      regions.push_back(*r);
    }
  }
  return regions;
}

// ---- Time range ----

bool SPageVideoDelete::RangeOf(int file, int64_t* startUs, int64_t* endUs) const {
  const shell::FileItemPtr item = Files().Item(file);
  // A file without an item has no range, and the two outputs are then left untouched.
  return item && SVideoTimeRange::RangeOf(TimeSetting(file), *item, startUs, endUs);
}

// ---- Export ----

bool SPageVideoDelete::HasWork(int i) const {
  int64_t startUs = 0, endUs = 0;
  return !RegionsOf(i).empty() && RangeOf(i, &startUs, &endUs);
}

bool SPageVideoDelete::BeginExport(bool confirmed) {
  // A running export keeps its settings and its outputs.
  if (!confirmed || Runner().IsBusy()) return false;
  // Ends drawing, which also takes the waiting rectangle out of the store before the regions are
  // read.
  if (draw_->isChecked()) ToggleDrawing();
  time_->ClearMark();
  // Has to come before CheckRanges, which reads the ranges.
  time_->Normalise();
  const RangeCheck check = CheckRanges(
      Files(), [this](int i) { return !RegionsOf(i).empty(); },
      [this](int i) {
        int64_t startUs = 0, endUs = 0;
        return RangeOf(i, &startUs, &endUs);
      });
  if (!ConfirmRanges(check, DialogOwner())) return false;
  return CPageHandlerBase::BeginExport(true);
}

watermark::TaskPtr SPageVideoDelete::MakeTask(int i, const shell::FileItemPtr& item) {
  auto job = std::make_unique<video::VideoDeleteWMJob>();
  job->regions = RegionsOf(i);
  // No task for a file without regions or with an empty range. RangeOf writes the range straight
  // into the job.
  if (job->regions.empty() || !RangeOf(i, &job->startUs, &job->endUs)) return nullptr;
  // The preview's plan was estimated from 0 to INT64_MAX, so it is reused only for that range and
  // for equal path and regions. A range starting at 5 s gives startUs = 5000000 and leaves
  // unblendPlan unset.
  job->deblend = unblend_ && unblend_->isChecked();
  // The preview's estimate covers the whole video: a whole-video export of the same rectangles
  // needs no second one.
  if (job->deblend && estimate_.plan && estimate_.path == item->path && estimate_.regions == job->regions &&
      job->startUs <= 0 && job->endUs == INT64_MAX)
    job->unblendPlan = estimate_.plan;
  // Must happen before the job is moved into the task.
  exportOptions_->Apply(*job);
  return MakeVideoTask(std::move(job), item, Sink());
}

}  // namespace pages
