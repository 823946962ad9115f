#pragma once
// What the photo tasks share: the destination, the file's record, the message sink, the outcome
// and its reason, the stop rules and exactly one 22572 per task.
#include <QColorSpace>
#include <QImage>
#include <QString>

#include <atomic>
#include <mutex>

#include "platform/messages.h"
#include "platform/translated_text.h"
#include "services/file_list.h"
#include "watermark/task_runner.h"

namespace watermark {

// Failure texts a front end shows next to the file (kept together so they are easy to find).
inline constexpr platform::UiText kReasonUnreadable{QT_TRANSLATE_NOOP("Kelvora", "无法识别该文件格式")};
inline constexpr platform::UiText kReasonNoWatermark{QT_TRANSLATE_NOOP("Kelvora", "没有可添加的水印")};
inline constexpr platform::UiText kReasonWriteFailed{QT_TRANSLATE_NOOP("Kelvora", "无法写入输出文件")};
inline constexpr platform::UiText kReasonStagingFailed{QT_TRANSLATE_NOOP("Kelvora", "无法创建临时文件夹")};
inline constexpr platform::UiText kReasonCopyFailed{QT_TRANSLATE_NOOP("Kelvora", "无法复制到目标位置")};
inline constexpr platform::UiText kReasonExists{QT_TRANSLATE_NOOP("Kelvora", "文件已存在")};
inline constexpr platform::UiText kReasonInpaintFailed{QT_TRANSLATE_NOOP("Kelvora", "去水印处理失败")};
inline constexpr platform::UiText kReasonStopped{QT_TRANSLATE_NOOP("Kelvora", "已停止")};
inline constexpr platform::UiText kReasonCancelled{QT_TRANSLATE_NOOP("Kelvora", "已取消")};

class PhotoTaskBase : public ITask {
 public:
  // Before the run: reports -1 with the task's own record. During the run: the run goes on (and
  // writes its file) but reports 0.
  void Stop() override;

  // Why the file failed (empty while it has not, or when it succeeded). Any thread.
  QString FailureReason() const;
  const QString& OutputPath() const { return outputPath_; }
  // Camera data, captions and copyright of the source go into the output unless switched off
  // (privacy: the GPS position above all). Set before the run.
  void SetKeepMetadata(bool keep) { keepMetadata_ = keep; }
  bool KeepsMetadata() const { return keepMetadata_; }

 protected:
  // sink must outlive the task.
  PhotoTaskBase(QString outputPath, shell::FileItemPtr fileRecord, platform::IMessageSink* sink);

  // Marks the run as started; the record to work on, or null when there is nothing to report on
  // or the task was stopped before it began.
  shell::FileItemPtr BeginRun();
  void SetFailure(const QString& reason);
  void SendProgress(const shell::FileItemPtr& record, int percent);
  // True (after reporting -1 and dropping the record) when the user removed the file meanwhile.
  bool EndIfRemoved(const shell::FileItemPtr& record);
  // Progress 100, then 22572 with a fresh result record holding source and output path, 1 or 0.
  void Finish(const shell::FileItemPtr& record);
  // Copies the source's metadata into the written file; damaged metadata is left out and logged,
  // never a failure of the photo.
  void CarryMetadata(const QString& source, const QString& written) const;
  // Writes a cleaned photo to the output (staged where the folder asks for it) with the source's
  // colour profile and metadata; a failure is recorded with its reason.
  void WriteCleanedPhoto(QImage photo, const QColorSpace& colorSpace, const QString& source);

  QString outputPath_;
  platform::IMessageSink* sink_;

 private:
  // Sends 22572 unless one was sent already; the record is read only during the call.
  void SendFinished(shell::FileItem* record, platform::LParam result);

  shell::FileItemPtr fileRecord_;
  std::atomic<bool> succeeded_{true};
  std::atomic<bool> running_{false};
  std::atomic<bool> finishSent_{false};
  bool keepMetadata_ = true;
  mutable std::mutex reasonMutex_;
  QString reason_;
};

}  // namespace watermark
