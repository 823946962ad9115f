#include "cli_deblend.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <set>

#include "cli_batch.h"
#include "platform/messages.h"
#include "watermark/batch_mark_estimator.h"
#include "watermark/mark_detector.h"
#include "watermark/photo_io.h"
#include "watermark/photo_unblend_task.h"

namespace cli {

namespace {

// Marks closer than this (pixels) are one region.
constexpr int kJoinPx = 2;

// The marks' pixels grouped into regions, each with the marked pixels it may hold.
std::vector<watermark::MarkRegion> RegionsOf(const cv::Mat& mask) {
  cv::Mat joined, labels, stats, centroids;
  cv::dilate(mask, joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kJoinPx + 1, 2 * kJoinPx + 1)));
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8);
  std::vector<watermark::MarkRegion> regions;
  for (int i = 1; i < count; ++i) {
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    regions.push_back({box, (labels(box) == i) & (mask(box) != 0)});
  }
  return regions;
}

std::vector<watermark::MarkRegion> ScaleRegions(const std::vector<watermark::MarkRegion>& regions, QSize from, QSize to) {
  if (from == to) return regions;
  std::vector<watermark::MarkRegion> out;
  const double sx = static_cast<double>(to.width()) / from.width(), sy = static_cast<double>(to.height()) / from.height();
  for (const auto& r : regions) {
    const int left = static_cast<int>(std::floor(r.areaPx.x * sx)), top = static_cast<int>(std::floor(r.areaPx.y * sy));
    const int right = static_cast<int>(std::ceil(r.areaPx.br().x * sx));
    const int bottom = static_cast<int>(std::ceil(r.areaPx.br().y * sy));
    watermark::MarkRegion s{cv::Rect(left, top, std::max(1, right - left), std::max(1, bottom - top)), {}};
    if (!r.allowed.empty()) cv::resize(r.allowed, s.allowed, s.areaPx.size(), 0, 0, cv::INTER_NEAREST);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

int RunDeblendBatch(const std::vector<std::string>& photos, const watermark::MarkSet& marks, const QString& outputDir,
                    watermark::RemoveMethod method, bool stripMetadata) {
  platform::RecordingSink sink;
  std::vector<BatchEntry> entries;
  std::set<QString> seen;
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
      for (size_t i : readable) entries[i].failure = QStringLiteral("无法读取第一张图片，标记无法换算");
      readable.clear();
    } else {
      const QSize frame = sizeOf(0);
      const std::vector<watermark::MarkRegion> regions = RegionsOf(watermark::BuildMask(marks, frame.height(), frame.width()));
      bool batched = false;
      if (static_cast<int>(readable.size()) >= watermark::kMinBatchPhotos) {
        std::vector<QString> paths;
        for (size_t i : readable) paths.push_back(entries[i].source);
        watermark::BatchMarkEstimator estimator(paths, frame, regions);
        if (estimator.Run() == watermark::EstimateStatus::Ok) {
          batched = true;
          for (size_t j = 0; j < readable.size(); ++j) {
            const watermark::BatchPhotoResult& r = estimator.Results()[j];
            BatchEntry& e = entries[readable[j]];
            if (!r.failure.isEmpty()) {
              e.failure = r.failure;
            } else if (!r.carriesMark) {
              plans[readable[j]].leaveUnchanged = true;
            } else {
              plans[readable[j]].marks = r.marks;
            }
          }
        }
      }
      if (!batched)
        for (size_t i : readable) plans[i].searchRegions = ScaleRegions(regions, frame, sizeOf(i));
    }
  } else {
    // No marks given: what detection finds.
    std::vector<QString> paths;
    for (size_t i : readable) paths.push_back(entries[i].source);
    const std::vector<watermark::DetectedPhoto> found = watermark::DetectMarks(paths);
    size_t frameIndex = readable.size();
    for (size_t j = 0; j < found.size(); ++j) {
      if (!found[j].failure.isEmpty()) entries[readable[j]].failure = found[j].failure;
      if (frameIndex == readable.size() && !found[j].marks.empty()) frameIndex = j;
    }
    if (frameIndex == readable.size()) {
      for (size_t i : readable) plans[i].leaveUnchanged = true;
    } else {
      std::vector<watermark::MarkRegion> regions;
      for (const auto& m : found[frameIndex].marks) regions.push_back({m.areaPx, {}});
      bool batched = false;
      if (static_cast<int>(readable.size()) >= watermark::kMinBatchPhotos) {
        watermark::BatchMarkEstimator estimator(paths, sizeOf(readable[frameIndex]), regions);
        if (estimator.Run() == watermark::EstimateStatus::Ok) {
          batched = true;
          for (size_t j = 0; j < readable.size(); ++j) {
            const watermark::BatchPhotoResult& r = estimator.Results()[j];
            if (!entries[readable[j]].failure.isEmpty()) continue;
            if (!r.failure.isEmpty()) {
              entries[readable[j]].failure = r.failure;
            } else if (!r.carriesMark) {
              plans[readable[j]].leaveUnchanged = true;
            } else {
              plans[readable[j]].marks = r.marks;
            }
          }
        }
      }
      if (!batched) {
        for (size_t j = 0; j < readable.size(); ++j) {
          if (found[j].marks.empty()) {
            plans[readable[j]].leaveUnchanged = true;
            continue;
          }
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
      e.item.reset();
      continue;
    }
    e.item->outputPath = e.outputPath;
    auto task = std::make_shared<watermark::PhotoUnblendTask>(std::move(plans[i]), e.outputPath, e.item, &sink);
    task->SetKeepMetadata(!stripMetadata);
    task->SetFillMethod(method);
    e.failureReason = [task] { return task->FailureReason(); };
    e.finalOutput = [task] { return task->OutputPath(); };
    e.note = [task] { return task->LeftUnchanged() ? watermark::kNoteMarkAbsent : QString(); };
    e.task = task;
  }
  return RunBatch(entries, sink);
}

}  // namespace cli
