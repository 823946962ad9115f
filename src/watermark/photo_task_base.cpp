/*
 * Carries one photo export from its start to a single finish message. A run takes the record from
 * BeginRun, sends progress, checks whether the file was removed, and ends with Finish, while Stop
 * can mark it as failed in between. The outcome is an atomic flag beside a reason guarded by a
 * mutex; the first reason recorded stays.
 */
#include "watermark/photo_task_base.h"

#include "platform/log.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/photo_io.h"
#include "watermark/photo_metadata.h"

namespace watermark {

PhotoTaskBase::PhotoTaskBase(QString outputPath, shell::FileItemPtr fileRecord, platform::IMessageSink* sink)
    : outputPath_(std::move(outputPath)), sink_(sink), fileRecord_(std::move(fileRecord)) {}

QString PhotoTaskBase::FailureReason() const {
  std::lock_guard lock(reasonMutex_);
  return reason_;
}

void PhotoTaskBase::SetFailure(const QString& reason) {
  succeeded_ = false;
  std::lock_guard lock(reasonMutex_);
  if (reason_.isEmpty()) reason_ = reason;
}

void PhotoTaskBase::SendFinished(shell::FileItem* record, platform::LParam result) {
  // The exchange sets the flag and reads its old value in one step, so when Stop and the run both
  // want to finish, just one of them sends.
  if (finishSent_.exchange(true)) return;
  if (sink_) sink_->Send(platform::kMsgTaskFinished, reinterpret_cast<platform::WParam>(record), result);
}

shell::FileItemPtr PhotoTaskBase::BeginRun() {
  // Set before finishSent_ is read: a Stop that sees the flag leaves the finish message to the
  // run.
  running_ = true;
  if (!fileRecord_ || finishSent_) return nullptr;
  qCInfo(lcWatermark).noquote() << QStringLiteral("photo export start: %1 -> %2").arg(fileRecord_->path, outputPath_);
  return fileRecord_;
}

void PhotoTaskBase::SendProgress(const shell::FileItemPtr& record, int percent) {
  record->progress = percent;
  if (sink_) sink_->Send(platform::kMsgTaskProgress, percent, 100);
}

bool PhotoTaskBase::EndIfRemoved(const shell::FileItemPtr& record) {
  if (record->state.load() != static_cast<int>(shell::FileState::Stopped)) return false;
  qCInfo(lcWatermark).noquote() << QStringLiteral("photo export end: %1: removed from the list").arg(record->path);
  SendFinished(record.get(), -1);
  fileRecord_.reset();
  return true;
}

void PhotoTaskBase::Finish(const shell::FileItemPtr& record) {
  const shell::FileItemPtr result = shell::FileItem::Make(record->path, record->size);
  result->outputPath = outputPath_;
  // A Stop during the run has cleared succeeded_ even if the file was written, so 0 goes out and
  // the log shows the stop's reason.
  if (succeeded_)
    qCInfo(lcWatermark).noquote() << QStringLiteral("photo export end: %1 -> %2: done").arg(record->path, outputPath_);
  else
    qCWarning(lcWatermark).noquote() << QStringLiteral("photo export end: %1 -> %2: failed: %3")
                                            .arg(record->path, outputPath_, FailureReason());
  SendProgress(record, 100);
  SendFinished(result.get(), succeeded_ ? 1 : 0);
}

void PhotoTaskBase::Stop() {
  // Once the run is on, only the outcome is marked and the run reports it. A task that has not
  // begun reports -1 here, and a BeginRun that still follows finds finishSent_ set and returns
  // null.
  if (running_ || Started()) {
    {
      std::lock_guard lock(reasonMutex_);
      if (reason_.isEmpty()) reason_ = kReasonStopped;
    }
    succeeded_ = false;
    return;
  }
  succeeded_ = false;
  if (fileRecord_) SendFinished(fileRecord_.get(), -1);
}

void PhotoTaskBase::CarryMetadata(const QString& source, const QString& written) const {
  if (!keepMetadata_) return;
  std::string reason;
  if (CopyPhotoMetadata(source, written, &reason) == MetadataCopy::Failed)
    qCWarning(lcWatermark) << "metadata of" << source << "left out:" << QString::fromStdString(reason);
  else if (!reason.empty())
    qCInfo(lcWatermark) << "metadata of" << source << "partly left out:" << QString::fromStdString(reason);
}

void PhotoTaskBase::WriteCleanedPhoto(QImage photo, const QColorSpace& colorSpace, const QString& source) {
  // Cleaning works on plain pixels; the photo's colour profile goes back with them.
  if (colorSpace.isValid()) photo.setColorSpace(colorSpace);
  QString error;
  OutputTarget target;
  if (!PrepareOutput(outputPath_, &target, &error)) {
    SetFailure(error);
  } else if (!WritePhoto(photo, target.writePath, kRemoveJpegQuality, &error)) {
    SetFailure(error);
  } else {
    // The metadata goes into the file at writePath before delivery, so what arrives at the
    // destination already holds it. CarryMetadata only logs its failures, so damaged metadata does
    // not hold back the photo.
    CarryMetadata(source, target.writePath);
    if (!DeliverOutput(target, outputPath_, &error)) SetFailure(error);
  }
}

}  // namespace watermark
