/*
 * Turns a drawn mask into separate regions, each a box plus the drawn pixels inside it, and
 * stretches such regions to fit a photo of another size.
 */
#include "watermark/mark_regions.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace watermark {

namespace {

// Marks closer than this (pixels) are one region.
constexpr int kJoinPx = 2;

}  // namespace

std::vector<MarkRegion> RegionsOfMask(const cv::Mat& mask) {
  std::vector<MarkRegion> regions;
  if (mask.empty()) return regions;
  cv::Mat joined, labels, stats, centroids;
  // Grows each mark by 2 pixels on every side: marks at x = 10 and x = 15 become 8..12 and 13..17,
  // which touch and so get one label.
  cv::dilate(mask, joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kJoinPx + 1, 2 * kJoinPx + 1)));
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8);
  for (int i = 1; i < count; ++i) {
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    // The box comes from the grown marks and may overlap a neighbour's, so the label test leaves
    // the neighbour out and the mask test leaves out the grown rim.
    regions.push_back({box, (labels(box) == i) & (mask(box) != 0)});
  }
  return regions;
}

std::vector<MarkRegion> ScaleRegions(const std::vector<MarkRegion>& regions, QSize from, QSize to) {
  if (from == to || from.isEmpty() || to.isEmpty()) return regions;
  std::vector<MarkRegion> out;
  const double sx = static_cast<double>(to.width()) / from.width(), sy = static_cast<double>(to.height()) / from.height();
  for (const auto& r : regions) {
    const int left = static_cast<int>(std::floor(r.areaPx.x * sx)), top = static_cast<int>(std::floor(r.areaPx.y * sy));
    const int right = static_cast<int>(std::ceil(r.areaPx.br().x * sx));
    const int bottom = static_cast<int>(std::ceil(r.areaPx.br().y * sy));
    MarkRegion s{cv::Rect(left, top, std::max(1, right - left), std::max(1, bottom - top)), {}};
    // Nearest neighbour copies values instead of mixing them, so no in-between greys appear in
    // allowed.
    if (!r.allowed.empty()) cv::resize(r.allowed, s.allowed, s.areaPx.size(), 0, 0, cv::INTER_NEAREST);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace watermark
