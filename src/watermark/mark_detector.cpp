#include "watermark/mark_detector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "watermark/one_colour_estimator.h"
#include "watermark/photo_region_reader.h"

namespace watermark {

namespace {

// Working sizes: batches are compared at this size, a single photo searched at the larger one.
constexpr int kSharedBoxPx = 640;
constexpr int kSingleBoxPx = 1024;
// A shared edge: the median gradient (3 x 3 Sobel of luma, about 4 x the step in levels).
constexpr int kSharedEdge = 64;
// How far the mark may drift between photos (working pixels).
constexpr int kDriftPx = 2;
// Edges closer than this (working pixels) belong to one mark.
constexpr int kJoinPx = 15;
constexpr int kMinEdgePixels = 25;
// A photo has a shared mark when its own gradients carry this share of the shared ones.
constexpr double kMinAgreement = 0.6;
// Box margin (working pixels) so the whole mark and a ring around it lie inside.
constexpr int kBoxMarginPx = 4;
// Single photo: strokes stand this far out of their surroundings (levels) ...
constexpr float kSingleStrokeLevels = 20.0f;
// ... and the candidate must be uniform and calmed this much by unblending.
constexpr double kSingleMinGain = 0.12;
constexpr double kSingleMaxSpread = 0.3;
constexpr int kSingleCandidates = 8;
// A lone bright or dark blob is as likely the photo's own: a candidate needs several stroke pieces
// (letters, parts of a logo).
constexpr int kMinPieces = 3;
constexpr int kMinPiecePx = 8;

cv::Rect Grow(const cv::Rect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

cv::Rect ToPhoto(const cv::Rect& r, cv::Size from, QSize to) {
  const double sx = static_cast<double>(to.width()) / from.width, sy = static_cast<double>(to.height()) / from.height;
  const int left = static_cast<int>(std::floor(r.x * sx)), top = static_cast<int>(std::floor(r.y * sy));
  const int right = static_cast<int>(std::ceil(r.br().x * sx)), bottom = static_cast<int>(std::ceil(r.br().y * sy));
  return cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, to.width(), to.height());
}

cv::Mat Luma(const cv::Mat& bgr) {
  cv::Mat luma;
  cv::cvtColor(bgr, luma, cv::COLOR_BGR2GRAY);
  return luma;
}

// Boxes of grouped edge pixels, largest first.
std::vector<cv::Rect> GroupEdges(const cv::Mat& edges, int maxArea) {
  cv::Mat joined, labels, stats, centroids;
  cv::morphologyEx(edges, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kJoinPx, kJoinPx)));
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8);
  std::vector<std::pair<int, cv::Rect>> found;
  for (int i = 1; i < count; ++i) {
    const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const int edgePixels = cv::countNonZero(edges(box));
    if (edgePixels < kMinEdgePixels || box.width < 6 || box.height < 6 || box.area() > maxArea) continue;
    found.push_back({edgePixels, box});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<cv::Rect> boxes;
  for (const auto& f : found) boxes.push_back(f.second);
  return boxes;
}

void DetectShared(std::vector<DetectedPhoto>& out, const std::vector<size_t>& readable, std::vector<cv::Mat>& small,
                  const std::atomic<bool>* stop) {
  const cv::Size frame = small[readable[0]].size();
  // Edge strength per photo, spread over a few pixels: the mark may be a few pixels off from one
  // photo to the next, and its edges must still meet.
  std::vector<cv::Mat> strength(readable.size()), scaled(readable.size());
  const cv::Mat spread = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kDriftPx + 1, 2 * kDriftPx + 1));
  for (size_t i = 0; i < readable.size(); ++i) {
    cv::Mat s = small[readable[i]];
    if (s.size() != frame) cv::resize(s, s, frame, 0, 0, cv::INTER_AREA);
    scaled[i] = s;
    cv::Mat gx, gy, m;
    const cv::Mat luma = Luma(s);
    cv::Sobel(luma, gx, CV_16S, 1, 0);
    cv::Sobel(luma, gy, CV_16S, 0, 1);
    cv::Mat mag = cv::abs(gx) + cv::abs(gy);
    mag.convertTo(m, CV_16U);
    cv::dilate(m, strength[i], spread);
    small[readable[i]].release();
  }
  // The edges the photos agree on: the per-pixel median (the lower one of an even count, so two
  // photos must both have it).
  cv::Mat shared(frame, CV_16U);
  std::vector<ushort> v(readable.size());
  const long mid = static_cast<long>((readable.size() - 1) / 2);
  for (int y = 0; y < frame.height; ++y) {
    if (stop && stop->load()) return;
    for (int x = 0; x < frame.width; ++x) {
      for (size_t i = 0; i < readable.size(); ++i) v[i] = strength[i].at<ushort>(y, x);
      std::nth_element(v.begin(), v.begin() + mid, v.end());
      shared.at<ushort>(y, x) = v[static_cast<size_t>(mid)];
    }
  }
  const cv::Mat edges = shared > kSharedEdge;
  // The mark the batch shares: the group with the most shared edges (photos from one camera or
  // one scene can share other edges too, fewer).
  std::vector<cv::Rect> boxes = GroupEdges(edges, frame.area() / 2);
  if (boxes.size() > 1) {
    // Parts of one mark can fall apart where it is faint against the photo: groups next to the
    // strongest one on its own line join it.
    cv::Rect mark = boxes[0];
    for (size_t i = 1; i < boxes.size(); ++i) {
      const cv::Rect& b = boxes[i];
      const bool sameLine = b.y < mark.br().y && b.br().y > mark.y;
      const cv::Rect reach(mark.x - 2 * kJoinPx, mark.y, mark.width + 4 * kJoinPx, mark.height);
      if (sameLine && (reach & b).area() > 0) mark |= b;
    }
    boxes.assign(1, mark);
  }
  for (const cv::Rect& found : boxes) {
    const cv::Rect box = Grow(found, kBoxMarginPx) & cv::Rect(0, 0, frame.width, frame.height);
    // Which photos have these edges themselves.
    std::vector<size_t> present;
    for (size_t i = 0; i < readable.size(); ++i) {
      double agree = 0, total = 0;
      for (int y = found.y; y < found.br().y; ++y)
        for (int x = found.x; x < found.br().x; ++x) {
          if (!edges.at<uchar>(y, x)) continue;
          agree += strength[i].at<ushort>(y, x) >= shared.at<ushort>(y, x) / 2 ? 1 : 0;
          total += 1;
        }
      if (total > 0 && agree / total >= kMinAgreement) present.push_back(i);
    }
    if (present.empty()) continue;
    // Opacity, roughly: the mark solved on the working-size crops of the photos that carry it.
    int opacity = 0;
    if (box.width > 4 && box.height > 4) {
      // Each of a few photos' own one-colour estimate; the median of what they say.
      std::vector<int> said;
      for (size_t i = 0; i < present.size() && i < 7; ++i) {
        MarkEstimate estimate;
        if (EstimateOneColourMark(scaled[present[i]], MarkRegion{box, {}}, &estimate)) said.push_back(estimate.OpacityPercent());
      }
      if (!said.empty()) {
        std::nth_element(said.begin(), said.begin() + static_cast<long>(said.size() / 2), said.end());
        opacity = said[said.size() / 2];
      }
    }
    for (size_t i : present) {
      DetectedPhoto& d = out[readable[i]];
      d.marks.push_back({ToPhoto(box, frame, d.sizePx), opacity});
    }
  }
}

// Separate stroke pieces (of a few pixels at least) inside a box.
int StrokePieces(const cv::Mat& strokes) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(strokes, labels, stats, centroids, 8);
  int pieces = 0;
  for (int i = 1; i < count; ++i) pieces += stats.at<int>(i, cv::CC_STAT_AREA) >= kMinPiecePx ? 1 : 0;
  return pieces;
}

void DetectSingle(DetectedPhoto& out, const cv::Mat& photo) {
  // Fine texture is smoothed away first: strokes are wider than it.
  cv::Mat luma;
  cv::GaussianBlur(Luma(photo), luma, cv::Size(0, 0), 1.5);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
  double bestGain = 0;
  DetectedMark best;
  for (const MarkTone tone : {MarkTone::White, MarkTone::Black}) {
    cv::Mat hat;
    cv::morphologyEx(luma, hat, tone == MarkTone::White ? cv::MORPH_TOPHAT : cv::MORPH_BLACKHAT, kernel);
    const cv::Mat strokes = hat > kSingleStrokeLevels;
    std::vector<cv::Rect> boxes = GroupEdges(strokes, photo.rows * photo.cols / 4);
    if (boxes.size() > kSingleCandidates) boxes.resize(kSingleCandidates);
    for (const cv::Rect& found : boxes) {
      const cv::Rect box = Grow(found, kBoxMarginPx) & cv::Rect(0, 0, photo.cols, photo.rows);
      if (StrokePieces(strokes(found)) < kMinPieces) continue;
      MarkEstimate estimate;
      OneColourFit fit;
      if (!EstimateOneColourMark(photo, MarkRegion{box, {}}, &estimate, nullptr, tone, &fit)) continue;
      if (fit.edgeGain < kSingleMinGain || fit.opacitySpread > kSingleMaxSpread || fit.edgeGain <= bestGain) continue;
      bestGain = fit.edgeGain;
      best = {ToPhoto(box, photo.size(), out.sizePx), estimate.OpacityPercent()};
    }
  }
  if (bestGain > 0) out.marks.push_back(best);
}

}  // namespace

std::vector<DetectedPhoto> DetectMarks(const std::vector<QString>& photos, const std::function<void(int)>& progress,
                                       const std::atomic<bool>* stop) {
  std::vector<DetectedPhoto> out(photos.size());
  std::vector<cv::Mat> small(photos.size());
  std::vector<size_t> readable;
  const int box = photos.size() == 1 ? kSingleBoxPx : kSharedBoxPx;
  for (size_t k = 0; k < photos.size(); ++k) {
    if (stop && stop->load()) return out;
    out[k].path = photos[k];
    QSize size;
    QString reason;
    small[k] = ReadPhotoWithin(photos[k], QSize(box, box), &size, &reason);
    if (small[k].empty()) {
      out[k].failure = reason;
      continue;
    }
    out[k].sizePx = size;
    readable.push_back(k);
    if (progress) progress(static_cast<int>(70.0 * (k + 1) / photos.size()));
  }
  if (readable.size() >= 2) {
    DetectShared(out, readable, small, stop);
  } else if (readable.size() == 1) {
    DetectSingle(out[readable[0]], small[readable[0]]);
  }
  if (progress) progress(100);
  return out;
}

}  // namespace watermark
