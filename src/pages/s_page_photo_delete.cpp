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
#include "services/app_settings.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_delete_wm_task.h"

namespace pages {

namespace {

using watermark::MarkTool;

constexpr int kIdFirstTool = 20010302;
constexpr int kPreviewMarginPx = 30;

struct ToolEntry {
  const char* name;
  const char* tip;
};
const ToolEntry kTools[8] = {
    {"btn_lists_move", "拖动工具"},   {"btn_lists_screen_shot", "矩形工具"}, {"btn_lists_pen", "画笔"},
    {"btn_lists_sassafras", "橡皮擦"}, {"btn_lists_enlarge", "放大"},        {"btn_lists_ensmall", "缩小"},
    {"btn_lists_to_origin", "实际大小"}, {"btn_lists_full_screen", "适应窗口"},
};

int Tip(const QString& text, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(QStringLiteral("提示"), ok, no);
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

void SPagePhotoDelete::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(12);
  auto* head = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("图片去水印"), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  undo_ = ToolButton(QStringLiteral("撤销"), "pd_btn_cancel", root, QStringLiteral("撤销"));
  undo_->setEnabled(false);
  head->addWidget(title);
  head->addStretch();
  head->addWidget(undo_);
  col->addLayout(head);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  for (int k = 0; k < 8; ++k) {
    tools_[k] = ToolButton(QString::fromUtf8(kTools[k].tip), kTools[k].name, root, QString::fromUtf8(kTools[k].tip));
    tools_[k]->setProperty("id", kIdFirstTool + k);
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
  auto* importMask = ToolButton(QStringLiteral("导入蒙版"), "pd_btn_import_mask", root,
                                QStringLiteral("导入黑白蒙版图片，白色区域将被去除"));
  col->addWidget(importMask);
  connect(importMask, &QPushButton::clicked, this, &SPagePhotoDelete::ImportMask);

  sizePanel_ = new QWidget(root);
  sizePanel_->setObjectName("pd_window_paint_size");
  auto* sizeRow = new QHBoxLayout(sizePanel_);
  sizeRow->setContentsMargins(0, 0, 0, 0);
  sizeRow->addWidget(new QLabel(QStringLiteral("工具大小"), sizePanel_));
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
  fine_ = new QCheckBox(QStringLiteral("精细修复"), root);
  fine_->setObjectName("pd_check_fine_repair");
  fine_->setToolTip(QStringLiteral("从标记周围复制纹理来填补，效果更自然，处理较慢"));
  col->addWidget(fine_);
  connect(fine_, &QCheckBox::toggled, this, [this](bool on) {
    if (board_) board_->SetRemoveMethod(on ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea);
  });

  preview_ = ToolButton(QStringLiteral("查看去除效果"), "pd_btn_preview", root,
                        QStringLiteral("点击切换去除后的效果，按住则松开即还原（空格键）"));
  preview_->setCheckable(true);
  previewHold_ = new QTimer(this);
  previewHold_->setSingleShot(true);
  col->addWidget(preview_);

  col->addWidget(AddOutputPanel(root, {"pd_window_dir", "pd_radio_origin_dir", "pd_radio_custom_dir",
                                       "pd_edit_custom_dir", "pd_btn_open_file", "pd_btn_open_files", 220301,
                                       220302, "pd_check_strip_metadata"}));
  auto* toAll = ToolButton(QStringLiteral("应用到全部"), "pd_to_all", root);
  col->addWidget(toAll);
  col->addStretch();

  connect(undo_, &QPushButton::clicked, this, [this] {
    if (board_) board_->Undo();
  });
  connect(toAll, &QPushButton::clicked, this, &SPagePhotoDelete::ApplyToAll);
  // A click switches the cleaned photo on or off; a hold shows it only while held.
  connect(preview_, &QPushButton::pressed, this, [this] {
    previewHold_->start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    if (board_) board_->SetCleanedPreview(true);
  });
  connect(preview_, &QPushButton::released, this, [this] {
    const bool held = !previewHold_->isActive();
    previewHold_->stop();
    previewLatched_ = !held && !previewLatched_;
    if (board_) board_->SetCleanedPreview(previewLatched_);
    const QSignalBlocker block(preview_);
    preview_->setChecked(previewLatched_);
  });
  BuildBoard();
  ResetControls();
}

void SPagePhotoDelete::BuildBoard() {
  QWidget* area = Root() ? Root()->window()->findChild<QWidget*>("photoPage") : nullptr;
  if (!area) return;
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
  board_->installEventFilter(this);
  connect(board_, &SPhotoPaintBoard::Changed, this, &SPagePhotoDelete::UpdateUndo);
  connect(board_, &SPhotoPaintBoard::Changed, this, &SPagePhotoDelete::NoteMarks);

  // Ctrl+Z undoes as the undo button does; the space bar held shows the cleaned photo.
  auto* undoKey = new QShortcut(QKeySequence::Undo, play_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(undoKey, &QShortcut::activated, this, [this] {
    if (board_) board_->Undo();
  });
}

bool SPagePhotoDelete::eventFilter(QObject* watched, QEvent* e) {
  if (watched == board_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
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
    for (int t = 0; t < 4; ++t) tools_[t]->setChecked(t == k);
    board_->SetTool(static_cast<MarkTool>(k));
    const bool sized = k == 2 || k == 3;
    sizePanel_->setVisible(sized);
    if (sized) {
      const int value = k == 2 ? board_->PenWidth() : board_->EraserSize();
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
  if (board_->Tool() == MarkTool::Pen) board_->SetPenWidth(value);
  else board_->SetEraserSize(value);
}

void SPagePhotoDelete::UpdateUndo() {
  if (undo_) undo_->setEnabled(board_ && board_->State().CanUndo());
}

void SPagePhotoDelete::ResetControls() {
  if (!tools_[0]) return;
  for (int t = 0; t < 4; ++t) tools_[t]->setChecked(t == 0);
  if (board_) board_->SetTool(MarkTool::Move);
  sizePanel_->hide();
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
  SyncFileDataNow();
  if (Tip(QStringLiteral("文件分辨率相同，效果更佳！"), DialogOwner(), QStringLiteral("确认"), QStringLiteral("取消")) !=
      shell::kTipOk)
    return;
  // A photo with pans and zooms only has no mark to carry.
  if (!board_->State().RecordLastMark())
    Tip(kTipNoMarkToApply, DialogOwner(), QStringLiteral("确认"));
  else
    DesignChanged(-1);
}

void SPagePhotoDelete::ImportMask() {
  if (!board_ || board_->State().View().photo.isEmpty()) return;
  shell::CDlgFileSel picker;
  picker.AddFilter(QStringLiteral("图片"), QStringLiteral("*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.webp;"));
  picker.SetMultiSelect(false);
  if (picker.Run(DialogOwner()) != shell::kPickChosen || picker.Paths().isEmpty()) return;
  QString reason;
  const cv::Mat picture = watermark::ReadMaskFile(picker.Paths().first(), &reason);
  if (picture.empty()) {
    Tip(kTipMaskUnreadable.arg(reason), DialogOwner(), QStringLiteral("确认"));
    return;
  }
  if (!board_->ImportMask(picture)) Tip(kTipMaskEmpty, DialogOwner(), QStringLiteral("确认"));
}

// ---- Files ----

void SPagePhotoDelete::SyncFileData(int appended) {
  if (board_) board_->State().AddFiles(appended);
}

void SPagePhotoDelete::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  ShowFile(0);
}

void SPagePhotoDelete::FileSelected(int index) {
  SyncFileDataNow();
  CPageHandlerBase::FileSelected(index);
  ShowFile(index);
}

void SPagePhotoDelete::ShowFile(int index) {
  const shell::FileItemPtr item = Files().Item(index);
  if (!board_ || !item) return;
  QString reason;
  if (!board_->ShowFile(index, item->path, &reason, item->Thumbnail()))
    qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(item->path, reason);
  ResetControls();
}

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
  marksSeen_.insert(item->path, marks);
}

void SPagePhotoDelete::ClearPreview() {
  marksSeen_.clear();
  if (!board_) return;
  board_->State().Clear();
  board_->update();
}

void SPagePhotoDelete::DropFileData(int index, int next) {
  if (!board_) return;
  board_->State().RemoveFile(index);
  const int shown = next > index ? next - 1 : next;
  if (Files().Count() > 1 && shown >= 0) ShowFile(shown);
}

// ---- Export ----

QSize SPagePhotoDelete::PhotoSizeOf(int i) const {
  const shell::FileItemPtr item = Files().Item(i);
  return item ? watermark::UprightPhotoSize(item->path) : QSize();
}

bool SPagePhotoDelete::HasWork(int i) const {
  return board_ && board_->State().MarksForExport(i, PhotoSizeOf(i)).HasWork();
}

watermark::TaskPtr SPagePhotoDelete::MakeTask(int i, const shell::FileItemPtr& item) {
  auto task = std::make_shared<watermark::PhotoDeleteWMTask>(board_->State().MarksForExport(i, PhotoSizeOf(i)),
                                                             item->outputPath, item, Sink());
  task->SetKeepMetadata(!shell::LoadStripPhotoMetadata());
  task->SetMethod(fine_ && fine_->isChecked() ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea);
  return task;
}

}  // namespace pages
