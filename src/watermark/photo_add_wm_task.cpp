/*
 * Burns one photo's watermarks into a new file and settles where that file is written. Run decodes
 * the source, fixes the output extension, picks a write path, lets the batch render there, adds
 * the metadata and then delivers. A failure at one of these steps is stored with SetFailure, and
 * control still reaches the common ending. PrepareOutput and DeliverOutput work as a pair through
 * OutputTarget, whose staged flag decides whether delivery has anything to do.
 */
#include "watermark/photo_add_wm_task.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/network_path.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "watermark/photo_io.h"
#include "watermark/watermark_batch.h"

namespace watermark {

namespace fs = std::filesystem;

namespace {

// Goes through NativeName so that a name which is not valid UTF-8 still reaches the file system
// byte for byte: an escaped U+DCFF becomes the byte 0xFF again.
fs::path NativePath(const QString& path) { return fs::path(NativeName(path).toStdString()); }

// The text after the last separator of either kind.
QString FileNameOf(const QString& path) {
  // Without a separator both searches give -1, so cut + 1 is 0 and the whole string is the name.
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

}  // namespace

bool PrepareOutput(const QString& outputPath, OutputTarget* target, QString* reason) {
  target->writePath = outputPath;
  target->staged = false;
  if (!platform::IsNetworkPath(outputPath)) return true;
  QString staging = shell::TempWorkFolder();
  if (shell::MakeDirectoryPath(&staging) != 0) {
    if (reason) *reason = kReasonStagingFailed;
    return false;
  }
  // The folder and the name are joined as plain strings, so the separator has to be there first.
  shell::EnsureTrailingSeparator(staging);
  target->writePath = staging + FileNameOf(outputPath);
  target->staged = true;
  return true;
}

bool DeliverOutput(const OutputTarget& target, const QString& outputPath, QString* reason) {
  if (!target.staged) return true;
  const fs::path from = NativePath(target.writePath);
  const fs::path to = NativePath(outputPath);
  std::error_code ec;
  bool ok = false;
  if (fs::exists(to, ec)) {
    if (reason) *reason = kReasonExists;
  } else {
    ok = fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
    if (!ok) {
      // A second code keeps ec intact for the message below.
      std::error_code ignored;
      fs::remove(to, ignored);  // it did not exist before the copy: whatever is there is ours
      if (reason) *reason = kReasonCopyFailed + QStringLiteral(": ") + QString::fromStdString(ec.message());
    }
  }
  std::error_code ignored;
  fs::remove(from, ignored);
  return ok;
}

QImage LoadPhotoUpright(const QString& path, QString* reason) { return DecodePhoto(path, Pages::FirstOnly, reason); }

QSize UprightPhotoSize(const QString& path) {
  PhotoHeader header;
  // The size is already swapped for a quarter turn: 4000 x 3000 stored sideways gives 3000 x 4000.
  return ReadPhotoHeader(path, &header, nullptr) ? header.size : QSize();
}

PhotoAddWMTask::PhotoAddWMTask(QString outputPath, shell::FileItemPtr fileRecord, int fileIndex,
                               const WatermarkBatch* layer, platform::IMessageSink* sink)
    : PhotoTaskBase(std::move(outputPath), std::move(fileRecord), sink), fileIndex_(fileIndex), layer_(layer) {}

bool PhotoAddWMTask::Run() {
  const shell::FileItemPtr record = BeginRun();
  if (!record) return false;

  if (!layer_) {
    SetFailure(kReasonNoWatermark);
  } else {
    QString reason;
    PhotoHeader header;
    QImage photo = DecodePhoto(record->path, Pages::RefuseMore, &reason, &header);
    // A format Qt cannot write goes to the closest one it can (the extension changed).
    if (!photo.isNull()) outputPath_ = WritableOutputPath(outputPath_, header.format);
    // Filled only after the extension is settled, so the staged name and the delivered name agree.
    OutputTarget target;
    if (photo.isNull()) {
      // A photo that cannot be read is a failure, not an output of bare watermarks.
      SetFailure(reason);
    } else if (!PrepareOutput(outputPath_, &target, &reason)) {
      SetFailure(reason);
    } else {
      const RenderResult rendered = layer_->RenderFile(target.writePath, fileIndex_, std::move(photo));
      if (rendered.status == RenderResult::Status::Saved) {
        // Before delivery, because DeliverOutput copies the staged file as it stands and then
        // deletes it.
        CarryMetadata(record->path, target.writePath);
        if (!DeliverOutput(target, outputPath_, &reason)) SetFailure(reason);
      } else if (rendered.status == RenderResult::Status::NoWatermark) {
        SetFailure(kReasonNoWatermark);
      } else {
        SetFailure(rendered.reason.isEmpty() ? kReasonWriteFailed : rendered.reason);
      }
    }
  }

  // Must precede Finish: a task sends a single 22572.
  if (EndIfRemoved(record)) return false;
  Finish(record);
  return true;
}

}  // namespace watermark
