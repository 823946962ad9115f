/*
 * Carries one export from start to finished message on the worker thread. Run chooses where the
 * job writes, runs it, settles the failure reason, copies a staged result to its destination, logs
 * the outcome and only then releases the job. Stop clears succeeded_ and asks the job to stop; Run
 * reads that flag once the engine returns. VideoDestination and VideoOutputExtension build an
 * output path from a list item.
 */
#include "video/video_task.h"

#include <QFile>

#include <filesystem>

#include "platform/log.h"
#include "platform/network_path.h"
#include "platform/translated_text.h"
#include "services/folders.h"
#include "services/helpers.h"

namespace video {

namespace {

// The UTF-16 conversion keeps names outside the system code page intact on Windows, and the
// error_code overload turns a failed copy into false instead of an exception.
bool CopyOver(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace

// ---- Progress ----

VideoProgressUtil::VideoProgressUtil(int index, shell::FileItemPtr item, platform::IMessageSink* sink)
    : index_(index), item_(std::move(item)), sink_(sink) {}

bool VideoProgressUtil::OnOutputProgress(const std::u16string&, int64_t done, int64_t total) {
  if (total <= 0) return true;  // nothing sensible to report
  int64_t percent = done * 100 / total;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // lastPercent_ starts at 0, so the first message is for 1 percent or more; further calls within
  // the same percent send nothing.
  if (percent == lastPercent_.load()) return true;
  lastPercent_ = static_cast<int>(percent);
  if (item_) item_->progress = static_cast<int>(percent);
  if (sink_) sink_->Send(platform::kMsgTaskProgress, static_cast<platform::WParam>(index_), percent);
  return true;
}

// ---- Task ----

VideoTask::VideoTask(std::unique_ptr<IVideoJob> job, platform::IMessageSink* sink)
    : job_(std::move(job)), fileItem_(job_ ? job_->fileItem : nullptr), sink_(sink) {
  if (job_) job_->progressSink = sink;
}

VideoTask::~VideoTask() = default;

// The first reason stays. The lock lets FailureReason be called from another thread while Run is
// working.
void VideoTask::SetFailure(const QString& reason) {
  std::lock_guard lock(reasonMutex_);
  if (reason_.isEmpty()) reason_ = reason;
}

QString VideoTask::FailureReason() const {
  std::lock_guard lock(reasonMutex_);
  return reason_;
}

bool VideoTask::Run() {
  // Set before anything else: from here on Stop leaves the finished message to Run.
  running_ = true;
  if (!job_ || !fileItem_) return false;
  // What the finished message carries: the source and the destination.
  shell::FileItem copy;
  // A local record: the pointer sent with the finished message is valid only until Run returns.
  copy.path = fileItem_->path;
  copy.outputPath = fileItem_->outputPath;
  const QString destination = copy.outputPath;

  const bool remote = platform::IsNetworkPath(destination);
  QString staged;
  if (remote) {
    QString temp = shell::TempWorkFolder();
    shell::MakeDirectoryPath(&temp);
    // lastIndexOf gives -1 for a separator that does not occur, so a bare name is taken whole;
    // "//nas/v/a.mp4" gives "a.mp4".
    const QString name = destination.mid(std::max(destination.lastIndexOf('/'), destination.lastIndexOf('\\')) + 1);
    staged = shell::MakeNumberedPath(temp, shell::TitleOf(name), shell::ExtensionOf(name));
    job_->outputPath = staged.toStdString();
  }

  qCInfo(lcVideo).noquote() << QStringLiteral("video export start: %1 -> %2%3")
                                   .arg(copy.path, destination,
                                        remote ? QStringLiteral(" (staged in %1)").arg(staged) : QString());
  platform::TakeRecentFfmpegLines();  // only this job's lines count below
  const int result = job_->BuildAndRun();
  // Only Stop can have cleared succeeded_ by now, so false means a stop was asked for, even when
  // the engine still returned 0.
  const bool stopped = !succeeded_.load();
  if (result != 0) {
    const MCErrorInfo error = job_->LastError();
    SetFailure(error.text.empty() ? QCoreApplication::translate("Kelvora", "导出失败 (%1)").arg(result)
                                  : platform::TranslatedEngineText(error.text));
  } else if (stopped) {
    SetFailure(QCoreApplication::translate("Kelvora", "已停止"));
  }
  bool ok = result == 0 && !stopped;
  if (ok && !remote) {
    // Another job may have taken the generated name meanwhile: the output was numbered instead.
    const std::string taken = job_->FinalOutputPath();
    if (!taken.empty() && taken != job_->outputPath) {
      copy.outputPath = QString::fromStdString(taken);
      fileItem_->outputPath = copy.outputPath;
    }
  }

  if (remote) {
    if (ok && !CopyOver(staged, destination)) {
      ok = false;
      SetFailure(QCoreApplication::translate("Kelvora", "无法写入目标文件夹"));
    }
    shell::DeletePath(staged);
  }
  // Must come before job_ is released, since LogOutcome asks it for the last error.
  LogOutcome(copy.path, copy.outputPath, ok, result);
  // Nothing half-written stays at the destination. The engine wrote a local output under a
  // temporary name and removed it itself: the destination may meanwhile be another job's file.
  if (!ok && remote) shell::DeletePath(destination);

  // The state was set to Stopped from outside during the run: the message carries -1 whatever the
  // result was, and the state is not overwritten with Finished.
  if (fileItem_->state.load() == static_cast<int>(shell::FileState::Stopped)) {
    if (sink_) sink_->Send(platform::kMsgTaskFinished, reinterpret_cast<platform::WParam>(&copy), -1);
    job_.reset();
    fileItem_.reset();
    return false;
  }
  // An engine or copy failure has not touched the flag yet, and the message below is built from
  // it.
  if (!ok) succeeded_ = false;
  fileItem_->state = static_cast<int>(shell::FileState::Finished);
  job_->RequestStop();
  job_.reset();
  if (sink_) sink_->Send(platform::kMsgTaskFinished, reinterpret_cast<platform::WParam>(&copy), succeeded_ ? 1 : 0);
  return true;
}

void VideoTask::LogOutcome(const QString& source, const QString& destination, bool ok, int result) const {
  if (ok) {
    qCInfo(lcVideo).noquote() << QStringLiteral("video export end: %1 -> %2: done").arg(source, destination);
    return;
  }
  const MCErrorInfo error = job_->LastError();
  qCWarning(lcVideo).noquote() << QStringLiteral("video export end: %1 -> %2: failed (%3): %4 [code %5, where %6]")
                                      .arg(source, destination, FailureReason(),
                                           QString::fromStdString(error.text))
                                      .arg(error.code ? error.code : result)
                                      .arg(QString::fromStdString(error.where.empty() ? "-" : error.where));
  for (const QString& line : platform::TakeRecentFfmpegLines())
    qCWarning(lcVideo).noquote() << QStringLiteral("  ffmpeg said: %1").arg(line);
}

// The flag is cleared before the job is asked to stop, so Run finds it false when the engine
// returns. A task that has not begun has no Run to report for it, so Stop sends the message
// itself.
void VideoTask::Stop() {
  succeeded_ = false;
  if (job_) job_->RequestStop();
  if (!running_.load() && !Started() && sink_ && fileItem_)
    sink_->Send(platform::kMsgTaskFinished, reinterpret_cast<platform::WParam>(fileItem_.get()), -1);
}

// ---- Destination ----

QString VideoOutputExtension(const QString& extension) {
  // A substring test, not a list lookup: ".rm" occurs in ".rmvb" and becomes ".mp4" too, while
  // ".DV" does not match and stays.
  static const QString kToMp4 = QStringLiteral("*.dv;*.rmvb;*.ifox;*.mtv");
  return kToMp4.contains(extension, Qt::CaseSensitive) ? QStringLiteral(".mp4") : extension;
}

bool VideoDestination(const shell::FileItem& item, const QString& customFolder, QString* outputPath) {
  QString folder;
  if (customFolder.isEmpty()) {
    folder = item.folder;
    shell::EnsureTrailingSeparator(folder);
    folder += QStringLiteral("Kelvora") + shell::SeparatorOf(folder);
    // A true result from MakeFolder means that it failed.
    if (!shell::IsDirectory(folder) && shell::MakeFolder(folder)) return false;
  } else {
    folder = customFolder;
    if (!shell::IsDirectory(folder)) return false;
    shell::EnsureTrailingSeparator(folder);
  }
  *outputPath = shell::MakeNumberedPath(folder, item.title, VideoOutputExtension(item.extension));
  return true;
}

}  // namespace video
