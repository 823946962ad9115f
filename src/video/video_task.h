#pragma once
// VideoTask exports one video with its job on the runner's worker thread and reports to the main
// window:
//
//   22041 (0, percent)        progress, each percentage at most once
//   22572 (copy record, 1)    done
//   22572 (copy record, 0)    the engine failed or the task was stopped while running; no output
//                             is left behind
//   22572 (own FileItem, -1)  stopped before it ran (from Stop), or the file was removed from the
//                             list while it ran
//
// A destination on a network share is written into the temporary work folder first and copied
// when complete; the staged file never outlives the run.
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/mc_converter.h"
#include "platform/messages.h"
#include "platform/translated_text.h"
#include "services/file_list.h"
#include "video/video_wm_jobs.h"
#include "watermark/task_runner.h"

namespace video {

class VideoProgressUtil : public IProgressHandler {
 public:
  VideoProgressUtil(int index, shell::FileItemPtr item, platform::IMessageSink* sink);
  bool OnInputProgress(const std::u16string&, int64_t, int64_t) override { return false; }
  bool OnOutputProgress(const std::u16string& name, int64_t done, int64_t total) override;

 private:
  int index_;
  std::atomic<int> lastPercent_{0};
  shell::FileItemPtr item_;
  platform::IMessageSink* sink_;
};

class VideoTask : public watermark::ITask {
 public:
  // sink receives the messages; it must outlive the task.
  VideoTask(std::unique_ptr<IVideoJob> job, platform::IMessageSink* sink);
  ~VideoTask() override;

  bool Run() override;
  void Stop() override;

  // Why the export failed ("" while it has not, or when it succeeded). Any thread.
  QString FailureReason() const;
  IVideoJob* Job() const { return job_.get(); }

 private:
  void SetFailure(const QString& reason);
  // Writes the export's end to the log; a failure with the engine's error and FFmpeg's last lines.
  void LogOutcome(const QString& source, const QString& destination, bool ok, int result) const;

  std::unique_ptr<IVideoJob> job_;
  shell::FileItemPtr fileItem_;
  platform::IMessageSink* sink_;
  std::atomic<bool> succeeded_{true};
  std::atomic<bool> running_{false};
  mutable std::mutex reasonMutex_;
  QString reason_;
};

// ".mp4" for sources whose extension occurs in "*.dv;*.rmvb;*.ifox;*.mtv" (case-sensitive; an empty
// extension occurs in any text), the source extension otherwise.
QString VideoOutputExtension(const QString& extension);

// Destination of a video: folder + title + random number + extension. The folder is the source's
// folder + "Kelvora" (created when missing) when customFolder is empty, else customFolder, which
// must exist. False when the folder is missing or cannot be made.
bool VideoDestination(const shell::FileItem& item, const QString& customFolder, QString* outputPath);

inline constexpr platform::UiText kTipFolderGone{QT_TRANSLATE_NOOP("Kelvora", "导出路径的文件夹已不存在,请重新选择")};

}  // namespace video
