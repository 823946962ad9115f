#include "video/moving_background.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>

namespace video {

namespace {

constexpr int kMaxFeatures = 100;
constexpr int kWindowPx = 15;
constexpr int kLevels = 2;  // above the half size
constexpr double kFeatureQuality = 0.001;
constexpr int kFeatureSpacingPx = 7;
// The logo's soft edges and the codec's blur of them reach this far past its rectangle's pixels:
// neither features nor backgrounds are taken there.
constexpr int kLogoClearPx = 3;
constexpr int kMinInliers = 12;
// Inliers must be at least this share of the tracked points: a picture that changes as a whole
// (a cut, a flash) is not a motion.
constexpr double kMinInlierShare = 0.5;
// A tracked point farther than this (half-size pixels) from the fitted motion is an outlier.
constexpr double kRansacPx = 0.8;
// Frames a frame's background is gathered from, at the most.
constexpr int kMaxSources = 4;
// A source's share of the logo is counted on a grid this coarse ...
constexpr int kCoarsePx = 8;
// ... and the nearest in time is taken of those that show nearly the most.
constexpr double kNearlyMost = 0.95;

using Matx = cv::Matx33d;

Matx ToMatx(const cv::Mat& affine) {
  Matx m = Matx::eye();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = affine.at<double>(r, c);
  return m;
}

cv::Point2f Apply(const Matx& m, cv::Point2f p) {
  return {static_cast<float>(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
          static_cast<float>(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2))};
}

// Frames are tracked at half size: enough for the motion, and a quarter of the work.
class Registrar {
 public:
  explicit Registrar(const MovingBackgroundInput& in) : in_(in) {
    const cv::Rect local(0, 0, in.crop.width, in.crop.height);
    clear_ = cv::Mat(in.crop.size(), CV_8U, cv::Scalar(255));
    for (const cv::Rect& logo : in.logos) {
      const cv::Rect grown(logo.x - in.crop.x - kLogoClearPx, logo.y - in.crop.y - kLogoClearPx,
                           logo.width + 2 * kLogoClearPx, logo.height + 2 * kLogoClearPx);
      clear_(grown & local).setTo(0);
    }
    cv::resize(clear_, halfClear_, cv::Size((clear_.cols + 1) / 2, (clear_.rows + 1) / 2), 0, 0, cv::INTER_NEAREST);
    features_.resize(in.frames.size());
    pyramids_.resize(in.frames.size());
  }

  // Every frame's pyramid and features, side by side: afterwards Register only reads them and may
  // be called from several threads.
  void Prepare() {
    cv::parallel_for_(cv::Range(0, static_cast<int>(in_.frames.size())), [&](const cv::Range& r) {
      for (int k = r.start; k < r.end; ++k) {
        cv::Mat eight, half;
        if (in_.frames[k].depth() == CV_8U)
          eight = in_.frames[k];
        else
          in_.frames[k].convertTo(eight, CV_8U, 255.0 / std::max(1, in_.maxValue));
        cv::pyrDown(eight, half, halfClear_.size());
        cv::buildOpticalFlowPyramid(half, pyramids_[k], cv::Size(kWindowPx, kWindowPx), kLevels, false);
        cv::goodFeaturesToTrack(pyramids_[k][0], features_[k], kMaxFeatures, kFeatureQuality, kFeatureSpacingPx,
                                halfClear_);
      }
    });
  }

  bool IsClear(cv::Point2f p) const {
    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
    if (x < 1 || y < 1 || x + 2 >= clear_.cols || y + 2 >= clear_.rows) return false;
    return clear_.at<uint8_t>(y, x) && clear_.at<uint8_t>(y, x + 1) && clear_.at<uint8_t>(y + 1, x) &&
           clear_.at<uint8_t>(y + 1, x + 1);
  }

  // The motion taking frame a's crop to frame b's (full-size crop pixels), from points around the
  // logos; guess: a first estimate (the chained motion) for far-apart frames.
  bool Register(size_t a, size_t b, const Matx* guess, Matx* out) const {
    const std::vector<cv::Point2f>& from = features_[a];
    if (static_cast<int>(from.size()) < kMinInliers) return false;
    std::vector<cv::Point2f> to;
    int flags = 0;
    if (guess) {
      to.reserve(from.size());
      for (const cv::Point2f& p : from) to.push_back(Apply(*guess, p * 2.0f) * 0.5f);
      flags = cv::OPTFLOW_USE_INITIAL_FLOW;
    }
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(pyramids_[a], pyramids_[b], from, to, status, err, cv::Size(kWindowPx, kWindowPx),
                             kLevels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01),
                             flags);
    std::vector<cv::Point2f> src, dst;
    for (size_t i = 0; i < from.size(); ++i)
      if (status[i] && IsClear(to[i] * 2.0f)) {
        src.push_back(from[i] * 2.0f);
        dst.push_back(to[i] * 2.0f);
      }
    if (static_cast<int>(src.size()) < kMinInliers) return false;
    cv::Mat inliers;
    const cv::Mat affine = cv::estimateAffinePartial2D(src, dst, inliers, cv::RANSAC, 2 * kRansacPx, 2000, 0.99, 10);
    if (affine.empty()) return false;
    const int kept = cv::countNonZero(inliers);
    if (kept < kMinInliers || kept < kMinInlierShare * static_cast<double>(src.size())) return false;
    *out = ToMatx(affine);
    return true;
  }

 private:
  const MovingBackgroundInput& in_;
  cv::Mat clear_, halfClear_;
  std::vector<std::vector<cv::Mat>> pyramids_;  // half size
  std::vector<std::vector<cv::Point2f>> features_;  // half size
};

}  // namespace

int MovingBackgroundMargin(int w, int h) { return std::max(w, h) + 16; }

namespace {

// Frame t's background from the other frames of its run (fromRunStart: each frame's motion from
// the run's first): greedily the source that shows the most of what is still unknown, the nearest
// in time among those close to the most; usually one frame shows the whole background.
void GatherBackground(const MovingBackgroundInput& in, const Registrar& reg, const std::vector<Matx>& fromRunStart,
                      const std::vector<int>& run, size_t t, cv::Mat* background, cv::Mat* knownOut) {
  const size_t n = in.frames.size();
  const cv::Rect area(in.area.x - in.crop.x, in.area.y - in.crop.y, in.area.width, in.area.height);
  cv::Mat bg(area.size(), CV_32F, cv::Scalar(0)), known(area.size(), CV_8U, cv::Scalar(0));
  cv::Mat mapX(area.size(), CV_32F), mapY(area.size(), CV_32F), valid(area.size(), CV_8U);
  for (int round = 0; round < kMaxSources; ++round) {
    size_t best = n;
    int bestCount = 0;
    std::vector<std::pair<size_t, int>> counts;
    for (size_t s = 0; s < n; ++s) {
      if (s == t || run[s] != run[t]) continue;
      const Matx chained = fromRunStart[s] * fromRunStart[t].inv();
      int count = 0;
      for (int j = 0; j < area.height; j += kCoarsePx)
        for (int i = 0; i < area.width; i += kCoarsePx)
          count += !known.at<uint8_t>(j, i) &&
                   reg.IsClear(Apply(chained, cv::Point2f(static_cast<float>(area.x + i), static_cast<float>(area.y + j))));
      if (count > 0) counts.emplace_back(s, count);
      bestCount = std::max(bestCount, count);
    }
    if (bestCount == 0) break;
    for (const auto& [s, count] : counts)
      if (count >= kNearlyMost * bestCount &&
          (best == n || std::llabs(static_cast<long long>(s) - static_cast<long long>(t)) <
                            std::llabs(static_cast<long long>(best) - static_cast<long long>(t))))
        best = s;
    const Matx chained = fromRunStart[best] * fromRunStart[t].inv();
    // Chained motions drift; the two frames are registered directly, from the chained guess.
    Matx direct;
    const Matx& m = reg.Register(t, best, &chained, &direct) ? direct : chained;
    int found = 0;
    for (int j = 0; j < area.height; ++j)
      for (int i = 0; i < area.width; ++i) {
        const cv::Point2f q = Apply(m, cv::Point2f(static_cast<float>(area.x + i), static_cast<float>(area.y + j)));
        mapX.at<float>(j, i) = q.x;
        mapY.at<float>(j, i) = q.y;
        const bool ok = !known.at<uint8_t>(j, i) && reg.IsClear(q);
        valid.at<uint8_t>(j, i) = ok;
        found += ok;
      }
    if (found == 0) break;
    cv::Mat sampled, values;
    cv::remap(in.frames[best], sampled, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    sampled.convertTo(values, CV_32F);
    values.copyTo(bg, valid);
    known.setTo(255, valid);
  }
  *background = bg;
  *knownOut = known;
}

}  // namespace

bool FindMovingBackground(const MovingBackgroundInput& in, MovingBackground* out) {
  const size_t n = in.frames.size();
  *out = MovingBackground{};
  if (n < 2 || in.area.empty() || (in.area & in.crop) != in.area) return false;
  Registrar reg(in);
  reg.Prepare();
  // Each frame's motion from the first of its run of frames tied together, so that any two
  // frames of a run can be related; a frame that cannot be tied to the one before starts a run.
  std::vector<Matx> steps(n, Matx::eye());
  std::vector<char> tied(n, 0);
  cv::parallel_for_(cv::Range(0, static_cast<int>(n) - 1), [&](const cv::Range& r) {
    for (int k = r.start; k < r.end; ++k) tied[k + 1] = reg.Register(k, k + 1, nullptr, &steps[k + 1]);
  });
  std::vector<Matx> fromRunStart(n, Matx::eye());
  std::vector<int> run(n, 0);
  for (size_t k = 1; k < n; ++k) {
    if (tied[k]) {
      fromRunStart[k] = steps[k] * fromRunStart[k - 1];
      run[k] = run[k - 1];
      ++out->registeredFrames;
    } else {
      run[k] = run[k - 1] + 1;
    }
  }
  if (out->registeredFrames == 0) return false;
  out->background.resize(n);
  out->known.resize(n);
  cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& r) {
    for (int t = r.start; t < r.end; ++t)
      GatherBackground(in, reg, fromRunStart, run, t, &out->background[t], &out->known[t]);
  });
  for (const cv::Mat& known : out->known)
    if (cv::countNonZero(known) > 0) return true;
  return false;
}

}  // namespace video
