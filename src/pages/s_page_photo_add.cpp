#include "pages/s_page_photo_add.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "pages/s_more_photo.h"
#include "platform/log.h"
#include "services/app_settings.h"
#include "watermark/photo_add_wm_task.h"

namespace pages {

namespace {

// The preview never needs more pixels than a large screen shows.
constexpr int kPreviewMaxSidePx = 2560;
constexpr int kPreviewMarginPx = 30;

const WatermarkAddNames kNames = {
    "图片加水印",
    {"btn_photo_text_watermark", "btn_photo_photo_watermark", "btn_photo_watermark_list"},
    20010402,
    "tab_btn_list_photo_page",
    "edit_photo_add_string_content",
    80,
    -1,
    "btn_photo_add_string_again",
    "imgbtn_string_style_photo_page",
    "btn_pa_photo_add_again",
    {"slider_photo_add_string_rotate", 200104107, "edit_photo_add_string_rotate", 200104108},
    {"slider_photo_add_string_transparency", 200104109, "edit_photo_add_string_transparency", 200104110},
    {"slider_photo_add_photo_size", 200104111, "edit_photo_add_photo_size", 200104112},
    {"slider_photo_add_photo_rotate", 200104113, "edit_photo_add_photo_rotate", 200104114},
    {"slider_photo_add_photo_transparency", 200104115, "edit_photo_add_photo_transparency", 200104116},
    {"radio_photo_add_string_custom", "radio_photo_add_string_tiled", "radio_photo_add_string_sudoku"},
    200104101,
    {"radio_photo_add_photo_custom", "radio_photo_add_photo_tiled", "radio_photo_add_photo_sudoku"},
    200104104,
    "pa_ninebtn_text",
    "pa_ninebtn_photo",
    {"pa_window_between_text", "pa_ratio_text_origin", "pa_ratio_text_custom", "pa_edit_custom_dir_text",
     "pa_btn_open_file_text", "pa_btn_open_files_text", 220420, 220422, "pa_check_strip_metadata_text"},
    {"pa_window_between_photo", "pa_ratio_photo_origin", "pa_ratio_photo_custom", "pa_edit_custom_dir_photo",
     "pa_btn_open_file_photo", "pa_btn_open_files_photo", 220421, 220423, "pa_check_strip_metadata_photo"},
    "pa_to_all_twm",
    "pa_to_all_pwm",
    "pa_list_wm",
    "pa_list_bg_noting",
    false,
};

}  // namespace

SPagePhotoAdd::SPagePhotoAdd(shell::FileList& files, platform::IMessageSink* sink)
    : SPageWatermarkAdd(kPhotoAdd, kNames, files, sink) {}

SPagePhotoAdd::~SPagePhotoAdd() {
  // The preview lives in the main window's preview area, which outlives the page.
  if (previewFrame_) delete previewFrame_->parentWidget();
}

// ---- Building ----

void SPagePhotoAdd::BuildView() {
  QWidget* area = Root() ? Root()->window()->findChild<QWidget*>("photoAddPage") : nullptr;
  if (!area) return;
  for (QWidget* hint : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) hint->hide();
  auto* play = new QWidget(area);
  play->setObjectName("play");
  if (area->layout()) area->layout()->addWidget(play);
  auto* playCol = new QVBoxLayout(play);
  playCol->setContentsMargins(kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx);
  auto* parentWindow = new QWidget(play);
  parentWindow->setObjectName("parentWindow");
  playCol->addWidget(parentWindow);
  auto* parentCol = new QVBoxLayout(parentWindow);
  parentCol->setContentsMargins(0, 0, 0, 0);
  previewFrame_ = new QWidget(parentWindow);
  previewFrame_->setObjectName("realFollow");
  parentCol->addWidget(previewFrame_);
  image_ = new QLabel(previewFrame_);
  image_->setObjectName("img_photoShow");
  image_->setScaledContents(true);
  image_->setMouseTracking(true);
  previewError_ = new QLabel(previewFrame_);
  previewError_->setObjectName("preview_error");
  previewError_->setAlignment(Qt::AlignCenter);
  previewError_->setWordWrap(true);
  previewError_->hide();
  layer_ = new SMorePhoto(image_, &Files());
  layer_->setObjectName("morephotoinphoto");
  layer_->SetOwner(image_);
  SetLayer(layer_);
  previewFrame_->installEventFilter(this);
  InstallKeys(play);
}

// ---- Files ----

void SPagePhotoAdd::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  ShowPhoto(0);
}

void SPagePhotoAdd::FileSelected(int index) {
  SyncFileDataNow();
  CPageHandlerBase::FileSelected(index);
  ShowPhoto(index);
}

void SPagePhotoAdd::ShowPhoto(int index) {
  if (!layer_) return;
  const shell::FileItemPtr item = Files().Item(index);
  if (!item) return;
  QString reason;
  QImage photo = watermark::LoadPhotoUpright(item->path, &reason);
  if (photo.isNull() || photo.width() <= 0 || photo.height() <= 0) {
    // Deleted or damaged since import: say so and keep the page usable.
    qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(item->path, reason);
    shown_ = QImage();
    photoSize_ = QSize();
    image_->hide();
    previewError_->setText(QStringLiteral("无法打开该图片：%1").arg(item->path));
    previewError_->show();
    previewError_->setGeometry(previewFrame_->rect());
    return;
  }
  previewError_->hide();
  image_->show();
  photoSize_ = photo.size();
  shown_ = std::max(photo.width(), photo.height()) > kPreviewMaxSidePx
               ? photo.scaled(kPreviewMaxSidePx, kPreviewMaxSidePx, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : std::move(photo);
  image_->setPixmap(QPixmap::fromImage(shown_));
  FitPreview();
  layer_->SelectFile(index, photoSize_.width(), photoSize_.height());
  ShowFileWatermarks();
}

void SPagePhotoAdd::FitPreview() {
  if (!previewFrame_ || !photoSize_.isValid()) return;
  const int w = previewFrame_->width(), h = previewFrame_->height();
  const double s = std::min(static_cast<double>(w) / photoSize_.width(), static_cast<double>(h) / photoSize_.height());
  const int fw = std::max(1, static_cast<int>(photoSize_.width() * s));
  const int fh = std::max(1, static_cast<int>(photoSize_.height() * s));
  image_->setGeometry((w - fw) / 2, (h - fh) / 2, fw, fh);
  if (layer_) layer_->Refresh();
}

bool SPagePhotoAdd::eventFilter(QObject* watched, QEvent* e) {
  if (watched == previewFrame_ && e->type() == QEvent::Resize) {
    FitPreview();
    if (previewError_->isVisible()) previewError_->setGeometry(previewFrame_->rect());
  }
  return CPageHandlerBase::eventFilter(watched, e);
}

void SPagePhotoAdd::ClearPreview() {
  SPageWatermarkAdd::ClearPreview();
  shown_ = QImage();
  photoSize_ = QSize();
  if (image_) image_->clear();
}

void SPagePhotoAdd::DropFileData(int index, int next) {
  if (!layer_) return;
  SPageWatermarkAdd::DropFileData(index, next);
  if (Files().Count() > 1 && next >= 0) ShowPhoto(next > index ? next - 1 : next);
}

// ---- Export ----

bool SPagePhotoAdd::BeginExport(bool confirmed) {
  // A running export keeps the design it started with.
  if (!confirmed || Runner().IsBusy() || !layer_) return false;
  SyncFileDataNow();
  layer_->TakeSnapshot();
  return CPageHandlerBase::BeginExport(confirmed);
}

watermark::TaskPtr SPagePhotoAdd::MakeTask(int i, const shell::FileItemPtr& item) {
  auto task = std::make_shared<watermark::PhotoAddWMTask>(item->outputPath, item, i, &layer_->Batch(), Sink());
  task->SetKeepMetadata(!shell::LoadStripPhotoMetadata());
  return task;
}

}  // namespace pages
