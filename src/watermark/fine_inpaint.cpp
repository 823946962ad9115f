#include "watermark/fine_inpaint.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include <algorithm>

#include "watermark/mark_set.h"

namespace watermark {

namespace {

// Known pixels each FSR pass sees around the hole's bounding box.
constexpr int kFsrContextPx = 16;
// Half of FSR's block: the second pass's block seams fall in the middle of the first's blocks.
constexpr int kGridShiftPx = 8;
// FSR's share: all of it up to this depth into the hole, then falling linearly to kFsrFloor at
// twice the depth (tuned on the inpaint_quality benchmark's photos).
constexpr float kEdgeDepthPx = 4.0f;
constexpr float kFsrFloor = 0.3f;
// FSR needs room for its blocks; smaller pictures are left to Telea.
constexpr int kMinSidePx = 32;

cv::Rect Grow(const cv::Rect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// FSR over `area` of picture, the hole's pixels rebuilt; the area's size.
cv::Mat Fsr(const cv::Mat& picture, const cv::Mat& hole, const cv::Rect& area) {
  cv::Mat filled;
  cv::xphoto::inpaint(picture(area).clone(), hole(area) == 0, filled, cv::xphoto::INPAINT_FSR_FAST);
  return filled;
}

}  // namespace

bool InpaintFine(cv::Mat& photo, const cv::Mat& mask, QString* error) {
  if (photo.size() != mask.size() || mask.type() != CV_8UC1 || photo.depth() != CV_8U ||
      (photo.channels() != 1 && photo.channels() != 3)) {
    if (error) *error = QStringLiteral("mask does not match the photo");
    return false;
  }
  const cv::Rect box = cv::boundingRect(mask);
  if (box.empty()) return true;
  const cv::Rect window = Grow(box, kFineInpaintMarginPx) & cv::Rect(0, 0, photo.cols, photo.rows);
  const cv::Mat hole = mask(window);
  // Nothing known to copy from, or no room for FSR's blocks: Telea's fill alone.
  if (window.width < kMinSidePx || window.height < kMinSidePx ||
      cv::countNonZero(hole) == static_cast<int>(hole.total()))
    return InpaintMarked(photo, mask, kInpaintRadius, error);

  try {
    const cv::Mat part = photo(window);
    const cv::Rect local = box - window.tl();
    const cv::Rect bounds(0, 0, window.width, window.height);
    const cv::Rect first = Grow(local, kFsrContextPx) & bounds;
    const cv::Rect second =
        cv::Rect(first.x - kGridShiftPx, first.y - kGridShiftPx, first.width + kGridShiftPx, first.height + kGridShiftPx) &
        bounds;

    // The three fills are independent: they run side by side.
    cv::Mat telea = part.clone(), fsrFirst, fsrSecond;
    bool ok[3] = {false, false, false};
    QString reasons[3];
    cv::parallel_for_(cv::Range(0, 3), [&](const cv::Range& range) {
      for (int k = range.start; k < range.end; ++k) {
        try {
          if (k == 0) ok[k] = InpaintMarked(telea, hole, kInpaintRadius, &reasons[k]);
          else if (k == 1) fsrFirst = Fsr(part, hole, first), ok[k] = true;
          else fsrSecond = Fsr(part, hole, second), ok[k] = true;
        } catch (const cv::Exception& e) {
          reasons[k] = QString::fromStdString(e.what());
        }
      }
    });
    for (int k = 0; k < 3; ++k)
      if (!ok[k]) {
        if (error) *error = reasons[k];
        return false;
      }

    // Depth of each hole pixel: its distance to the nearest known pixel.
    cv::Mat depth;
    cv::distanceTransform(hole, depth, cv::DIST_L2, 3);
    const int channels = photo.channels();
    cv::Mat result = part.clone();
    for (int y = local.y; y < local.br().y; ++y) {
      const uchar* h = hole.ptr<uchar>(y);
      const float* d = depth.ptr<float>(y);
      const uchar* t = telea.ptr<uchar>(y);
      const uchar* a = fsrFirst.ptr<uchar>(y - first.y);
      const uchar* b = fsrSecond.ptr<uchar>(y - second.y);
      uchar* out = result.ptr<uchar>(y);
      for (int x = local.x; x < local.br().x; ++x) {
        if (!h[x]) continue;
        const float share = std::clamp(2.0f - d[x] / kEdgeDepthPx, kFsrFloor, 1.0f);
        for (int c = 0; c < channels; ++c) {
          const int i = x * channels + c;
          const float fsr = (a[(x - first.x) * channels + c] + b[(x - second.x) * channels + c]) / 2.0f;
          out[i] = cv::saturate_cast<uchar>(t[i] + share * (fsr - t[i]));
        }
      }
    }
    result.copyTo(part);
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return false;
  }
  return true;
}

}  // namespace watermark
