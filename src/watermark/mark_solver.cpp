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

}  // namespace watermark
