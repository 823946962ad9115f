/*
 * Puts text and picture watermarks on a layer above the playing video and exports them as one
 * overlay picture per file. BuildView finds the window's video pane and hangs the layer in its
 * player area; FileSelected then loads a file into the player first and moves the page and the
 * layer only once that has worked. times_ runs parallel to the file list, so the hooks for added,
 * dropped and cleared files must keep its length in step. BeginExport orders the time ranges,
 * writes the overlays to disk and asks for confirmation, and only while it then calls the base
 * class does MakeTask build jobs. The overlay files stay on disk until the next export or the
 * destructor, because running tasks read them.
 */
#include "pages/s_page_video_add.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "pages/s_more_photo.h"
#include "pages/s_page_video_mangage.h"
#include "pages/s_video_time_range.h"
#include "pages/video_export.h"
#include "platform/log.h"

namespace pages {

namespace {

// The radio names recur in SplitRadioLabels, which finds the buttons by object name and skips one
// it cannot find, so a rename has to be made in both places.
const WatermarkAddNames kNames = {
    QT_TRANSLATE_NOOP("Kelvora", "视频加水印"),
    {"btn_text_watermark", "btn_photo_watermark", "btn_watermark_list"},
    20010202,
    "tab_btn_list_page",
    "edit_video_add_string_content",
    36,
    3,
    "btn_video_add_string_again",
    "imgbtn_string_style",
    "btn_va_photo_add_again",
    {"slider_video_add_string_rotate", 200102107, "edit_video_add_string_rotate", 200102108},
    {"slider_video_add_string_transparency", 200102109, "edit_video_add_string_transparency", 200102110},
    {"slider_video_add_photo_size", 200102130, "edit_video_add_photo_size", 200102131},
    {"slider_video_add_photo_rotate", 200102132, "edit_video_add_photo_rotate", 200102133},
    {"slider_video_add_photo_transparency", 200102134, "edit_video_add_photo_transparency", 200102135},
    {"radio_video_add_string_custom", "radio_video_add_string_tiled", "radio_video_add_string_sudoku"},
    200102111,
    {"radio_video_add_photo_custom", "radio_video_add_photo_tiled", "radio_video_add_photo_sudoku"},
    200102114,
    "va_ninebtn_text",
    "va_ninebtn_photo",
    {"ad_window_between_text", "ad_ratio_text_origin", "ad_ratio_text_custom", "ad_edit_custom_dir_text",
     "ad_btn_open_file_text", "ad_btn_open_files_text", 220220, 220222, "", "ad_edit_name_pattern_text"},
    {"ad_window_between_photo", "ad_ratio_photo_origin", "ad_ratio_photo_custom", "ad_edit_custom_dir_photo",
     "ad_btn_open_file_photo", "ad_btn_open_files_photo", 220221, 220223, "", "ad_edit_name_pattern_photo"},
    "va_to_all_twm",
    "ad_to_all_pwm",
    "ad_list_wm",
    "va_list_bg_noting",
    true,
};

// Entry 0 belongs to the text tab and entry 1 to the picture tab; AddTabExtras picks by that
// order.
const TimeEditNames kTimeEdits[2] = {
    {"va_window_between_text",
     {"video_add_start_hour", "video_add_start_minutes", "adstart_second", "video_add_end_hour",
      "video_add_end_minutes", "adend_second"},
     19230216,
     2,
     {"va_btn_start_now", "va_btn_end_now"}},
    {"va_window_between_photo",
     {"video_add_start_hour2", "video_add_start_minutes2", "adstart_second2", "video_add_end_hour2",
      "video_add_end_minutes2", "adend_second2"},
     19230217,
     2,
     {"va_btn_start_now2", "va_btn_end_now2"}},
};

// Moves radio's text into a label beside it, in the radio's place in its layout.
QLabel* SplitLabel(QRadioButton* radio, const char* name) {
  // A radio without a parent or outside a layout has no place to take over: it stays as it is and
  // gets no label.
  QWidget* parent = radio->parentWidget();
  if (!parent || !parent->layout()) return nullptr;
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // The text has to be copied here, before the radio's own text is emptied below.
  auto* label = new QLabel(radio->text(), holder);
  label->setObjectName(QLatin1String(name));
  label->setCursor(Qt::PointingHandCursor);
  // replaceWidget hands the old layout item to the caller, hence the delete. It frees the item
  // only; the radio lives on and moves into the holder's row.
  delete parent->layout()->replaceWidget(radio, holder);
  radio->setText(QString());
  row->addWidget(radio);
  row->addWidget(label);
  row->addStretch();
  return label;
}

}  // namespace

SPageVideoAdd::SPageVideoAdd(shell::FileList& files, platform::IMessageSink* sink)
    : SPageWatermarkAdd(kVideoAdd, kNames, files, sink) {
  // The current setting is asked for through a call and not kept as a pointer: the current file
  // changes, and times_ may move its elements when it grows.
  time_ = new SVideoTimeRange([this] { return CurrentTime(); }, this);
  connect(time_, &SVideoTimeRange::Edited, this, [this] { DesignChanged(currentFile_); });
  exportOptions_ = new SVideoExportOptions(this);
}

// The order matters: no more events, then no more tasks, and only then are the files those tasks
// read removed.
SPageVideoAdd::~SPageVideoAdd() {
  if (qApp) qApp->removeEventFilter(this);
  // The overlays may still be read by running tasks.
  Runner().StopAll(true);
  RemoveOverlays();
  // The layer is a child of the player area, so destroying the page would not take it along. If
  // the area went first, the QPointer is null and the delete does nothing.
  delete ownLayer_;
}

// ---- Layout ----

void SPageVideoAdd::BuildView() {
  // The video pane lies outside this page's root, so the search starts at the top-level window.
  // Without a pane there is no layer and no event filter, which is why other methods test video_
  // and layer_.
  video_ = Root() ? Root()->window()->findChild<SPageVideoMangage*>() : nullptr;
  time_->SetVideo(video_);
  if (!video_) return;
  QWidget* area = video_->PlayerArea();
  ownLayer_ = new SMorePhoto(area, &Files());
  ownLayer_->setObjectName("morephoto");
  ownLayer_->SetOwner(area);
  ownLayer_->raise();
  ownLayer_->show();
  SetLayer(ownLayer_);
  InstallKeys(area);
  SplitRadioLabels();
  // A mouse-down anywhere on the page puts the typed time range in order.
  qApp->installEventFilter(this);
}

// Both tabs hand their controls to the same time_ and exportOptions_, so there is one range per
// file and one set of options, whichever tab is used.
void SPageVideoAdd::AddTabExtras(QWidget* tab, QVBoxLayout* col, int which) {
  col->addWidget(time_->AddEdits(tab, kTimeEdits[which == kTextTab ? 0 : 1]));
  col->addWidget(exportOptions_->AddControls(tab, which == kTextTab ? "" : "2"));
}

void SPageVideoAdd::ResetControls() {
  SPageWatermarkAdd::ResetControls();
  time_->Clear();
}

void SPageVideoAdd::SplitRadioLabels() {
  // Each radio's label, as the layout names them.
  static const struct {
    const char* label;
    const char* radio;
    LabelKind kind;
  } kLabels[] = {
      {"va_text_custom", "radio_video_add_string_custom", LabelKind::TextPlacement},
      {"va_text_tiled", "radio_video_add_string_tiled", LabelKind::TextPlacement},
      {"va_text_nine", "radio_video_add_string_sudoku", LabelKind::TextPlacement},
      {"va_photo_custom", "radio_video_add_photo_custom", LabelKind::PicturePlacement},
      {"va_photo_tiled", "radio_video_add_photo_tiled", LabelKind::PicturePlacement},
      {"va_photo_nine", "radio_video_add_photo_sudoku", LabelKind::PicturePlacement},
      {"va_text_origin_text", "ad_ratio_text_origin", LabelKind::Folder},
      {"va_text_origin_photo", "ad_ratio_photo_origin", LabelKind::Folder},
      {"va_text_custom_text", "ad_ratio_text_custom", LabelKind::Folder},
      {"va_text_custom_photo", "ad_ratio_photo_custom", LabelKind::Folder},
  };
  // Radios that are absent or sit in no layout are left out, so radioLabels_ holds only labels
  // that were really made.
  for (const auto& entry : kLabels) {
    auto* radio = Root()->findChild<QRadioButton*>(QLatin1String(entry.radio));
    if (QLabel* label = radio ? SplitLabel(radio, entry.label) : nullptr)
      radioLabels_.push_back({label, radio, entry.kind});
  }
}

// Returns true for a press on one of the labels even when nothing gets chosen, and false for other
// objects.
bool SPageVideoAdd::LabelPressed(QObject* watched) {
  for (const RadioLabel& l : radioLabels_) {
    if (watched != l.label || !l.radio) continue;
    // A placement needs a watermark of its kind on the current file; the radio then acts on it.
    if (l.kind == LabelKind::TextPlacement && (!layer_ || layer_->TextCount() <= 0)) return true;
    if (l.kind == LabelKind::PicturePlacement && (!layer_ || layer_->PictureCount() <= 0)) return true;
    // click() and not setChecked(): it emits clicked, so handlers of that signal run as they do
    // for a press on the radio itself.
    if (l.radio->isEnabled()) l.radio->click();
    return true;
  }
  return false;
}

// Being installed on the application, this sees presses in every window, so it acts only while the
// page is visible. Nothing is swallowed here: a press on a label also goes on to time_ and to the
// base class.
bool SPageVideoAdd::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress && Root() && Root()->isVisible()) {
    if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) LabelPressed(watched);
    // Presses also reach objects that are no widgets, such as native window objects; the cast
    // gives null for those and they are passed over.
    auto* w = qobject_cast<QWidget*>(watched);
    QWidget* area = video_ ? video_->PlayerArea() : nullptr;
    // The parent of the player area is taken so that a press on the controls around the picture
    // counts as well.
    QWidget* videoPane = area ? area->parentWidget() : nullptr;
    if (w && (w == Root() || Root()->isAncestorOf(w) || (videoPane && videoPane->isAncestorOf(w))))
      time_->MousePressed(w, static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
  }
  return SPageWatermarkAdd::eventFilter(watched, e);
}

// ---- Files ----

void SPageVideoAdd::SyncFileData(int appended) {
  SPageWatermarkAdd::SyncFileData(appended);
  // New entries go to the end, so the settings of earlier files keep their indices.
  times_.resize(times_.size() + static_cast<size_t>(appended));
}

// The pointer holds only until times_ next grows or loses an entry; fetch it again instead of
// keeping it. Null when no file is current.
video::VideoTimeSetting* SPageVideoAdd::CurrentTime() {
  SyncFileDataNow();
  return currentFile_ >= 0 && currentFile_ < static_cast<int>(times_.size()) ? &times_[static_cast<size_t>(currentFile_)]
                                                                              : nullptr;
}

const video::VideoTimeSetting& SPageVideoAdd::TimeSetting(int file) const {
  // Outlives the call, so an index out of range can still be answered with a reference.
  static const video::VideoTimeSetting none;
  return file >= 0 && file < static_cast<int>(times_.size()) ? times_[static_cast<size_t>(file)] : none;
}

void SPageVideoAdd::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  FileSelected(0);
}

void SPageVideoAdd::FileSelected(int index) {
  SyncFileDataNow();
  time_->ClearMark();
  const shell::FileItemPtr item = Files().Item(index);
  if (!item || !video_ || !layer_ || index >= static_cast<int>(times_.size())) return;
  video_->SetKeyTarget(Root());
  // A file that cannot be played leaves the page and the layer on the old one.
  if (!video_->LoadFile(item->path)) return;
  CPageHandlerBase::FileSelected(index);
  video::VideoTimeSetting& time = times_[static_cast<size_t>(index)];
  // An end of zero counts as not set yet and becomes the file's own end. A range typed earlier has
  // another end and survives coming back to the file. This must precede Refresh, which shows the
  // value.
  if (time.end.TotalSeconds() == 0) time.end = item->rangeEnd;
  time_->Refresh();
  // The upright frame's size: watermarks are placed and drawn in its pixels.
  layer_->SelectFile(index, item->width, item->height);
  layer_->raise();
  ShowFileWatermarks();
}

void SPageVideoAdd::DropFileData(int index, int next) {
  // Later entries move down one: with four files, dropping index 1 turns entries 2 and 3 into 1
  // and 2.
  if (index >= 0 && index < static_cast<int>(times_.size())) times_.erase(times_.begin() + index);
  SPageWatermarkAdd::DropFileData(index, next);
}

void SPageVideoAdd::ClearPreview() {
  SPageWatermarkAdd::ClearPreview();
  if (video_) video_->ClosePlayer();
  times_.clear();
  time_->ClearMark();
}

// ---- Export ----

bool SPageVideoAdd::RangeOf(int file, int64_t* startUs, int64_t* endUs) const {
  const shell::FileItemPtr item = Files().Item(file);
  return item && SVideoTimeRange::RangeOf(TimeSetting(file), *item, startUs, endUs);
}

// Whether file i can be exported: it needs a known frame size, at least one watermark and a range
// that is not empty.
bool SPageVideoAdd::HasWork(int i) const {
  const shell::FileItemPtr item = Files().Item(i);
  int64_t startUs = 0, endUs = 0;
  // Without the frame's size there is no picture to lay over it.
  if (!item || item->width <= 0 || item->height <= 0 || !layer_ || layer_->HasWatermarks(i) == 0 ||
      !RangeOf(i, &startUs, &endUs))
    return false;
  // Before the overlays are rendered, the conditions above suffice; BeginExport uses that answer
  // to decide what to render. Once rendering is done, a file whose overlay could not be written no
  // longer counts.
  return !overlaysRendered_ || (i < static_cast<int>(overlayOf_.size()) && !overlayOf_[static_cast<size_t>(i)].isEmpty());
}

// Call this only when no task is running, as the tasks read these files: BeginExport checks the
// runner first, and the destructor stops it.
void SPageVideoAdd::RemoveOverlays() {
  for (const QString& path : overlays_) QFile::remove(path);
  overlays_.clear();
}

bool SPageVideoAdd::BeginExport(bool confirmed) {
  // A running export keeps its design, its settings and its outputs.
  if (!confirmed || Runner().IsBusy() || !layer_) return false;
  SyncFileDataNow();
  RemoveOverlays();
  time_->ClearMark();
  // Has to come before CheckRanges and HasWork, which both read the ranges.
  time_->Normalise();
  layer_->TakeSnapshot();
  RangeCheck check = CheckRanges(
      Files(), [this](int i) { return layer_->HasWatermarks(i) != 0; },
      [this](int i) {
        int64_t startUs = 0, endUs = 0;
        return RangeOf(i, &startUs, &endUs);
      });
  // Every overlay is written before the run, so a file whose picture cannot be written is named
  // with the others left out, and the rest still export.
  overlayOf_.assign(static_cast<size_t>(std::max(Files().Count(), 0)), QString());
  QStringList unwritten;
  // From here on, work means that at least one overlay was written. If three files have watermarks
  // and none of the three pictures can be written, it stays false.
  check.work = false;
  for (int i = 0; i < Files().Count(); ++i) {
    if (!HasWork(i)) continue;
    const shell::FileItemPtr item = Files().Item(i);
    const watermark::RenderResult overlay = layer_->Batch().RenderFile(QString(), i, nullptr);
    // Noted before the result is checked, so a file left behind by a failed rendering is removed
    // too.
    if (!overlay.path.isEmpty()) overlays_.push_back(overlay.path);
    if (overlay.ok()) {
      overlayOf_[static_cast<size_t>(i)] = overlay.path;
      check.work = true;
    } else {
      qCWarning(lcUi).noquote() << QStringLiteral("overlay of %1 not written: %2").arg(item->path, overlay.reason);
      unwritten << QStringLiteral("<%1>").arg(item->path);
    }
  }
  if (!unwritten.isEmpty()) check.refused << unwritten << kTipOverlayNotWritten;
  bool started = false;
  if (ConfirmRanges(check, DialogOwner())) {
    // Raised only around the base call: HasWork and MakeTask then go by overlayOf_, and outside it
    // MakeTask returns no task.
    overlaysRendered_ = true;
    started = CPageHandlerBase::BeginExport(true);
    overlaysRendered_ = false;
  }
  // Each job holds its own copy of the path, so the table can go. overlays_ stays, since it lists
  // the files to delete later.
  overlayOf_.clear();
  return started;
}

watermark::TaskPtr SPageVideoAdd::MakeTask(int i, const shell::FileItemPtr& item) {
  auto job = std::make_unique<video::VideoAddWMJob>();
  // HasWork also proves that i lies within overlayOf_, which is indexed below without another
  // check. RangeOf writes the range straight into the job.
  if (!overlaysRendered_ || !HasWork(i) || !RangeOf(i, &job->startUs, &job->endUs)) return nullptr;
  // A range from the start to the end is the whole video: no cut.
  if (job->startUs == 0 && job->endUs == INT64_MAX) job->endUs = 0;
  job->videoWidth = item->width;
  job->videoHeight = item->height;
  job->overlayPicture = overlayOf_[static_cast<size_t>(i)].toStdString();
  // Must happen before the job is moved into the task.
  exportOptions_->Apply(*job);
  return MakeVideoTask(std::move(job), item, Sink());
}

}  // namespace pages
