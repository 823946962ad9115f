/*
 * Shows the newest picture handed over by another thread. Present swaps the picture in under a
 * mutex and queues a repaint on the UI thread, where paintEvent draws it over black at the offset
 * it carries. The size goes the other way through one atomic, written on resize, show and hide.
 * Key presses are passed on as a signal, and a notice label lies above the picture.
 */
#include "player/ui/video_view.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

namespace player {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("video_view");
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setFocusPolicy(Qt::ClickFocus);
  notice_ = new QLabel(this);
  notice_->setObjectName("player_notice");
  notice_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  notice_->setStyleSheet(QStringLiteral(
      "QLabel#player_notice { background: rgba(0, 0, 0, 160); color: white; font-size: 12px;"
      " padding: 4px 8px; border-radius: 3px; }"));
  notice_->hide();
  noticeTimer_.setSingleShot(true);
  noticeTimer_.setInterval(kNoticeMs);
  connect(&noticeTimer_, &QTimer::timeout, notice_, &QLabel::hide);
}

void VideoView::ShowNotice(const QString& text) {
  // Stopped first, so the timeout of an earlier notice cannot hide this one too soon.
  noticeTimer_.stop();
  notice_->setText(text);
  if (text.isEmpty()) {
    notice_->hide();
    return;
  }
  notice_->adjustSize();
  notice_->move(8, 8);
  notice_->show();
  notice_->raise();
  noticeTimer_.start();
}

void VideoView::StoreSize(bool shown) {
  // Both numbers go into one atomic value, so a reader never pairs the width of one size with the
  // height of another. 1280 x 720 is stored as (1280 << 32) | 720.
  const uint64_t w = shown ? static_cast<uint32_t>(width()) : 0;
  const uint64_t h = shown ? static_cast<uint32_t>(height()) : 0;
  packedSize_.store((w << 32) | h);
}

void VideoView::AreaSize(int* width, int* height) {
  const uint64_t packed = packedSize_.load();
  *width = static_cast<int>(packed >> 32);
  *height = static_cast<int>(packed & 0xFFFFFFFFu);
}

void VideoView::Present(std::shared_ptr<const VideoImage> image) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = std::move(image);
  }
  // One queued repaint at a time: pictures arriving faster than the UI paints replace each other.
  if (!repaintQueued_.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before update(), so a picture that arrives from here on queues a repaint of
          // its own and is not left unpainted.
          repaintQueued_ = false;
          update();
        },
        Qt::QueuedConnection);
  }
}

std::shared_ptr<const VideoImage> VideoView::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const std::shared_ptr<const VideoImage> image = Latest();
  if (!image || image->width <= 0 || image->height <= 0) return;
  // Wraps the pixels without copying; the shared pointer keeps them alive during the paint.
  const QImage frame(image->pixels.data(), image->width, image->height, image->stride, QImage::Format_RGB32);
  p.drawImage(QPoint(image->x, image->y), frame);
}

void VideoView::resizeEvent(QResizeEvent* e) {
  StoreSize(isVisible());
  QWidget::resizeEvent(e);
}

void VideoView::showEvent(QShowEvent* e) {
  StoreSize(true);
  QWidget::showEvent(e);
}

void VideoView::hideEvent(QHideEvent* e) {
  StoreSize(false);
  QWidget::hideEvent(e);
}

void VideoView::keyPressEvent(QKeyEvent* e) {
  emit KeyPressed(e->key(), e->modifiers(), e->text(), e->isAutoRepeat());
  e->accept();
}

}  // namespace player
