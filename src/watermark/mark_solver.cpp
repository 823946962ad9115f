#include "watermark/mark_solver.h"

#include <algorithm>
#include <cmath>


namespace watermark {

double GradientCost(const cv::Mat& picture, const cv::Mat& where) {
  if (picture.empty() || (picture.type() != CV_8UC3 && picture.type() != CV_32FC3)) return 0;
  cv::Mat f;
  picture.convertTo(f, CV_32FC3);
  double sum = 0;
  for (int y = 0; y < f.rows; ++y) {
    const auto* line = f.ptr<cv::Vec3f>(y);
    const auto* below = y + 1 < f.rows ? f.ptr<cv::Vec3f>(y + 1) : nullptr;
    const uchar* m = where.empty() ? nullptr : where.ptr<uchar>(y);
    for (int x = 0; x < f.cols; ++x) {
      if (m && !m[x]) continue;
      for (int c = 0; c < 3; ++c) {
        if (x + 1 < f.cols) sum += std::abs(line[x + 1][c] - line[x][c]);
        if (below) sum += std::abs(below[x][c] - line[x][c]);
      }
    }
  }
  return sum;
}

float MedianValue(std::vector<float> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

cv::Mat PerPixelMedian(const std::vector<cv::Mat>& pictures) {
  cv::Mat out(pictures[0].size(), pictures[0].type());
  const int values = out.cols * out.channels();
  std::vector<float> v(pictures.size());
  for (int y = 0; y < out.rows; ++y) {
    float* line = out.ptr<float>(y);
    for (int i = 0; i < values; ++i) {
      for (size_t k = 0; k < pictures.size(); ++k) v[k] = pictures[k].ptr<float>(y)[i];
      line[i] = MedianValue(v);
    }
  }
  return out;
}

cv::Mat UnblendedFloat(const cv::Mat& picture, const cv::Mat& alpha, cv::Vec3f colour) {
  cv::Mat out = picture.clone();
  for (int y = 0; y < out.rows; ++y) {
    auto* o = out.ptr<cv::Vec3f>(y);
    const float* a = alpha.ptr<float>(y);
    for (int x = 0; x < out.cols; ++x) {
      if (a[x] <= 0) continue;
      const float keep = std::max(1 - a[x], 1 - kOpaqueAlpha);
      for (int c = 0; c < 3; ++c) o[x][c] = std::clamp((o[x][c] - a[x] * colour[c]) / keep, 0.0f, 255.0f);
    }
  }
  return out;
}

double StackEdgeCost(const std::vector<cv::Mat>& crops, const MarkEstimate& mark, const cv::Mat& where) {
  double sum = 0;
  for (const cv::Mat& crop : crops) {
    cv::Mat unblended = crop.clone();
    UnblendExact(unblended, mark);
    sum += GradientCost(unblended, where);
  }
  return sum;
}

}  // namespace watermark
