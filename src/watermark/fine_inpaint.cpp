#include "watermark/fine_inpaint.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/xphoto.hpp>

#include <algorithm>
#include <vector>

#include "watermark/mark_set.h"

namespace watermark {

namespace {

// Known pixels each FSR pass sees around the hole's bounding box.
constexpr int kFsrContextPx = 16;
// FSR's largest block; the second pass's block seams fall in the middle of the first's blocks.
constexpr int kFsrBlockPx = 16;
constexpr int kGridShiftPx = kFsrBlockPx / 2;
// FSR's share: all of it up to this depth into the hole, then falling linearly to kFsrFloor at
// twice the depth (tuned on the inpaint_quality benchmark's photos).
constexpr float kEdgeDepthPx = 4.0f;
constexpr float kFsrFloor = 0.3f;
// Deeper than this FSR only has its floor share: those pixels are filled at half scale, a fourth
// of the work, and then count as known for the full-scale fill of the band along the edge.
constexpr float kDeepPx = 2 * kEdgeDepthPx;
// FSR needs room for its blocks; smaller pictures are left to Telea.
constexpr int kMinSidePx = 32;

cv::Rect Grow(const cv::Rect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// FSR of one 8-bit plane; known is non-zero where the plane is known. FSR leaves the hole pixels of
// a last partial block column or row unfilled, so the plane is mirrored out to whole blocks first.
cv::Mat FsrPlane(const cv::Mat& plane, const cv::Mat& known) {
  const int padX = (kFsrBlockPx - plane.cols % kFsrBlockPx) % kFsrBlockPx;
  const int padY = (kFsrBlockPx - plane.rows % kFsrBlockPx) % kFsrBlockPx;
  cv::Mat paddedPlane = plane, paddedKnown = known, filled;
  if (padX || padY) {
    cv::copyMakeBorder(plane, paddedPlane, 0, padY, 0, padX, cv::BORDER_REFLECT);
    cv::copyMakeBorder(known, paddedKnown, 0, padY, 0, padX, cv::BORDER_REFLECT);
  }
  cv::xphoto::inpaint(paddedPlane, paddedKnown, filled, cv::xphoto::INPAINT_FSR_FAST);
  return filled(cv::Rect(0, 0, plane.cols, plane.rows)).clone();
}

// The same at half scale, brought back to full size. A half-scale pixel is known only when all
// four of its pixels are.
cv::Mat FsrPlaneHalf(const cv::Mat& plane, const cv::Mat& known) {
  cv::Mat evenPlane = plane, evenKnown = known, smallPlane, smallKnown, filled;
  if (plane.cols % 2 || plane.rows % 2) {
    cv::copyMakeBorder(plane, evenPlane, 0, plane.rows % 2, 0, plane.cols % 2, cv::BORDER_REFLECT);
    cv::copyMakeBorder(known, evenKnown, 0, plane.rows % 2, 0, plane.cols % 2, cv::BORDER_REFLECT);
  }
  const cv::Size half(evenPlane.cols / 2, evenPlane.rows / 2);
  cv::resize(evenPlane, smallPlane, half, 0, 0, cv::INTER_AREA);
  cv::resize(evenKnown, smallKnown, half, 0, 0, cv::INTER_AREA);
  cv::resize(FsrPlane(smallPlane, smallKnown == 255), filled, evenPlane.size(), 0, 0, cv::INTER_LINEAR);
  return filled(cv::Rect(0, 0, plane.cols, plane.rows)).clone();
}

// One FSR pass over a plane: the deep pixels from the half-scale fill, the rest at full scale.
cv::Mat FsrPass(const cv::Mat& plane, const cv::Mat& hole, const cv::Mat& deep) {
  const cv::Mat known = hole == 0;
  if (cv::countNonZero(deep) == 0) return FsrPlane(plane, known);
  cv::Mat seeded = plane.clone();
  FsrPlaneHalf(plane, known).copyTo(seeded, deep);
  return FsrPlane(seeded, known | deep);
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
  const cv::Mat hole = mask(window) != 0;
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

    // Depth of each hole pixel: its distance to the nearest known pixel.
    cv::Mat depth;
    cv::distanceTransform(hole, depth, cv::DIST_L2, 3);
    const cv::Mat deep = depth > kDeepPx;

    // FSR fills luma and chroma planes one at a time; each plane of each pass is a job of its own,
    // so the jobs, Telea's fill among them, spread over the cores. The hole is blanked: what lies
    // under the mark must not leak into the fill.
    const int channels = photo.channels();
    cv::Mat planesImage;
    if (channels == 3) cv::cvtColor(part, planesImage, cv::COLOR_BGR2YCrCb);
    else planesImage = part.clone();
    planesImage.setTo(cv::Scalar::all(0), hole);
    std::vector<cv::Mat> planes;
    cv::split(planesImage, planes);
    const cv::Rect areas[2] = {first, second};
    std::vector<cv::Mat> filled[2] = {std::vector<cv::Mat>(channels), std::vector<cv::Mat>(channels)};
    cv::Mat telea = part.clone();
    const int jobs = 2 * channels + 1;
    std::vector<char> ok(jobs, 0);
    std::vector<QString> reasons(jobs);
    cv::parallel_for_(
        cv::Range(0, jobs),
        [&](const cv::Range& range) {
          for (int k = range.start; k < range.end; ++k) {
            try {
              if (k == jobs - 1) {
                ok[k] = InpaintMarked(telea, hole, kInpaintRadius, &reasons[k]);
              } else {
                const cv::Rect& area = areas[k % 2];
                filled[k % 2][k / 2] = FsrPass(planes[k / 2](area), hole(area), deep(area));
                ok[k] = true;
              }
            } catch (const cv::Exception& e) {
              reasons[k] = QString::fromStdString(e.what());
            }
          }
        },
        jobs);
    for (int k = 0; k < jobs; ++k)
      if (!ok[k]) {
        if (error) *error = reasons[k];
        return false;
      }
    cv::Mat fsrFirst, fsrSecond;
    cv::merge(filled[0], fsrFirst);
    cv::merge(filled[1], fsrSecond);
    if (channels == 3) {
      cv::cvtColor(fsrFirst, fsrFirst, cv::COLOR_YCrCb2BGR);
      cv::cvtColor(fsrSecond, fsrSecond, cv::COLOR_YCrCb2BGR);
    }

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
