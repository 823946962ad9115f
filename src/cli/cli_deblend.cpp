/*
 * Builds one unblend task per photo and hands them to RunBatch, whose exit status it returns.
 * Entries and plans run parallel: photos are first checked and sized, then each gets a plan from
 * the given marks or from detection, and last an output path and a task. A photo that fails on the
 * way keeps its entry with the reason, so its line still comes in the given order.
 */
#include "cli_deblend.h"

#include <set>

#include "cli_batch.h"
#include "platform/messages.h"
#include "watermark/mark_detector.h"
#include "watermark/mark_regions.h"
#include "watermark/photo_io.h"
#include "watermark/photo_unblend_task.h"
#include "watermark/unblend_planner.h"

namespace cli {

int RunDeblendBatch(const std::vector<std::string>& photos, const watermark::MarkSet& marks, const QString& outputDir,
                    watermark::RemoveMethod method, bool stripMetadata) {
  // Declared before entries so that it is destroyed after the tasks, which are given its address.
  platform::RecordingSink sink;
  std::vector<BatchEntry> entries;
  std::set<QString> seen;
  // Indexes into entries of the photos with a usable size. The paths, sizes, detections and plans
  // below follow this list: when the second of three photos is unreadable it holds {0, 2}, and j =
  // 1 means entries[2].
  std::vector<size_t> readable;
  for (const std::string& photo : photos) {
    BatchEntry e = EntryFor(photo, &seen, Names::Bytes);
    if (e.failure.isEmpty()) {
      e.item = MakePhotoItem(e.source);
      if (e.item->width <= 0 || e.item->height <= 0) e.failure = UnreadableReason(e.source);
    }
    if (e.failure.isEmpty()) readable.push_back(entries.size());
    entries.push_back(std::move(e));
  }
  auto sizeOf = [&](size_t i) { return QSize(entries[i].item->width, entries[i].item->height); };

  std::vector<watermark::UnblendPlan> plans(entries.size());
  if (marks.HasWork()) {
    // Marks are pixels of the first photo.
    if (!entries[0].failure.isEmpty() || readable.empty() || readable[0] != 0) {
      // The first photo keeps its own failure; the others fail because the marks have no frame
      // size to be scaled from.
      for (size_t i : readable) entries[i].failure = QStringLiteral("无法读取第一张图片，标记无法换算");
      readable.clear();
    } else {
      const QSize frame = sizeOf(0);
      std::vector<QString> paths;
      std::vector<QSize> sizes;
      for (size_t i : readable) {
        paths.push_back(entries[i].source);
        sizes.push_back(sizeOf(i));
      }
      watermark::BatchUnblendPlans planned = watermark::PlanUnblending(
          paths, sizes, frame, watermark::RegionsOfMask(watermark::BuildMask(marks, frame.height(), frame.width())));
      for (size_t j = 0; j < readable.size(); ++j) {
        if (!planned.failures[j].isEmpty()) entries[readable[j]].failure = planned.failures[j];
        plans[readable[j]] = std::move(planned.plans[j]);
      }
    }
  } else {
    // No marks given: what detection finds.
    std::vector<QString> paths;
    for (size_t i : readable) paths.push_back(entries[i].source);
    const std::vector<watermark::DetectedPhoto> found = watermark::DetectMarks(paths);
    // readable.size() stands for "no mark found"; otherwise this becomes the first photo with a
    // mark, whose regions are planned for the whole batch.
    size_t frameIndex = readable.size();
    for (size_t j = 0; j < found.size(); ++j) {
      // A failed photo stays in readable, since dropping it would shift j against found and
      // planned.
      if (!found[j].failure.isEmpty()) entries[readable[j]].failure = found[j].failure;
      if (frameIndex == readable.size() && !found[j].marks.empty()) frameIndex = j;
    }
    if (frameIndex == readable.size()) {
      for (size_t i : readable) plans[i].leaveUnchanged = true;
    } else {
      std::vector<watermark::MarkRegion> regions;
      for (const auto& m : found[frameIndex].marks) regions.push_back({m.areaPx, {}});
      std::vector<QSize> sizes;
      for (size_t i : readable) sizes.push_back(sizeOf(i));
      watermark::BatchUnblendPlans planned =
          watermark::PlanUnblending(paths, sizes, sizeOf(readable[frameIndex]), regions);
      for (size_t j = 0; j < readable.size(); ++j) {
        if (!entries[readable[j]].failure.isEmpty()) continue;
        // A shared plan also covers photos on which detection found nothing. Without one, the
        // planner's result is dropped and each photo relies on its own detection.
        if (planned.shared) {
          if (!planned.failures[j].isEmpty()) entries[readable[j]].failure = planned.failures[j];
          plans[readable[j]] = std::move(planned.plans[j]);
        } else if (found[j].marks.empty()) {
          // Each photo on its own: where detection found a mark on it.
          plans[readable[j]].leaveUnchanged = true;
        } else {
          for (const auto& m : found[j].marks) plans[readable[j]].searchRegions.push_back({m.areaPx, {}});
        }
      }
    }
  }

  for (size_t i = 0; i < entries.size(); ++i) {
    BatchEntry& e = entries[i];
    QString reason;
    if (e.failure.isEmpty() && !OutputPathFor(e.source, outputDir, &e.outputPath, &reason)) e.failure = reason;
    if (!e.failure.isEmpty()) {
      // The task stays null, which marks the entry as failed before any work.
      e.item.reset();
      continue;
    }
    e.item->outputPath = e.outputPath;
    auto task = std::make_shared<watermark::PhotoUnblendTask>(std::move(plans[i]), e.outputPath, e.item, &sink);
    task->SetKeepMetadata(!stripMetadata);
    task->SetFillMethod(method);
    // The lambdas share ownership of the task and ask it only when called, because its reason and
    // final path are known only after it ran.
    e.failureReason = [task] { return task->FailureReason(); };
    e.finalOutput = [task] { return task->OutputPath(); };
    e.note = [task] { return task->LeftUnchanged() ? watermark::kNoteMarkAbsent : QString(); };
    e.task = task;
  }
  return RunBatch(entries, sink);
}

}  // namespace cli
