#pragma once
// How busy a picture is: the measure the mark estimates minimise. A mark left in a photo, or an
// inverted ghost of a wrong estimate, adds edges; the photo under a well-estimated mark has the
// fewest.
#include <opencv2/core.hpp>

#include <functional>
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

// The step in lo..hi where cost is lowest, found coarse to fine: every coarse-th step first, then
// the steps between the best of those and its neighbours. The cost must vary smoothly with the step
// (as the edges left do with an opacity's strength). *lowest gets the cost there.
int LowestStep(int lo, int hi, int coarse, const std::function<double(int step)>& cost, double* lowest);

// The edges under where (CV_8UC1 of the crops' size) left in the crops (CV_8UC3) once mark (over
// the whole crop) is unblended from each: the lower, the better the mark fits them all.
double StackEdgeCost(const std::vector<cv::Mat>& crops, const MarkEstimate& mark, const cv::Mat& where);

}  // namespace watermark
