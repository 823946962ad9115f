/*
 * Prepares a batch for export: CheckRanges sorts the files with marks into exportable and refused,
 * ConfirmRanges reports the refused ones and says whether to go on, and MakeVideoTask binds a job
 * to its file item and wraps it as a task.
 */
#include "pages/video_export.h"

#include "dialogs/dialogs.h"
#include "pages/s_video_time_range.h"
#include "platform/translated_text.h"
#include "services/helpers.h"
#include "video/video_task.h"
#include "watermark/text_fields.h"

namespace pages {

RangeCheck CheckRanges(const shell::FileList& files, const std::function<bool(int)>& hasMarks,
                       const std::function<bool(int)>& hasRange) {
  RangeCheck check;
  for (int i = 0; i < files.Count(); ++i) {
    // A file without marks counts neither as work nor as refused.
    if (!hasMarks(i)) continue;
    if (hasRange(i)) check.work = true;
    else if (const shell::FileItemPtr item = files.Item(i)) check.refused << QStringLiteral("<%1>").arg(item->path);
  }
  if (!check.refused.isEmpty()) check.refused << kTipEmptyRange;
  return check;
}

// With nothing refused it returns true without a dialog, whatever check.work says.
bool ConfirmRanges(const RangeCheck& check, QWidget* owner) {
  if (check.refused.isEmpty()) return true;
  shell::SDlgTipChina tip(platform::kWordTip, platform::kWordConfirm, QString());
  for (const QString& line : check.refused) tip.AddLine(line);
  // The reason is a line too: two refused files make 3 lines and fit, three make 4 and limit the
  // visible lines to 3.
  if (check.refused.size() > 3) tip.SetVisibleLines(3);
  tip.RunModal(owner);
  return check.work;
}

watermark::TaskPtr MakeVideoTask(std::unique_ptr<video::IVideoJob> job, const shell::FileItemPtr& item,
                                 platform::IMessageSink* sink) {
  const QString extension = video::VideoOutputExtension(item->extension);
  if (extension != item->extension) {
    // Keeps the trailing slash: "/a/b.mkv" gives "/a/". A path without a slash gives an empty
    // folder.
    const QString folder = item->outputPath.left(item->outputPath.lastIndexOf(QLatin1Char('/')) + 1);
    // The name chosen at export (a pattern's or title + number) keeps, with the new extension.
    item->outputPath = watermark::FreeNumberedPath(folder, shell::TitleOf(item->outputPath), extension, nullptr);
  }
  job->inputPath = item->path.toStdString();
  // Has to follow the extension change above, since the job takes its own copy of the path.
  job->outputPath = item->outputPath.toStdString();
  job->fileItem = item;
  item->state = static_cast<int>(shell::FileState::Normal);
  return std::make_shared<video::VideoTask>(std::move(job), sink);
}

}  // namespace pages
