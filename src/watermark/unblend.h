#pragma once
// Semi-transparent marks: a mark is a colour picture W laid over the photo with an opacity map α,
// so a marked pixel is I = (1 - α)·B + α·W. Where α is known the photo B under the mark is still
// there: B = (I - α·W) / (1 - α). Only where α is near 1 (the mark hides the photo) or the model
// leaves a visible residue (anti-aliased edges that do not match, JPEG ringing amplified by
// 1 / (1 - α)) is anything invented: those pixels alone are inpainted, and the fill fades into the
// unblended pixels around it so no seam shows.
//
// Estimating α and W: batch_mark_estimator.h (the same mark on several photos) and
// one_colour_estimator.h (a white, black or grey mark on one photo).
#include <QString>

#include <opencv2/core.hpp>

#include "watermark/mark_set.h"

namespace watermark {

// One mark as it lies on one photo.
struct MarkEstimate {
  cv::Rect areaPx;  // photo pixels (upright) that alpha and colour cover
  cv::Mat alpha;    // CV_32FC1, 0..1, areaPx.size()
  cv::Mat colour;   // CV_32FC3, B, G, R in the photo's own 0..255 values, areaPx.size()
  // The strokes' borders come out rough (the opacity there estimated from one photo alone, or JPEG's
  // ringing along them amplified by unblending): unblending evens those pixels out.
  bool roughEdges = false;

  bool Empty() const { return areaPx.empty() || alpha.empty(); }
  // The mark's strongest opacity (its 95th percentile over the pixels it touches), in percent.
  int OpacityPercent() const;
};

// Where a mark lies roughly: a rectangle, and optionally which of its pixels may hold the mark
// (CV_8UC1 of the rectangle's size, non-zero = may; empty = the whole rectangle).
struct MarkRegion {
  cv::Rect areaPx;
  cv::Mat allowed;
};

// Above this opacity the photo is too far gone to be unblended: the pixel is inpainted.
inline constexpr float kOpaqueAlpha = 0.85f;

// The estimate carried to a photo of another size (areas and maps scaled by to / from in each
// direction) and moved by shiftPx (pixels of the target photo).
MarkEstimate ScaleEstimate(const MarkEstimate& mark, cv::Size from, cv::Size to, cv::Point shiftPx = {});

// A mark of one opacity estimated on a smaller picture and scaled up by upscale: its edges come out
// about upscale times softer than they are, and unblending leaves a halo along every stroke. The
// edges are made as steep again around half the mark's opacity (OpacityPercent); pixels at or
// above it keep theirs. Right for text and shapes of one opacity, not for a mark that fades:
// callers check that it fits the photos better.
MarkEstimate SharpenScaledEdges(const MarkEstimate& mark, double upscale);

struct UnblendCounts {
  int unblendedPx = 0;  // pixels given back from the model
  int filledPx = 0;     // pixels inpainted (opaque or residue)
};

// Removes the mark from photo (CV_8UC3, B G R) in place: unblends where the model holds, fills the
// rest with method and blends the fill in over a few pixels; a mark with rough edges then gets its
// strokes' borders evened out (a 5 x 5 median). Pixels outside mark.areaPx are never changed. False with a reason when the input does not fit or OpenCV refuses; photo is then
// unchanged. Any thread.
bool UnblendMark(cv::Mat& photo, const MarkEstimate& mark, RemoveMethod method, UnblendCounts* counts = nullptr,
                 QString* error = nullptr);

// Only the exact inverse (no residue test, no fill): B = (I - α·W) / (1 - α), rounded and clamped
// to 0..255; pixels with α >= kOpaqueAlpha keep I. For checks and benchmarks.
void UnblendExact(cv::Mat& photo, const MarkEstimate& mark);

}  // namespace watermark
