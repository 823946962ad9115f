#include "watermark/photo_delete_wm_task.h"

#include <QFile>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <vector>

#include "services/helpers.h"
#include "watermark/photo_add_wm_task.h"

namespace watermark {

namespace {

// Larger files are refused before they are read: no photo this tool handles comes near it.
constexpr qint64 kMaxPhotoBytes = std::numeric_limits<int>::max();

bool KeepsAlpha(const QString& outputPath) {
  const QString ext = shell::ExtensionOf(outputPath).toLower();
  return ext == QLatin1String(".png") || ext == QLatin1String(".tif") || ext == QLatin1String(".tiff") ||
         ext == QLatin1String(".webp");
}

// The transparency of a picture that has any, as 8 bits at the size of the upright colour picture;
// empty for an opaque picture. (IMREAD_COLOR, which gives the colour, drops it.)
cv::Mat DecodeAlpha(const cv::Mat& buffer, cv::Size upright) {
  cv::Mat raw;
  try {
    raw = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};  // the colour alone is still a result
  }
  if (raw.empty() || raw.channels() != 4 || raw.size() != upright) return {};
  cv::Mat alpha;
  cv::extractChannel(raw, alpha, 3);
  if (alpha.depth() == CV_16U)
    alpha.convertTo(alpha, CV_8U, 1.0 / 257.0);
  else if (alpha.depth() != CV_8U)
    return {};
  double lowest = 255;
  cv::minMaxLoc(alpha, &lowest);
  return lowest < 255 ? alpha : cv::Mat();
}

}  // namespace

bool ReadWholeFile(const QString& path, QByteArray* bytes, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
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
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

cv::Mat ReadPhotoForRemoval(const QString& path, QString* error) {
  QByteArray bytes;
  if (!ReadWholeFile(path, &bytes, error)) return {};
  try {
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    cv::Mat photo = cv::imdecode(buffer, cv::IMREAD_COLOR);
    if (photo.empty() && error) *error = kReasonUnreadable;
    return photo;
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return {};
  }
}

bool RemoveMarks(cv::Mat& photo, const MarkSet& marks, QString* error) {
  try {
    return InpaintMarked(photo, BuildMask(marks, photo.rows, photo.cols), kInpaintRadius, error);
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

  // Read through a byte buffer: cv::imread cannot open every file name. IMREAD_COLOR gives three
  // 8-bit channels and turns the picture upright by its EXIF orientation.
  cv::Mat photo, alpha;
  QByteArray bytes;
  QString error;
  if (!ReadWholeFile(record->path, &bytes, &error)) {
    SetFailure(kReasonUnreadable + QStringLiteral(": ") + error);
  } else {
    try {
      const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
      photo = cv::imdecode(buffer, cv::IMREAD_COLOR);
      // A transparent PNG or TIFF keeps its transparency (cleaned with the same marks).
      if (!photo.empty() && KeepsAlpha(outputPath_)) alpha = DecodeAlpha(buffer, photo.size());
    } catch (const cv::Exception&) {
      photo.release();
      alpha.release();
    }
    bytes.clear();
    if (photo.empty()) SetFailure(kReasonUnreadable);
  }

  if (!photo.empty()) {
    try {
      if (!RemoveMarks(photo, marks_, &error) ||
          (!alpha.empty() && !InpaintMarked(alpha, BuildMask(marks_, alpha.rows, alpha.cols), kInpaintRadius, &error))) {
        SetFailure(kReasonInpaintFailed + QStringLiteral(": ") + error);
        photo.release();
      } else if (!alpha.empty()) {
        cv::Mat withAlpha;
        cv::cvtColor(photo, withAlpha, cv::COLOR_BGR2BGRA);
        cv::insertChannel(alpha, withAlpha, 3);
        photo = withAlpha;
      }
      alpha.release();
    } catch (const cv::Exception& e) {
      SetFailure(kReasonInpaintFailed + QStringLiteral(": ") + QString::fromStdString(e.what()));
      photo.release();
    }
  }

  // Removed by the user meanwhile: nothing is written.
  if (EndIfRemoved(record)) return false;

  if (!photo.empty()) {
    OutputTarget target;
    std::vector<uchar> encoded;
    bool encodedOk = false;
    try {
      encodedOk = cv::imencode(shell::ExtensionOf(outputPath_).toLower().toStdString(), photo, encoded);
    } catch (const cv::Exception&) {
      encodedOk = false;
    }
    photo.release();
    if (!encodedOk || encoded.empty() || encoded.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      SetFailure(kReasonWriteFailed);
    } else if (!PrepareOutput(outputPath_, &target, &error)) {
      SetFailure(error);
    } else if (!WriteFileAtomically(target.writePath,
                                    QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data()),
                                                            static_cast<qsizetype>(encoded.size())),
                                    &error)) {
      SetFailure(kReasonWriteFailed + QStringLiteral(": ") + error);
    } else if (!DeliverOutput(target, outputPath_, &error)) {
      SetFailure(error);
    }
  }

  Finish(record);
  return true;
}

}  // namespace watermark
