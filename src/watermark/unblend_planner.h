#pragma once
// Plans the unblending of a batch whose photos carry the same mark where the user drew it on one
// of them (the frame): three or more photos share one estimate (batch_mark_estimator.h); fewer,
// or a batch the estimate fails on, have a one-colour mark looked for in each photo's own scaled
// regions. Run it on a worker: it reads the photos' marked areas.
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

#include "watermark/batch_mark_estimator.h"
#include "watermark/photo_unblend_task.h"

namespace watermark {

struct BatchUnblendPlans {
  EstimateStatus status = EstimateStatus::Ok;  // Stopped: the plans are not to be used
  bool shared = false;                          // one estimate for the whole batch
  std::vector<UnblendPlan> plans;               // one per photo, in the order given
  std::vector<QString> failures;                // per photo: why it cannot be used (empty: it can)
};

// photos and sizesPx (upright) side by side; regions in pixels of a photo of size framePx.
BatchUnblendPlans PlanUnblending(const std::vector<QString>& photos, const std::vector<QSize>& sizesPx, QSize framePx,
                                 const std::vector<MarkRegion>& regions,
                                 const std::function<void(int percent)>& progress = {},
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace watermark
