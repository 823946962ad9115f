#include "watermark/stack_colour_estimator.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>

#include "watermark/mark_solver.h"

namespace watermark {

namespace {

// Candidate colours tried along the mark's colour direction.
constexpr int kColourSteps = 24;
// Where the background is this close to the mark's colour (per channel, on average) the pull says
// nothing about the opacity.
constexpr float kMinContrast = 20.0f;
// The estimate must remove at least this share of the edges around the mark to count as found.
constexpr double kMinGain = 0.05;
// The snapped opacity is tuned this many percent either way.
constexpr int kScaleSteps = 20;  // percent either way
constexpr float kUnknown = -1.0f;

// The pixels whose opacity the pull could not tell, filled in from their neighbours.
cv::Mat FillUnknown(cv::Mat alpha) {
  const cv::Mat unknown = alpha == kUnknown;
  if (cv::countNonZero(unknown) == 0) return alpha;
  cv::Mat known = cv::max(alpha, 0.0f), filled;
  cv::inpaint(known, unknown, filled, 3, cv::INPAINT_TELEA);
  return filled;
}

// The values of a CV_32FC1 map under mask.
std::vector<float> ValuesUnder(const cv::Mat& map, const cv::Mat& mask) {
  std::vector<float> v;
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x)
      if (mask.at<uchar>(y, x)) v.push_back(map.at<float>(y, x));
  return v;
}

// The pixels under hole (CV_8UC1) filled smoothly from the others: the membrane that takes the
// surrounding values at the hole's edge (Laplace's equation, over-relaxed Gauss-Seidel), started
// from the same fill at half the size so that a few sweeps finish it.
cv::Mat MembraneFill(const cv::Mat& picture, const cv::Mat& hole) {
  constexpr int kCoarsestSide = 24;
  constexpr int kSweepsPerLevel = 60;
  cv::Mat out = picture.clone();
  int iterations = kSweepsPerLevel;
  if (std::min(picture.rows, picture.cols) >= 2 * kCoarsestSide) {
    cv::Mat smallPicture, smallHole, coarse;
    const cv::Size half((picture.cols + 1) / 2, (picture.rows + 1) / 2);
    cv::resize(picture, smallPicture, half, 0, 0, cv::INTER_AREA);
    cv::resize(hole, smallHole, half, 0, 0, cv::INTER_NEAREST);
    cv::resize(MembraneFill(smallPicture, smallHole), coarse, picture.size(), 0, 0, cv::INTER_LINEAR);
    coarse.copyTo(out, hole);
  } else {
    out.setTo(cv::mean(picture, ~hole), hole);
    iterations = 2 * std::max(picture.rows, picture.cols) + kSweepsPerLevel;
  }
  constexpr float kOmega = 1.9f;
  for (int it = 0; it < iterations; ++it)
    for (int y = 0; y < out.rows; ++y) {
      const uchar* h = hole.ptr<uchar>(y);
      auto* line = out.ptr<cv::Vec3f>(y);
      const auto* up = y > 0 ? out.ptr<cv::Vec3f>(y - 1) : nullptr;
      const auto* down = y + 1 < out.rows ? out.ptr<cv::Vec3f>(y + 1) : nullptr;
      for (int x = 0; x < out.cols; ++x) {
        if (!h[x]) continue;
        cv::Vec3f sum(0, 0, 0);
        int n = 0;
        if (x > 0) sum += line[x - 1], ++n;
        if (x + 1 < out.cols) sum += line[x + 1], ++n;
        if (up) sum += up[x], ++n;
        if (down) sum += down[x], ++n;
        line[x] += kOmega * (sum / static_cast<float>(n) - line[x]);
      }
    }
  return out;
}

// The opacity each pixel's pull says for colour w: the share of w - background that the median
// picture moved towards w, along that line; kUnknown where the background is too close to w.
cv::Mat AlphaFor(const cv::Mat& pull, const cv::Mat& background, const cv::Mat& allowed, cv::Vec3f w) {
  cv::Mat alpha = cv::Mat::zeros(pull.size(), CV_32FC1);
  for (int y = 0; y < pull.rows; ++y)
    for (int x = 0; x < pull.cols; ++x) {
      if (!allowed.at<uchar>(y, x)) continue;
      const cv::Vec3f d = pull.at<cv::Vec3f>(y, x), toward = w - background.at<cv::Vec3f>(y, x);
      const float den = toward.dot(toward);
      alpha.at<float>(y, x) =
          den < 3 * kMinContrast * kMinContrast ? kUnknown : std::clamp(d.dot(toward) / den, 0.0f, 0.99f);
    }
  return alpha;
}

double Cost(const std::vector<cv::Mat>& pictures, const cv::Mat& alpha, cv::Vec3f w, const cv::Mat& around) {
  double sum = 0;
  for (const cv::Mat& p : pictures) sum += UnblendedCost(p, alpha, 1.0f, w, around);
  return sum;
}

}  // namespace

bool EstimateColourMarkFromStack(const std::vector<cv::Mat>& crops, const cv::Mat& allowed, MarkEstimate* out) {
  *out = MarkEstimate();
  if (static_cast<int>(crops.size()) < kMinStackPhotos || allowed.type() != CV_8UC1) return false;
  for (const cv::Mat& c : crops)
    if (c.type() != CV_8UC3 || c.size() != allowed.size()) return false;
  const cv::Mat inside = allowed != 0;
  if (cv::countNonZero(inside) < 16 || cv::countNonZero(~inside) == 0) return false;

  std::vector<cv::Mat> pictures(crops.size());
  for (size_t k = 0; k < crops.size(); ++k) crops[k].convertTo(pictures[k], CV_32FC3);
  const cv::Mat median = PerPixelMedian(pictures);
  const cv::Mat background = MembraneFill(median, inside);
  const cv::Mat pull = median - background;

  // The mark: pulls well above what the fill gets wrong (most of the allowed area is not the mark).
  cv::Mat strength(pull.size(), CV_32FC1);
  for (int y = 0; y < pull.rows; ++y)
    for (int x = 0; x < pull.cols; ++x) strength.at<float>(y, x) = static_cast<float>(cv::norm(pull.at<cv::Vec3f>(y, x)));
  std::vector<float> levels = ValuesUnder(strength, inside);
  // A logo may cover most of the area: the quietest tenth tells the fill's error.
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 10), levels.end());
  const float noise = levels[levels.size() / 10];
  const float threshold = std::max(6.0f, 5 * noise);
  cv::Mat support = (strength > threshold) & inside;
  cv::morphologyEx(support, support, cv::MORPH_OPEN, cv::Mat());
  if (cv::countNonZero(support) < 12) return false;

  // The colour's direction and the background it was seen against.
  cv::Vec3d direction(0, 0, 0), seenOn(0, 0, 0);
  double maxStrength = 0, weights = 0;
  for (int y = 0; y < pull.rows; ++y)
    for (int x = 0; x < pull.cols; ++x) {
      if (!support.at<uchar>(y, x)) continue;
      const double s = strength.at<float>(y, x);
      direction += cv::Vec3d(pull.at<cv::Vec3f>(y, x));
      seenOn += s * cv::Vec3d(background.at<cv::Vec3f>(y, x));
      weights += s;
      maxStrength = std::max(maxStrength, s);
    }
  direction /= cv::norm(direction);
  seenOn /= weights;
  // How far the colour may lie from that background: up to the edge of the colour cube.
  double reach = 1e9;
  for (int c = 0; c < 3; ++c) {
    if (direction[c] > 1e-6) reach = std::min(reach, (255 - seenOn[c]) / direction[c]);
    if (direction[c] < -1e-6) reach = std::min(reach, -seenOn[c] / direction[c]);
  }
  const double nearest = maxStrength * 1.02;
  if (reach <= nearest) return false;

  const cv::Mat ring = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::Mat around, core;
  cv::dilate(support, around, ring);
  cv::erode(support, core, ring);
  cv::erode(core, core, cv::Mat());
  around &= ~core;
  // Only the part of the pictures around the mark is unblended for each try.
  const cv::Rect box = cv::boundingRect(around);
  // The choices are judged on a dozen of the photos at most, spread over the batch: more cost
  // time and do not change them.
  constexpr size_t kJudges = 12;
  std::vector<cv::Mat> near;
  const size_t judges = std::min(kJudges, pictures.size());
  for (size_t j = 0; j < judges; ++j) near.push_back(pictures[j * pictures.size() / judges](box));
  const cv::Mat aroundBox = around(box);
  // JPEG's ringing along a mark's edges comes back doubled by unblending and can outweigh the
  // mark: when no colour helps on the pictures as they are, they are judged slightly smoothed
  // (the opacity with them).
  double smoothPx = 0;
  const auto cost = [&](const cv::Mat& a, cv::Vec3f w) {
    cv::Mat judged = a;
    if (smoothPx > 0) cv::GaussianBlur(a, judged, cv::Size(0, 0), smoothPx);
    return Cost(near, judged, w, aroundBox);
  };
  const auto edges = [&] {
    double sum = 0;
    for (const cv::Mat& p : near) sum += GradientCost(p, aroundBox);
    return sum;
  };
  double before = edges();
  if (before <= 0) return false;

  cv::Mat grown;
  cv::dilate(support, grown, ring);
  grown &= inside;
  double best = before;
  cv::Vec3f colour;
  cv::Mat alpha;
  // Kept when it leaves fewer edges than the best so far.
  const auto tryColour = [&](cv::Vec3f w) {
    cv::Mat a = FillUnknown(AlphaFor(pull, background, grown, w));
    const double c = cost(a(box), w);
    if (c >= best) return false;
    best = c;
    colour = w;
    alpha = a;
    return true;
  };
  const auto searchLine = [&] {
    for (int step = 0; step <= kColourSteps; ++step) {
      // Denser near the background, where a small move changes the opacity most.
      const double t = static_cast<double>(step) / kColourSteps;
      const cv::Vec3d w = seenOn + nearest * std::pow(reach / nearest, t) * direction;
      tryColour(cv::Vec3f(static_cast<float>(std::clamp(w[0], 0.0, 255.0)),
                          static_cast<float>(std::clamp(w[1], 0.0, 255.0)),
                          static_cast<float>(std::clamp(w[2], 0.0, 255.0))));
    }
  };
  searchLine();
  if (alpha.empty()) {
    smoothPx = 1.0;
    for (cv::Mat& p : near) {
      cv::Mat smooth;
      cv::GaussianBlur(p, smooth, cv::Size(0, 0), smoothPx);
      p = smooth;
    }
    best = before = edges();
    searchLine();
  }
  if (alpha.empty()) return false;
  // The line's colour is only as right as the direction the pulls gave: the colour itself is
  // then moved a channel at a time, in halving steps, while the edges go down.
  for (float stepLevels = 16; stepLevels >= 1; stepLevels /= 2) {
    bool moved = true;
    while (moved) {
      moved = false;
      for (int c = 0; c < 3; ++c)
        for (const float sign : {-1.0f, 1.0f}) {
          cv::Vec3f w = colour;
          w[c] = std::clamp(w[c] + sign * stepLevels, 0.0f, 255.0f);
          if (w != colour && tryColour(w)) moved = true;
        }
    }
  }

  // The membrane is a coarse guess of what lies under a large mark, and texture that many of the
  // photos share shows in the median as a mark. Each photo filled in under the strokes from close
  // around them says better: the per-pixel median of what each photo's pull then gives keeps the
  // mark and drops texture, which pulls differently in every photo.
  {
    std::vector<float> found = ValuesUnder(alpha, support);
    cv::Mat hole = (alpha > 0.3f * MedianValue(found)) & inside;
    cv::dilate(hole, hole, ring);
    hole &= inside;
    std::vector<cv::Mat> own(crops.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(crops.size())), [&](const cv::Range& range) {
      for (int k = range.start; k < range.end; ++k) {
        cv::Mat filled8, filled;
        cv::inpaint(crops[k], hole, filled8, 3, cv::INPAINT_TELEA);
        filled8.convertTo(filled, CV_32FC3);
        own[k] = AlphaFor(pictures[k] - filled, filled, hole, colour);
      }
    });
    cv::Mat local = cv::Mat::zeros(alpha.size(), CV_32FC1);
    std::vector<float> v;
    for (int y = 0; y < local.rows; ++y)
      for (int x = 0; x < local.cols; ++x) {
        if (!hole.at<uchar>(y, x)) continue;
        v.clear();
        for (const cv::Mat& a : own)
          if (a.at<float>(y, x) != kUnknown) v.push_back(a.at<float>(y, x));
        // No photo could tell: the median picture's word stands.
        local.at<float>(y, x) = v.empty() ? alpha.at<float>(y, x) : MedianValue(v);
      }
    const double c = cost(local(box), colour);
    if (c < best) {
      best = c;
      alpha = local;
    }
  }
  // A mark has one opacity (or a few): the strokes' inner pixels get the median of their raw
  // opacities, their edges keep their share of it (anti-aliasing), and weaker pulls are the fill's
  // error, not the mark. Kept when it leaves fewer edges than the raw map.
  std::vector<float> strong = ValuesUnder(alpha, support);
  const float typical = MedianValue(strong);
  cv::Mat strokes = (alpha > 0.5f * typical) & inside, inner;
  cv::morphologyEx(strokes, strokes, cv::MORPH_OPEN, cv::Mat());
  cv::erode(strokes, inner, cv::Mat());
  std::vector<float> innerValues = ValuesUnder(alpha, inner);
  if (innerValues.size() >= 8) {
    const float alpha0 = MedianValue(innerValues);
    cv::Mat edge;
    cv::dilate(strokes, edge, cv::Mat());
    edge &= inside & ~inner;
    const cv::Mat raw = alpha;
    auto snapped = [&](float a0) {
      cv::Mat a = cv::Mat::zeros(raw.size(), CV_32FC1);
      a.setTo(a0, inner);
      for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
          if (!edge.at<uchar>(y, x)) continue;
          const float share = std::clamp(raw.at<float>(y, x) / alpha0, 0.0f, 1.0f);
          a.at<float>(y, x) = share < 0.15f ? 0.0f : share * a0;
        }
      return a;
    };
    for (int step = -kScaleSteps; step <= kScaleSteps; ++step) {
      const float a0 = alpha0 * (1 + step / 100.0f);
      if (a0 <= 0.02f || a0 >= 0.97f) continue;
      cv::Mat a = snapped(a0);
      const double c = cost(a(box), colour);
      if (c < best) {
        best = c;
        alpha = a;
      }
    }
  }
  if (1 - best / before < kMinGain) return false;
  out->areaPx = cv::Rect(0, 0, allowed.cols, allowed.rows);
  out->alpha = alpha;
  out->colour = cv::Mat(allowed.size(), CV_32FC3, cv::Scalar(colour[0], colour[1], colour[2]));
  return true;
}

}  // namespace watermark
