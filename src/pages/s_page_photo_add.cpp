#include "pages/s_page_photo_add.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "pages/busy_cue.h"
#include "pages/s_more_photo.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "services/app_settings.h"
#include "services/thumbnail_worker.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_io.h"

namespace pages {

namespace {

// The preview never needs more pixels than a large screen shows.
constexpr int kPreviewMaxSidePx = 2560;
constexpr int kPreviewMarginPx = 30;
// Photos up to this size decode fast enough to show at once whatever their format.
constexpr qint64 kQuickDecodePixels = 4'000'000;

// A picture decoded at reduced size is the photo's shape within a pixel of rounding.
bool SameShape(QSize decoded, QSize photo) {
  if (decoded.isEmpty() || photo.isEmpty()) return false;
  const double w = static_cast<double>(decoded.height()) * photo.width() / photo.height();
  return std::abs(w - decoded.width()) <= 1.0 + decoded.width() * 0.002;
}

const WatermarkAddNames kNames = {
    QT_TRANSLATE_NOOP("Kelvora", "图片加水印"),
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
     "pa_btn_open_file_text", "pa_btn_open_files_text", 220420, 220422, "pa_check_strip_metadata_text",
     "pa_edit_name_pattern_text"},
    {"pa_window_between_photo", "pa_ratio_photo_origin", "pa_ratio_photo_custom", "pa_edit_custom_dir_photo",
     "pa_btn_open_file_photo", "pa_btn_open_files_photo", 220421, 220423, "pa_check_strip_metadata_photo",
     "pa_edit_name_pattern_photo"},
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
  busy_ = new BusyCue(previewFrame_);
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
  const quint64 generation = ++loadGeneration_;
  busy_->End();
  QString reason;
  watermark::PhotoHeader header;
  if (!watermark::ReadPhotoHeader(item->path, &header, &reason) || !header.size.isValid()) {
    // No size without decoding: the photo is read whole, as before any preview.
    ShowDecoded(index, watermark::DecodePhotoWithin(item->path, PreviewBox(), watermark::Pages::FirstOnly, &reason),
                reason);
    return;
  }
  // A JPEG decodes at the size shown in a fraction of a full decode, and a small photo is quick
  // anyway: shown at once. Anything else is decoded on a worker while the page stays responsive.
  const qint64 pixels = static_cast<qint64>(header.size.width()) * header.size.height();
  const bool quick = header.format == "jpeg" || pixels <= kQuickDecodePixels;
  if (quick) {
    ShowDecoded(index, watermark::DecodePhotoWithin(item->path, PreviewBox(), watermark::Pages::FirstOnly, &reason),
                reason);
    if (shown_.isNull()) return;
  } else {
    ShowPlaceholder(index, header.size, item->Thumbnail());
    busy_->Begin(kBusyLoading);
  }
  // The preview at the resolution a large screen shows, when that holds more than what is shown.
  const QSize sharp = header.size.scaled(QSize(kPreviewMaxSidePx, kPreviewMaxSidePx), Qt::KeepAspectRatio);
  if (!quick || (shown_.width() < sharp.width() && shown_.width() < header.size.width())) {
    auto* watcher = new QFutureWatcher<DecodedPreview>(this);
    connect(watcher, &QFutureWatcher<DecodedPreview>::finished, this, [this, watcher, generation, index] {
      watcher->deleteLater();
      if (generation != loadGeneration_) return;  // another photo was chosen meanwhile
      busy_->End();
      const DecodedPreview result = watcher->result();
      if (!result.image.isNull() && SameShape(result.image.size(), photoSize_)) {
        shown_ = result.image;
        image_->setPixmap(QPixmap::fromImage(shown_));
      } else if (shown_.isNull()) {
        ShowFailure(index, result.reason);
      }
    });
    const QString path = item->path;
    // The worker touches nothing of the page: it returns the picture, which the page takes on its thread.
    pool_.clear();  // decodes of photos no longer wanted that have not started
    watcher->setFuture(QtConcurrent::run(&pool_, [path] {
      DecodedPreview r;
      r.image = watermark::DecodePhotoWithin(path, QSize(kPreviewMaxSidePx, kPreviewMaxSidePx),
                                             watermark::Pages::FirstOnly, &r.reason);
      return r;
    }));
  }
}

QSize SPagePhotoAdd::PreviewBox() const {
  const qreal ratio = previewFrame_ ? previewFrame_->devicePixelRatioF() : 1.0;
  const QSize frame = previewFrame_ ? previewFrame_->size() : QSize();
  if (frame.isEmpty()) return QSize(kPreviewMaxSidePx, kPreviewMaxSidePx);
  return (QSizeF(frame) * ratio).toSize().boundedTo(QSize(kPreviewMaxSidePx, kPreviewMaxSidePx));
}

void SPagePhotoAdd::ShowFailure(int index, const QString& reason) {
  const shell::FileItemPtr item = Files().Item(index);
  const QString path = item ? item->path : QString();
  // Deleted or damaged since import: say so and keep the page usable.
  qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(path, reason);
  shown_ = QImage();
  photoSize_ = QSize();
  image_->hide();
  previewError_->setText(QCoreApplication::translate("Kelvora", "无法打开该图片：%1").arg(path));
  previewError_->show();
  previewError_->setGeometry(previewFrame_->rect());
}

void SPagePhotoAdd::ShowDecoded(int index, QImage photo, const QString& reason) {
  if (photo.isNull() || photo.width() <= 0 || photo.height() <= 0) {
    ShowFailure(index, reason);
    return;
  }
  const shell::FileItemPtr item = Files().Item(index);
  watermark::PhotoHeader header;
  // The layer works in the photo's own pixels, whatever size it was decoded at.
  QSize size = photo.size();
  if (item && watermark::ReadPhotoHeader(item->path, &header, nullptr) && header.size.isValid()) size = header.size;
  previewError_->hide();
  image_->show();
  photoSize_ = size;
  shown_ = std::max(photo.width(), photo.height()) > kPreviewMaxSidePx
               ? photo.scaled(kPreviewMaxSidePx, kPreviewMaxSidePx, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : std::move(photo);
  image_->setPixmap(QPixmap::fromImage(shown_));
  FitPreview();
  layer_->SelectFile(index, photoSize_.width(), photoSize_.height());
  ShowFileWatermarks();
}

void SPagePhotoAdd::ShowPlaceholder(int index, QSize size, const QImage& thumbnail) {
  // The frame takes the new photo's shape at once, with the watermarks of the new file, showing
  // the strip's thumbnail enlarged until the photo is decoded.
  previewError_->hide();
  image_->show();
  photoSize_ = size;
  shown_ = QImage();
  QImage standIn = thumbnail;
  if (!shell::ThumbnailFits(standIn.size(), size)) {
    standIn = QImage(1, 1, QImage::Format_RGB32);
    standIn.fill(QColor(0x2B, 0x2F, 0x38));
  }
  image_->setPixmap(QPixmap::fromImage(standIn));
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
  ++loadGeneration_;  // a decode still running is for a photo no longer listed
  if (busy_) busy_->End();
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
