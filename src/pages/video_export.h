#pragma once
// What the two video pages' exports share: the check of every file's time range before a run and
// the task a file's job becomes.
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/messages.h"
#include "services/file_list.h"
#include "video/video_wm_jobs.h"
#include "watermark/task_runner.h"

class QWidget;

namespace pages {

struct RangeCheck {
  QStringList refused;  // "<path>" of each file with marks but an empty range, then the reason
  bool work = false;    // a file with marks and a range remains
};
RangeCheck CheckRanges(const shell::FileList& files, const std::function<bool(int)>& hasMarks,
                       const std::function<bool(int)>& hasRange);
// Tells the user which files are left out; false when no file is left to export.
bool ConfirmRanges(const RangeCheck& check, QWidget* owner);

// The task that runs job on item: containers the encoder cannot write go to MP4 under a free name.
watermark::TaskPtr MakeVideoTask(std::unique_ptr<video::IVideoJob> job, const shell::FileItemPtr& item,
                                 platform::IMessageSink* sink);

}  // namespace pages
