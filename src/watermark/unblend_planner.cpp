/*
 * Decides how each photo of a batch gets its mark removed. A batch of at least kMinBatchPhotos
 * goes through one BatchMarkEstimator run, whose result for photo j becomes a failure text, a
 * "leave unchanged" plan or the marks to unblend. A smaller batch, or one whose estimate ends
 * neither Ok nor Stopped, gets search regions scaled to each photo.
 */
#include "watermark/unblend_planner.h"

#include "watermark/mark_regions.h"

namespace watermark {

BatchUnblendPlans PlanUnblending(const std::vector<QString>& photos, const std::vector<QSize>& sizesPx, QSize framePx,
                                 const std::vector<MarkRegion>& regions,
                                 const std::function<void(int percent)>& progress, const std::atomic<bool>* stop) {
  BatchUnblendPlans out;
  out.plans.resize(photos.size());
  out.failures.resize(photos.size());
  if (static_cast<int>(photos.size()) >= kMinBatchPhotos) {
    BatchMarkEstimator estimator(photos, framePx, regions);
    out.status = estimator.Run(progress, stop);
    if (out.status == EstimateStatus::Stopped) return out;
    if (out.status == EstimateStatus::Ok) {
      out.shared = true;
      for (size_t j = 0; j < photos.size(); ++j) {
        const BatchPhotoResult& r = estimator.Results()[j];
        if (!r.failure.isEmpty())
          out.failures[j] = r.failure;
        else if (!r.carriesMark)
          out.plans[j].leaveUnchanged = true;
        else
          out.plans[j].marks = r.marks;
      }
      return out;
    }
  }
  // Each photo on its own, a one-colour mark looked for where the user drew.
  out.status = EstimateStatus::Ok;
  // sizesPx is indexed like photos, so it needs an entry for each of them.
  for (size_t j = 0; j < photos.size(); ++j) out.plans[j].searchRegions = ScaleRegions(regions, framePx, sizesPx[j]);
  if (progress) progress(100);
  return out;
}

}  // namespace watermark
