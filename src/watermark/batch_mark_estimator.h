#pragma once
// The same semi-transparent mark on a batch of photos (same place relative to the photo, same size
// relative to it), estimated once for the batch and given back per photo:
//  1. each photo's marked area (scaled from the frame the regions were drawn on to the photo) is
//     read at full size with a margin, and scaled to the frame: memory follows area x batch;
//  2. the crops are lined up on the mark (a few pixels of drift are normal): each crop's edges are
//     matched against the median of all crops' edges, twice;
//  3. two estimates: each crop's own white-or-black estimate (one_colour_estimator.h), the
//     per-pixel median of the opacity maps of the tone most crops agree on, its strength tuned on
//     all crops at once; and the any-colour estimate from the crops' median picture
//     (stack_colour_estimator.h). Where both see the same white or black the first is kept,
//     otherwise the one that leaves fewer edges around the mark;
//  4. a photo that unblending does not make calmer does not carry the mark: it is left out and the
//     mark solved again without it;
//  5. a mark estimated on the frame scaled down gets its edges made steep again when that leaves
//     fewer edges on a few photos' regions read at full size (scaled up, they are soft and leave a
//     halo along every stroke).
// Run() is meant for a worker thread: it reports progress, checks a stop flag and touches no
// widget. Results() then holds one entry per photo, in the order given.
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <vector>

#include "watermark/unblend.h"

namespace watermark {

// Fewer photos than this say too little about a mark: estimate per photo instead.
inline constexpr int kMinBatchPhotos = 3;

struct BatchPhotoResult {
  QString path;
  QSize sizePx;                     // upright; invalid when the photo could not be read
  QString failure;                  // why the photo could not be used; empty when it could
  bool carriesMark = false;         // false: leave the photo as it is
  std::vector<MarkEstimate> marks;  // in this photo's own pixels, one per region it carries
};

enum class EstimateStatus : int {
  Ok = 0,
  Stopped = 1,       // the stop flag was set; results are incomplete
  TooFewPhotos = 2,  // fewer than kMinBatchPhotos photos could be read: nothing was estimated
  NoRegion = 3,      // no region, or none meets the frame
};

class BatchMarkEstimator {
 public:
  // regions: where the mark lies roughly, in pixels of a photo of size framePx (usually the
  // batch's first photo); other photos get them scaled to their own size.
  BatchMarkEstimator(std::vector<QString> photos, QSize framePx, std::vector<MarkRegion> regions);

  // How far (frame pixels) the mark may be off from one photo to the next. Default 8.
  void SetSearchRadiusPx(int px) { searchPx_ = std::max(0, px); }

  // percent 0..100; called on the running thread.
  using Progress = std::function<void(int percent)>;
  // Reads, lines up, estimates and checks. Any thread, one run at a time; stop may be set from
  // another thread.
  EstimateStatus Run(const Progress& progress = {}, const std::atomic<bool>* stop = nullptr);

  const std::vector<BatchPhotoResult>& Results() const { return results_; }
  // The marks as estimated, in pixels of the working frame: the frame, or for a large mark the
  // frame scaled down (WorkFrameSize) so that the estimate takes seconds.
  const std::vector<MarkEstimate>& FrameMarks() const { return frameMarks_; }
  QSize WorkFrameSize() const { return workFrame_; }

 private:
  std::vector<QString> photos_;
  QSize frame_;
  QSize workFrame_;
  std::vector<MarkRegion> regions_;
  int searchPx_ = 8;
  std::vector<BatchPhotoResult> results_;
  std::vector<MarkEstimate> frameMarks_;
};

}  // namespace watermark
