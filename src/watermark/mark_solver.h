#pragma once
// How busy a picture is: the measure the mark estimates minimise. A mark left in a photo, or an
// inverted ghost of a wrong estimate, adds edges; the photo under a well-estimated mark has the
// fewest.
#include <opencv2/core.hpp>

#include <vector>

#include "watermark/unblend.h"

namespace watermark {

// The sum of the absolute differences between each pixel under `where` (CV_8UC1, same size; empty =
// everywhere) and its right and lower neighbours, all channels. picture: CV_8UC3 or CV_32FC3.
double GradientCost(const cv::Mat& picture, const cv::Mat& where = {});

// The median of values (the upper one of an even count); 0 when there are none.
float MedianValue(std::vector<float> values);

// Per pixel and channel, the median over pictures of one size and CV_32F type (any channel count).
cv::Mat PerPixelMedian(const std::vector<cv::Mat>& pictures);

// The exact inverse on a CV_32FC3 picture for one mark colour, clamped to 0..255; pixels above the
// opaque limit are divided as if at it (estimates only compare costs on them).
cv::Mat UnblendedFloat(const cv::Mat& picture, const cv::Mat& alpha, cv::Vec3f colour);

// GradientCost(UnblendedFloat(picture, alpha * scale, colour), where) without the whole unblended
// picture: only the pixels under where and their right and lower neighbours are unblended.
// picture CV_32FC3, alpha CV_32FC1, where CV_8UC1 (empty = everywhere), all one size.
double UnblendedCost(const cv::Mat& picture, const cv::Mat& alpha, float scale, cv::Vec3f colour, const cv::Mat& where);

// The same count for one picture, one opacity map and one set of judged pixels, asked for many
// strengths and colours: the pairs of neighbours the mark does not touch never change and are
// counted once, so each ask costs in proportion to the mark, not to the picture.
class TrialEdgeCost {
 public:
  TrialEdgeCost(const cv::Mat& picture, const cv::Mat& alpha, const cv::Mat& where);
  // UnblendedCost(picture, alpha, scale, colour, where) for scale > 0. One thread at a time.
  double operator()(float scale, cv::Vec3f colour) const;

 private:
  double fixed_ = 0;               // the pairs the mark does not touch
  std::vector<cv::Vec3f> values_;  // the pixels it touches or that neighbour them in a pair...
  std::vector<float> alphas_;      // ...and their opacities
  std::vector<std::pair<int, int>> pairs_;  // indices into values_
  mutable std::vector<cv::Vec3f> unblended_;
};

// The edges under where (CV_8UC1 of the crops' size) left in the crops (CV_8UC3) once mark (over
// the whole crop) is unblended from each: the lower, the better the mark fits them all.
double StackEdgeCost(const std::vector<cv::Mat>& crops, const MarkEstimate& mark, const cv::Mat& where);

}  // namespace watermark
