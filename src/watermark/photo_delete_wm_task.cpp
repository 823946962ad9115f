#include "watermark/photo_delete_wm_task.h"

#include <QColorSpace>
#include <QFile>

#include <opencv2/imgproc.hpp>

#include <limits>

#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_io.h"

namespace watermark {

namespace {

// Larger files are refused before they are read: no photo this tool handles comes near it.
constexpr qint64 kMaxPhotoBytes = std::numeric_limits<int>::max();

// Output formats that carry transparency: a transparent photo keeps it there.
bool KeepsAlpha(const QString& outputPath) {
  const QByteArray format = WriterFormatFor(outputPath);
  return format == "png" || format == "tif" || format == "tiff" || format == "webp";
}

// The photo's 8-bit BGR pixels as a matrix over the image's own memory (no copy).
cv::Mat BgrView(QImage& bgr) {
  return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, bgr.bits(), static_cast<size_t>(bgr.bytesPerLine()));
}

// True when no pixel of an ARGB32 picture is even slightly transparent.
bool FullyOpaque(const QImage& argb) {
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(line[x]) != 255) return false;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const QString& path, QByteArray* bytes, QString* error) {
  QFile file;
  if (!OpenForReading(path, &file, error)) return false;
  const qint64 size = file.size();
  if (size <= 0 || size > kMaxPhotoBytes) {
    if (error) *error = size <= 0 ? QStringLiteral("empty file") : QStringLiteral("file too large");
    return false;
  }
  *bytes = file.readAll();
  if (bytes->size() != size) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  return WriteFileAtomically(
      path, [&bytes](QIODevice* device) { return device->write(bytes) == bytes.size(); }, error);
}

cv::Mat ReadPhotoForRemoval(const QString& path, QString* error) {
  QImage photo = DecodePhoto(path, Pages::FirstOnly, error);
  if (photo.isNull()) return {};
  photo = std::move(photo).convertToFormat(QImage::Format_BGR888);
  if (photo.isNull()) {
    if (error) *error = kReasonUnreadable;
    return {};
  }
  return BgrView(photo).clone();
}

bool RemoveMarks(cv::Mat& photo, const MarkSet& marks, QString* error, RemoveMethod method) {
  try {
    return FillMarked(photo, BuildMask(marks, photo.rows, photo.cols), method, error);
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return false;
  }
}

bool RemoveMarks(QImage& photo, const MarkSet& marks, bool keepAlpha, QString* error, RemoveMethod method) {
  try {
    bool transparent = keepAlpha && photo.hasAlphaChannel();
    if (transparent) {
      photo = std::move(photo).convertToFormat(QImage::Format_ARGB32);
      transparent = !photo.isNull() && !FullyOpaque(photo);
    }
    if (!transparent) {
      // 8-bit BGR, converted in place where Qt can: the colour RemoveMarks(cv::Mat&) cleans.
      photo = std::move(photo).convertToFormat(QImage::Format_BGR888);
      if (photo.isNull()) {
        if (error) *error = QStringLiteral("out of memory");
        return false;
      }
      cv::Mat view = BgrView(photo);
      return RemoveMarks(view, marks, error, method);
    }
    // Transparent: colour and transparency are cleaned with the same mask, each as a picture of
    // its own, but only inside the inpainting window.
    const cv::Mat mask = BuildMask(marks, photo.height(), photo.width());
    const cv::Rect window = FillWindow(mask, method);
    if (window.empty()) return true;
    // Format_ARGB32 lies in memory as B, G, R, A.
    cv::Mat part = cv::Mat(photo.height(), photo.width(), CV_8UC4, photo.bits(),
                           static_cast<size_t>(photo.bytesPerLine()))(window);
    cv::Mat colour, alpha;
    cv::cvtColor(part, colour, cv::COLOR_BGRA2BGR);
    cv::extractChannel(part, alpha, 3);
    const cv::Mat partMask = mask(window);
    if (!FillMarked(colour, partMask, method, error) || !FillMarked(alpha, partMask, method, error))
      return false;
    cv::Mat merged;
    cv::cvtColor(colour, merged, cv::COLOR_BGR2BGRA);
    cv::insertChannel(alpha, merged, 3);
    merged.copyTo(part);
    return true;
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return false;
  }
}

PhotoDeleteWMTask::PhotoDeleteWMTask(MarkSet marks, QString outputPath, shell::FileItemPtr fileRecord,
                                     platform::IMessageSink* sink)
    : PhotoTaskBase(std::move(outputPath), std::move(fileRecord), sink), marks_(std::move(marks)) {}

bool PhotoDeleteWMTask::Run() {
  const shell::FileItemPtr record = BeginRun();
  if (!record) return false;
  SendProgress(record, 10);

  // Refused from its header when it is too large or has pages that would be lost; decoded upright
  // (marks are made on the photo as the user sees it).
  QString error;
  PhotoHeader header;
  QImage photo = DecodePhoto(record->path, Pages::RefuseMore, &error, &header);
  const QColorSpace colorSpace = photo.colorSpace();
  if (photo.isNull()) {
    SetFailure(error);
  } else {
    outputPath_ = WritableOutputPath(outputPath_, header.format);
    if (!RemoveMarks(photo, marks_, KeepsAlpha(outputPath_), &error, method_)) {
      SetFailure(kReasonInpaintFailed + QStringLiteral(": ") + error);
      photo = QImage();
    }
  }

  // Removed by the user meanwhile: nothing is written.
  if (EndIfRemoved(record)) return false;

  if (!photo.isNull()) WriteCleanedPhoto(std::move(photo), colorSpace, record->path);

  Finish(record);
  return true;
}

}  // namespace watermark
