/*
 * Turns photos, or the part of one inside a rectangle, into 8-bit B, G, R matrices that own their
 * pixels. A region read first probes the open file for size, orientation and clip support, and
 * from that picks one of two ways: decode the photo whole and cut it, or let the decoder clip.
 * Both ways cut the wanted rectangle to the photo first and count an empty overlap as success
 * without pixels.
 */
#include "watermark/photo_region_reader.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include "watermark/photo_io.h"
#include "watermark/photo_task_base.h"

namespace watermark {

cv::Mat BgrFromImage(const QImage& image) {
  if (image.isNull()) return {};
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  if (bgr.isNull()) return {};
  // The matrix header only borrows the QImage's buffer, so the clone is what lets the result
  // outlive the local image. The stride must be passed because Qt pads rows to four bytes: 5
  // pixels hold 15 bytes but take 16.
  return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                 static_cast<size_t>(bgr.bytesPerLine()))
      .clone();
}

cv::Mat ReadPhotoWithin(const QString& path, QSize box, QSize* size, QString* reason) {
  PhotoHeader header;
  const QImage image = DecodePhotoWithin(path, box, Pages::FirstOnly, reason, &header);
  if (image.isNull()) return {};
  if (size) *size = header.size.isValid() ? header.size : image.size();
  cv::Mat bgr = BgrFromImage(image);
  if (bgr.empty() && reason) *reason = kReasonUnreadable;
  return bgr;
}

bool ReadPhotoRegion(const QString& path, const cv::Rect& wanted, cv::Mat* part, cv::Rect* got, QSize* size,
                     QString* reason) {
  *part = cv::Mat();
  *got = cv::Rect();
  QFile file;
  QString error;
  if (!OpenForReading(path, &file, &error)) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + error;
    return false;
  }
  QSize upright;
  bool turned = true;
  bool clips = false;
  {
    QImageReader probe(&file);
    probe.setAutoTransform(true);
    if (!probe.canRead()) {
      if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + probe.errorString();
      return false;
    }
    upright = probe.size();
    turned = probe.transformation() != QImageIOHandler::TransformationNone;
    clips = probe.supportsOption(QImageIOHandler::ClipRect);
  }
  // QImageReader gives its size and takes its clip rectangle in stored pixels, which equal upright
  // ones only when no transformation applies.
  if (!upright.isValid() || turned || !clips) {
    // Cut after a whole decode (which applies the orientation and the pixel limit).
    PhotoHeader header;
    const QImage image = DecodePhoto(path, Pages::FirstOnly, reason, &header);
    if (image.isNull()) return false;
    *size = image.size();
    *got = wanted & cv::Rect(0, 0, image.width(), image.height());
    if (got->empty()) return true;
    *part = BgrFromImage(image.copy(got->x, got->y, got->width, got->height));
    if (part->empty()) {
      if (reason) *reason = kReasonUnreadable;
      return false;
    }
    return true;
  }
  const qint64 limit = PhotoPixelLimit();
  // The limit counts the whole photo, not the clipped part. The product is taken in 64 bits, as
  // 50000 x 50000 would overflow an int.
  if (static_cast<qint64>(upright.width()) * upright.height() > limit) {
    if (reason) *reason = TooLargeReason(upright, limit);
    return false;
  }
  *size = upright;
  *got = wanted & cv::Rect(0, 0, upright.width(), upright.height());
  if (got->empty()) return true;
  // The probe may have moved the position of the shared file, so the second reader has to start
  // from byte 0.
  if (!file.seek(0)) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + file.errorString();
    return false;
  }
  QImageReader reader(&file);
  reader.setAutoTransform(false);
  reader.setClipRect(QRect(got->x, got->y, got->width, got->height));
  const QImage image = reader.read();
  // An image of another size was not cut as asked, and its pixels would not lie where *got says.
  if (image.isNull() || image.width() != got->width || image.height() != got->height) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + reader.errorString();
    *got = cv::Rect();
    return false;
  }
  *part = BgrFromImage(image);
  return !part->empty();
}

}  // namespace watermark
