/*
 * Lets the user mark areas on a batch of photos and turns the marks into one export task per
 * photo. The buttons act on a paint board placed in the main window; its State() holds the marks
 * by file index, so files added, dropped or cleared have to be passed on to it before an index is
 * used. The board's Changed signal comes back to refresh the undo button and to report changes of
 * design. Export reads the marks at each photo's real size; with unblending on, PlanUnblending
 * first fills plans_, and MakeTask picks the kind of task by whether plans_ is filled.
 */
#include "pages/s_page_photo_delete.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include "dialogs/dialogs.h"
#include "pages/s_photo_paint_board.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "services/app_settings.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/mark_detector.h"
#include "watermark/mark_regions.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/unblend_planner.h"

namespace pages {

namespace {

using watermark::MarkTool;

constexpr int kIdFirstTool = 20010302;
constexpr int kPreviewMarginPx = 30;

struct ToolEntry {
  const char* name;
  const char* tip;
};
// The order matters: ChooseTool casts indexes 0 to 3 straight to MarkTool, and takes 4 to 7 as
// zoom commands. Init also breaks the button row after index 3.
const ToolEntry kTools[8] = {
    {"btn_lists_move", QT_TRANSLATE_NOOP("Kelvora", "拖动工具")},
    {"btn_lists_screen_shot", QT_TRANSLATE_NOOP("Kelvora", "矩形工具")},
    {"btn_lists_pen", QT_TRANSLATE_NOOP("Kelvora", "画笔")},
    {"btn_lists_sassafras", QT_TRANSLATE_NOOP("Kelvora", "橡皮擦")},
    {"btn_lists_enlarge", QT_TRANSLATE_NOOP("Kelvora", "放大")},
    {"btn_lists_ensmall", QT_TRANSLATE_NOOP("Kelvora", "缩小")},
    {"btn_lists_to_origin", QT_TRANSLATE_NOOP("Kelvora", "实际大小")},
    {"btn_lists_full_screen", QT_TRANSLATE_NOOP("Kelvora", "适应窗口")},
};

// Returns the dialog's result code; callers that only inform ignore it, while ApplyToAll compares
// it with kTipOk.
int Tip(const QString& text, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(platform::kWordTip, ok, no);
  tip.AddLine(text);
  return tip.RunModal(owner);
}

}  // namespace

SPagePhotoDelete::SPagePhotoDelete(shell::FileList& files, platform::IMessageSink* sink)
    : CPageHandlerBase(kPhotoRemove, files, sink) {}

SPagePhotoDelete::~SPagePhotoDelete() {
  // The board lives in the main window's preview area, which outlives the page.
  delete play_;
}

// The board is built after all the controls and may not come about at all, so the handlers
// connected here test board_ when they run. ResetControls comes last because it touches the tools,
// the slider and the preview button without checking each of them.
void SPagePhotoDelete::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(12);
  auto* head = new QHBoxLayout();
  auto* title = new QLabel(QCoreApplication::translate("Kelvora", "图片去水印"), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  undo_ = ToolButton(QCoreApplication::translate("Kelvora", "撤销"), "pd_btn_cancel", root,
                     QCoreApplication::translate("Kelvora", "撤销"));
  undo_->setEnabled(false);
  head->addWidget(title);
  head->addStretch();
  head->addWidget(undo_);
  col->addLayout(head);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  // Tools 0 to 3 fill the first row and 4 to 7 the second. The full row must be added to the
  // column before bar is pointed at a new layout.
  for (int k = 0; k < 8; ++k) {
    tools_[k] = ToolButton(QCoreApplication::translate(platform::kUiContext, kTools[k].tip), kTools[k].name, root,
                           QCoreApplication::translate(platform::kUiContext, kTools[k].tip));
    tools_[k]->setProperty("id", kIdFirstTool + k);
    // The first four are modes that stay pressed; the rest act once per click and have no state to
    // show.
    tools_[k]->setCheckable(k < 4);
    bar->addWidget(tools_[k]);
    connect(tools_[k], &QPushButton::clicked, this, [this, k] { ChooseTool(k); });
    if (k == 3) {
      col->addLayout(bar);
      bar = new QHBoxLayout();
      bar->setSpacing(6);
    }
  }
  col->addLayout(bar);

  // A black-and-white picture drawn on this photo elsewhere: white is removed.
  auto* importMask = ToolButton(QCoreApplication::translate("Kelvora", "导入蒙版"), "pd_btn_import_mask", root,
                                QCoreApplication::translate("Kelvora", "导入黑白蒙版图片，白色区域将被去除"));
  connect(importMask, &QPushButton::clicked, this, &SPagePhotoDelete::ImportMask);
  // Marks found without drawing them: the places the batch's photos share a mark.
  auto* detect =
      ToolButton(QCoreApplication::translate("Kelvora", "自动识别水印"), "pd_btn_detect", root,
                 QCoreApplication::translate("Kelvora", "在所有图片中查找相同位置的水印，并框选在当前图片上"));
  connect(detect, &QPushButton::clicked, this, &SPagePhotoDelete::DetectMarks);
  auto* markRow = new QHBoxLayout();
  markRow->setSpacing(6);
  markRow->addWidget(importMask);
  markRow->addWidget(detect);
  col->addLayout(markRow);

  sizePanel_ = new QWidget(root);
  sizePanel_->setObjectName("pd_window_paint_size");
  auto* sizeRow = new QHBoxLayout(sizePanel_);
  sizeRow->setContentsMargins(0, 0, 0, 0);
  sizeRow->addWidget(new QLabel(QCoreApplication::translate("Kelvora", "工具大小"), sizePanel_));
  sizeSlider_ = new QSlider(Qt::Horizontal, sizePanel_);
  sizeSlider_->setObjectName("slider_video_add_string_rotate");
  sizeSlider_->setRange(1, 10);
  sizeLabel_ = new QLabel(QStringLiteral("1"), sizePanel_);
  sizeLabel_->setObjectName("pd_text_tool_size");
  sizeRow->addWidget(sizeSlider_, 1);
  sizeRow->addWidget(sizeLabel_);
  sizePanel_->hide();
  col->addWidget(sizePanel_);
  connect(sizeSlider_, &QSlider::valueChanged, this, &SPagePhotoDelete::OnToolSize);

  // Texture copied from around the mark (slower) instead of the smooth default fill.
  fine_ = new QCheckBox(QCoreApplication::translate("Kelvora", "精细修复"), root);
  fine_->setObjectName("pd_check_fine_repair");
  fine_->setToolTip(QCoreApplication::translate("Kelvora", "从标记周围复制纹理来填补，效果更自然，处理较慢"));
  // This only switches the method the board uses; MakeTask reads the check box again for the
  // export.
  connect(fine_, &QCheckBox::toggled, this, [this](bool on) {
    if (board_) board_->SetRemoveMethod(on ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea);
  });
  // Under a semi-transparent mark the photo is still there: given back rather than filled.
  unblend_ = new QCheckBox(QCoreApplication::translate("Kelvora", "半透明水印还原"), root);
  unblend_->setObjectName("pd_check_unblend");
  unblend_->setToolTip(QCoreApplication::translate(
      "Kelvora", "还原半透明水印下的原图，而不是重新填补；多张带相同水印的图片一起处理效果最好"));
  auto* methodRow = new QHBoxLayout();
  methodRow->addWidget(fine_);
  methodRow->addWidget(unblend_);
  methodRow->addStretch();
  col->addLayout(methodRow);
  // The switch concerns the whole batch, so the change is reported with -1 instead of a file
  // index, as in ApplyToAll.
  connect(unblend_, &QCheckBox::toggled, this, [this](bool on) {
    if (board_) board_->SetUnblend(on);
    DesignChanged(-1);
  });

  preview_ = ToolButton(QCoreApplication::translate("Kelvora", "查看去除效果"), "pd_btn_preview", root,
                        QCoreApplication::translate("Kelvora", "点击切换去除后的效果，按住则松开即还原（空格键）"));
  preview_->setCheckable(true);
  previewHold_ = new QTimer(this);
  previewHold_->setSingleShot(true);
  col->addWidget(preview_);

  col->addWidget(AddOutputPanel(root, {"pd_window_dir", "pd_radio_origin_dir", "pd_radio_custom_dir",
                                       "pd_edit_custom_dir", "pd_btn_open_file", "pd_btn_open_files", 220301,
                                       220302, "pd_check_strip_metadata"}));
  auto* toAll = ToolButton(QCoreApplication::translate("Kelvora", "应用到全部"), "pd_to_all", root);
  col->addWidget(toAll);
  col->addStretch();

  connect(undo_, &QPushButton::clicked, this, [this] {
    if (board_) board_->Undo();
  });
  connect(toAll, &QPushButton::clicked, this, &SPagePhotoDelete::ApplyToAll);
  // A click switches the cleaned photo on or off; a hold shows it only while held.
  connect(preview_, &QPushButton::pressed, this, [this] {
    // The timer only measures the press; the cleaned photo appears at once, whether this becomes a
    // click or a hold.
    previewHold_->start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    if (board_) board_->SetCleanedPreview(true);
  });
  connect(preview_, &QPushButton::released, this, [this] {
    // Must be read before stop(), which makes the timer inactive in both cases. With an interval
    // of 800 ms, a release after 200 ms finds it running (a click), one after 1000 ms finds it
    // expired (a hold).
    const bool held = !previewHold_->isActive();
    previewHold_->stop();
    // A click flips the latch; a hold ends with it off, even if an earlier click had switched it
    // on.
    previewLatched_ = !held && !previewLatched_;
    if (board_) board_->SetCleanedPreview(previewLatched_);
    // A checkable button flips its own check state on a click, however long the press lasted.
    // Setting it from previewLatched_ keeps a button released after a hold from staying pressed
    // in.
    const QSignalBlocker block(preview_);
    preview_->setChecked(previewLatched_);
  });
  BuildBoard();
  ResetControls();
}

// Looks up the preview area by object name in the top-level window. Without one, board_ and play_
// stay null, which is why the other methods begin by testing board_.
void SPagePhotoDelete::BuildBoard() {
  QWidget* area = Root() ? Root()->window()->findChild<QWidget*>("photoPage") : nullptr;
  if (!area) return;
  // Hides what the area already shows. This has to run before play_ is created as a direct child
  // of the same area, or play_ would be hidden too.
  for (QWidget* hint : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) hint->hide();
  play_ = new QWidget(area);
  play_->setObjectName("play");
  if (area->layout()) area->layout()->addWidget(play_);
  auto* playCol = new QVBoxLayout(play_);
  playCol->setContentsMargins(kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx);
  auto* clip = new QWidget(play_);
  clip->setObjectName("photoDeleteR");
  playCol->addWidget(clip);
  auto* clipCol = new QVBoxLayout(clip);
  clipCol->setContentsMargins(0, 0, 0, 0);
  board_ = new SPhotoPaintBoard(clip);
  clipCol->addWidget(board_);
  // Lets eventFilter see the board's key events before the board does.
  board_->installEventFilter(this);
  // Each change runs both slots. NoteMarks uses board_ unchecked, which holds because it is called
  // by the board's own signal.
  connect(board_, &SPhotoPaintBoard::Changed, this, &SPagePhotoDelete::UpdateUndo);
  connect(board_, &SPhotoPaintBoard::Changed, this, &SPagePhotoDelete::NoteMarks);

  // Ctrl+Z undoes as the undo button does; the space bar held shows the cleaned photo.
  auto* undoKey = new QShortcut(QKeySequence::Undo, play_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  // The shortcut's context is play_ and its children, so Ctrl+Z typed in a field of the left panel
  // is not taken from that field.
  connect(undoKey, &QShortcut::activated, this, [this] {
    if (board_) board_->Undo();
  });
}

bool SPagePhotoDelete::eventFilter(QObject* watched, QEvent* e) {
  if (watched == board_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(e);
    // A held key sends a stream of repeated events; only the real press and the real release may
    // switch the view, or it could flicker.
    if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
      // Release goes back to the latched state, not simply to off: if a click had latched the
      // cleaned photo, it stays shown.
      board_->SetCleanedPreview(e->type() == QEvent::KeyPress || previewLatched_);
      return true;
    }
  }
  return CPageHandlerBase::eventFilter(watched, e);
}

// ---- Tools ----

void SPagePhotoDelete::ChooseTool(int k) {
  if (!board_) return;
  if (k < 4) {
    // Exclusivity is kept by hand. It also sets the active tool's button again, which a second
    // click on it would otherwise uncheck.
    for (int t = 0; t < 4; ++t) tools_[t]->setChecked(t == k);
    board_->SetTool(static_cast<MarkTool>(k));
    // Pen (2) and eraser (3) share one slider but keep separate sizes on the board, so the slider
    // is reloaded at each switch.
    const bool sized = k == 2 || k == 3;
    sizePanel_->setVisible(sized);
    if (sized) {
      const int value = k == 2 ? board_->PenWidth() : board_->EraserSize();
      // Unblocked, setValue would send the size back to the board through OnToolSize. As that slot
      // is skipped, the label is set by hand.
      const QSignalBlocker block(sizeSlider_);
      sizeSlider_->setValue(value);
      sizeLabel_->setText(QString::number(value));
    }
    return;
  }
  switch (k) {
    case 4: board_->ZoomIn(); break;
    case 5: board_->ZoomOut(); break;
    case 6: board_->ActualSize(); break;
    default: board_->FitToWindow(); break;
  }
  UpdateUndo();
}

void SPagePhotoDelete::OnToolSize(int value) {
  sizeLabel_->setText(QString::number(value));
  if (!board_) return;
  // The slider is visible only for the pen and the eraser, so whatever is not the pen is taken as
  // the eraser.
  if (board_->Tool() == MarkTool::Pen) board_->SetPenWidth(value);
  else board_->SetEraserSize(value);
}

void SPagePhotoDelete::UpdateUndo() {
  if (undo_) undo_->setEnabled(board_ && board_->State().CanUndo());
}

void SPagePhotoDelete::ResetControls() {
  // Until Init has made the buttons there is nothing to reset, and the pointers used below are
  // still null.
  if (!tools_[0]) return;
  for (int t = 0; t < 4; ++t) tools_[t]->setChecked(t == 0);
  if (board_) board_->SetTool(MarkTool::Move);
  sizePanel_->hide();
  // Blocked so that showing 1 does not overwrite a size kept by the board; ChooseTool loads the
  // real one when a sized tool is chosen.
  const QSignalBlocker block(sizeSlider_);
  sizeSlider_->setValue(1);
  sizeLabel_->setText(QStringLiteral("1"));
  // Another photo starts without the cleaned view.
  previewLatched_ = false;
  preview_->setChecked(false);
  UpdateUndo();
}

void SPagePhotoDelete::ApplyToAll() {
  if (!board_) return;
  // Brings the board's per-file state up to date with the list before a mark is recorded for all
  // of it.
  SyncFileDataNow();
  if (Tip(QCoreApplication::translate("Kelvora", "文件分辨率相同，效果更佳！"), DialogOwner(), platform::kWordConfirm,
          platform::kWordCancel) != shell::kTipOk)
    return;
  // A photo with pans and zooms only has no mark to carry.
  if (!board_->State().RecordLastMark())
    Tip(kTipNoMarkToApply, DialogOwner(), platform::kWordConfirm);
  else
    DesignChanged(-1);
}

void SPagePhotoDelete::ImportMask() {
  // A mask needs a photo to be laid on, so nothing is asked while none is shown.
  if (!board_ || board_->State().View().photo.isEmpty()) return;
  shell::CDlgFileSel picker;
  picker.AddFilter(QCoreApplication::translate("Kelvora", "图片"),
                   QStringLiteral("*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.webp;"));
  picker.SetMultiSelect(false);
  if (picker.Run(DialogOwner()) != shell::kPickChosen || picker.Paths().isEmpty()) return;
  QString reason;
  const cv::Mat picture = watermark::ReadMaskFile(picker.Paths().first(), &reason);
  if (picture.empty()) {
    Tip(kTipMaskUnreadable.arg(reason), DialogOwner(), platform::kWordConfirm);
    return;
  }
  // A picture that reads well can still yield nothing to remove; that case has its own message,
  // apart from an unreadable file.
  if (!board_->ImportMask(picture)) Tip(kTipMaskEmpty, DialogOwner(), platform::kWordConfirm);
}

// Searches the whole batch, since a mark is recognised by recurring across photos, but adds the
// areas found to the current photo only.
void SPagePhotoDelete::DetectMarks() {
  if (!board_ || Files().Count() == 0) return;
  SyncFileDataNow();
  std::vector<QString> photos;
  for (int i = 0; i < Files().Count(); ++i)
    if (const shell::FileItemPtr item = Files().Item(i)) photos.push_back(item->path);
  // Keeps the index within the list: with three photos, -1 becomes 0 and 5 becomes 2.
  const int current = std::clamp(CurrentFile(), 0, static_cast<int>(photos.size()) - 1);
  std::vector<watermark::DetectedPhoto> found;
  shell::SDlgWorkProgress progress(QCoreApplication::translate("Kelvora", "自动识别水印"),
                                   QCoreApplication::translate("Kelvora", "正在查找水印…"));
  const int result = progress.RunModal(DialogOwner(), [&](const auto& report, const std::atomic<bool>& stop) {
    found = watermark::DetectMarks(photos, report, &stop);
  });
  // Any result but a finished search leaves the marks as they were, with no message.
  if (result != shell::kWorkDone) return;
  std::vector<QRect> areas;
  // The result may hold fewer entries than there are photos, for instance none, so the index is
  // checked before use.
  if (current < static_cast<int>(found.size()))
    for (const watermark::DetectedMark& m : found[static_cast<size_t>(current)].marks)
      areas.emplace_back(m.areaPx.x, m.areaPx.y, m.areaPx.width, m.areaPx.height);
  qCInfo(lcUi).noquote() << QStringLiteral("detection found %1 marks on %2").arg(areas.size()).arg(photos[current]);
  if (areas.empty() || !board_->AddFoundMarks(areas)) Tip(kTipNoMarkFound, DialogOwner(), platform::kWordConfirm);
}

// ---- Files ----

void SPagePhotoDelete::SyncFileData(int appended) {
  // Keeps the board's per-file state as long as the file list, so that both can be addressed with
  // the same index.
  if (board_) board_->State().AddFiles(appended);
}

void SPagePhotoDelete::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  ShowFile(0);
}

void SPagePhotoDelete::FileSelected(int index) {
  // Must come first: ShowFile passes this index to the board, which needs an entry for it.
  SyncFileDataNow();
  CPageHandlerBase::FileSelected(index);
  ShowFile(index);
}

void SPagePhotoDelete::ShowFile(int index) {
  const shell::FileItemPtr item = Files().Item(index);
  if (!board_ || !item) return;
  QString reason;
  // A photo that cannot be shown is only logged here, and the controls are reset all the same.
  if (!board_->ShowFile(index, item->path, &reason, item->Thumbnail()))
    qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(item->path, reason);
  ResetControls();
}

// Tells a change of marks from a mere pan or zoom by counting the mark operations of the current
// photo. The first time a path is seen its count is just stored. If 0 was stored, a pen stroke
// makes it 1 and DesignChanged is called; a pan leaves it at 1 and nothing is reported; undoing
// the stroke gives 0, again a change.
void SPagePhotoDelete::NoteMarks() {
  const int file = board_->State().Current();
  const shell::FileItemPtr item = Files().Item(file);
  if (!item) return;
  const watermark::MarkSet& m = board_->State().Marks();
  size_t marks = 0;
  for (int op : m.operations)
    marks += op == static_cast<int>(watermark::MarkTool::Rectangle) || op == static_cast<int>(watermark::MarkTool::Pen) ||
             op == static_cast<int>(watermark::MarkTool::Eraser) || op == static_cast<int>(watermark::MarkTool::Mask);
  const auto seen = marksSeen_.constFind(item->path);
  if (seen != marksSeen_.constEnd() && *seen != marks) DesignChanged(file);
  // Stored last, because the comparison above needs the previous count.
  marksSeen_.insert(item->path, marks);
}

void SPagePhotoDelete::ClearPreview() {
  // Old counts must go with the marks: a photo added again would otherwise be compared with its
  // former count and reported as changed.
  marksSeen_.clear();
  if (!board_) return;
  board_->State().Clear();
  board_->update();
}

void SPagePhotoDelete::DropFileData(int index, int next) {
  if (!board_) return;
  board_->State().RemoveFile(index);
  // next is an index from before the removal, so files behind the dropped one move down by one.
  // Dropping 1 with next 2 shows 1; dropping 3 with next 2 shows 2.
  const int shown = next > index ? next - 1 : next;
  if (Files().Count() > 1 && shown >= 0) ShowFile(shown);
}

// ---- Export ----

QSize SPagePhotoDelete::PhotoSizeOf(int i) const {
  // A missing item gives an empty size, which PlanUnblending uses to leave a photo out.
  const shell::FileItemPtr item = Files().Item(i);
  return item ? watermark::UprightPhotoSize(item->path) : QSize();
}

bool SPagePhotoDelete::HasWork(int i) const {
  // Asks for the marks just as MakeTask does, at the photo's own size, so both judge the same
  // marks.
  return board_ && board_->State().MarksForExport(i, PhotoSizeOf(i)).HasWork();
}

bool SPagePhotoDelete::BeginExport(bool confirmed) {
  if (!confirmed || Runner().IsBusy() || !board_) return false;
  SyncFileDataNow();
  // A run stopped during planning returns with plans_ already sized, so it is emptied here before
  // each export; otherwise MakeTask would build unblending tasks from it even with the option off.
  plans_.clear();
  if (unblend_ && unblend_->isChecked() && !PlanUnblending()) return false;
  const bool started = CPageHandlerBase::BeginExport(true);
  // The plans serve only while the base class queues this run's tasks.
  plans_.clear();
  return started;
}

// Groups the photos whose marks sit in the same places, estimates the mark once for that group,
// and leaves the others their own search regions. True also when no photo has work; false makes
// BeginExport give up.
bool SPagePhotoDelete::PlanUnblending() {
  // The marks as drawn on the first photo with work stand for the batch's; photos marked in
  // other places are each estimated on their own.
  std::vector<int> files;
  std::vector<QString> photos;
  std::vector<QSize> sizes;
  for (int i = 0; i < Files().Count(); ++i) {
    const shell::FileItemPtr item = Files().Item(i);
    if (!item || !HasWork(i)) continue;
    const QSize size = PhotoSizeOf(i);
    if (size.isEmpty()) continue;  // fails on its own line at export
    // The three lists run in parallel and skip photos without work, so a position in them is not a
    // file index. If only files 1 and 3 have work, position 1 means file 3.
    files.push_back(i);
    photos.push_back(item->path);
    sizes.push_back(size);
  }
  // One entry per file of the list, even those skipped above, because MakeTask looks plans up by
  // file index.
  plans_.assign(static_cast<size_t>(Files().Count()), {});
  // Everything below relies on a first photo: regions[0] and sizes[0] are the reference.
  if (files.empty()) return true;
  std::vector<std::vector<watermark::MarkRegion>> regions;
  for (size_t k = 0; k < files.size(); ++k) {
    const watermark::MarkSet marks = board_->State().MarksForExport(files[k], sizes[k]);
    regions.push_back(watermark::RegionsOfMask(watermark::BuildMask(marks, sizes[k].height(), sizes[k].width())));
  }
  // The photos whose marks are those of the first, carried to their size, share one estimate.
  std::vector<size_t> shared;
  for (size_t k = 0; k < files.size(); ++k) {
    // The first photo's regions are brought to this photo's size, so that photos of different
    // resolution can be compared in pixels.
    const auto carried = watermark::ScaleRegions(regions[0], sizes[0], sizes[k]);
    bool same = carried.size() == regions[k].size();
    // Regions are compared pairwise in list order, and each overlap must exceed half of the
    // carried area. For a carried area of 100 x 40 (4000 px), an overlap of 100 x 25 passes, as
    // 5000 > 4000; one of 100 x 20 gives exactly 4000 and fails. One failing pair ends the loop
    // and sets the photo apart.
    for (size_t r = 0; same && r < carried.size(); ++r)
      same = (carried[r].areaPx & regions[k][r].areaPx).area() * 2 > carried[r].areaPx.area();
    if (same) shared.push_back(k);
    else plans_[static_cast<size_t>(files[k])].searchRegions = regions[k];
  }
  std::vector<QString> sharedPhotos;
  std::vector<QSize> sharedSizes;
  for (size_t k : shared) {
    sharedPhotos.push_back(photos[k]);
    sharedSizes.push_back(sizes[k]);
  }
  watermark::BatchUnblendPlans planned;
  shell::SDlgWorkProgress progress(QCoreApplication::translate("Kelvora", "半透明水印还原"),
                                   QCoreApplication::translate("Kelvora", "正在分析水印…"));
  const int result = progress.RunModal(DialogOwner(), [&](const auto& report, const std::atomic<bool>& stop) {
    planned = watermark::PlanUnblending(sharedPhotos, sharedSizes, sizes[0], regions[0], report, &stop);
  });
  // Nothing has been queued yet, so stopping here abandons the whole export, not just the
  // unblending.
  if (result != shell::kWorkDone || planned.status == watermark::EstimateStatus::Stopped) return false;
  for (size_t j = 0; j < shared.size(); ++j) {
    // Two steps lead back to the file index: j is a place in shared, which holds places in files.
    // With files {1, 3, 4} and shared {0, 2}, j = 1 gives place 2 and so file 4.
    const auto file = static_cast<size_t>(files[shared[j]]);
    plans_[file] = std::move(planned.plans[j]);
    // Set after the move, which replaces the whole plan and would overwrite it.
    plans_[file].failure = planned.failures[j];  // the task fails with it, on its own line
  }
  qCInfo(lcUi).noquote() << QStringLiteral("unblending planned for %1 photos, %2 sharing %3 estimate")
                                .arg(files.size())
                                .arg(shared.size())
                                .arg(planned.shared ? QStringLiteral("one") : QStringLiteral("no"));
  return true;
}

watermark::TaskPtr SPagePhotoDelete::MakeTask(int i, const shell::FileItemPtr& item) {
  // plans_ is empty unless this run unblends, so this test selects the kind of task as well as
  // guarding the index.
  if (static_cast<size_t>(i) < plans_.size()) {
    auto task = std::make_shared<watermark::PhotoUnblendTask>(plans_[static_cast<size_t>(i)], item->outputPath, item,
                                                              Sink());
    task->SetKeepMetadata(!shell::LoadStripPhotoMetadata());
    // Unblending tasks are given a fill method too, read from the check box when the task is made.
    task->SetFillMethod(fine_ && fine_->isChecked() ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea);
    return task;
  }
  // board_ can be used unchecked because BeginExport refuses to start without a board.
  auto task = std::make_shared<watermark::PhotoDeleteWMTask>(board_->State().MarksForExport(i, PhotoSizeOf(i)),
                                                             item->outputPath, item, Sink());
  // The setting says whether to strip metadata while the task asks whether to keep it, hence the
  // negation.
  task->SetKeepMetadata(!shell::LoadStripPhotoMetadata());
  task->SetMethod(fine_ && fine_->isChecked() ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea);
  return task;
}

}  // namespace pages
