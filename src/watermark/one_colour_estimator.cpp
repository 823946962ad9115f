#include "watermark/one_colour_estimator.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/translated_text.h"
#include "watermark/mark_solver.h"

namespace watermark {

namespace {

// Context kept around the region for the background estimate.
constexpr int kMarginPx = 12;
// A stroke stands out of its surroundings by at least this (luma levels) to be taken as one.
constexpr float kStrokeLevels = 6.0f;
// One photo alone: by this many times the region's typical texture when that is less, but at least
// by this.
constexpr float kTextureTimes = 3.0f;
constexpr float kMinStrokeLevels = 2.0f;
// Pixels pulled by less than this are not the mark's.
constexpr float kMinRawAlpha = 0.06f;
// Where the background is this close to the mark's colour the pull says nothing (a batch; one
// photo alone has nothing else to go on and listens to closer backgrounds).
constexpr float kMinContrast = 20.0f;
constexpr float kMinContrastAlone = 10.0f;
// The estimate must remove at least this share of the edges inside the mark to count as found.
constexpr double kMinGain = 0.02;
// A batch's first crops that decide which tone the others look for.
constexpr int kToneProbes = 8;

struct ToneResult {
  bool found = false;
  double gain = 0;
  double removed = 0;  // the edges it removes, in levels
  double spread = 0;
  cv::Mat alpha;  // over the crop
  cv::Vec3f colour;
};

// Raw opacity: the pull of each pixel towards colour relative to the background, along colour - B.
cv::Mat RawAlpha(const cv::Mat& f, const cv::Mat& background, cv::Vec3f colour, float minContrast, cv::Mat* reliable) {
  cv::Mat raw(f.size(), CV_32FC1, cv::Scalar(0));
  *reliable = cv::Mat::zeros(f.size(), CV_8UC1);
  for (int y = 0; y < f.rows; ++y) {
    const auto* i = f.ptr<cv::Vec3f>(y);
    const auto* b = background.ptr<cv::Vec3f>(y);
    float* r = raw.ptr<float>(y);
    uchar* ok = reliable->ptr<uchar>(y);
    for (int x = 0; x < f.cols; ++x) {
      double num = 0, den = 0;
      for (int c = 0; c < 3; ++c) {
        num += (i[x][c] - b[x][c]) * (colour[c] - b[x][c]);
        den += (colour[c] - b[x][c]) * (colour[c] - b[x][c]);
      }
      if (den < 3 * minContrast * minContrast) continue;
      ok[x] = 255;
      r[x] = static_cast<float>(std::clamp(num / den, -1.0, 1.5));
    }
  }
  return raw;
}

// Strokes up to about a third of the allowed area's smaller side count as thin.
int KernelFor(const cv::Mat& allowed) {
  const cv::Rect box = cv::boundingRect(allowed);
  const int side = std::min(box.width, box.height);
  return 2 * std::clamp(side / 6, 4, 30) + 1;
}

// One hypothesis: the mark is brighter (or darker) than the photo; its colour is given, or free
// (taken from how far its inner pixels are pulled for each opacity tried). shape: the picture the
// strokes are found on (one photo, or the median of a batch); costs: the photos whose edges decide
// the opacity (CV_32FC3, same size).
ToneResult TryTone(const cv::Mat& shape, const cv::Mat& allowed, bool bright, const cv::Vec3f* fixedColour,
                   const std::vector<cv::Mat>& costs, int kernelPx, bool alone) {
  ToneResult result;
  result.colour = fixedColour ? *fixedColour : (bright ? cv::Vec3f(255, 255, 255) : cv::Vec3f(0, 0, 0));
  cv::Mat f;
  shape.convertTo(f, CV_32FC3);
  cv::Mat luma;
  cv::cvtColor(f, luma, cv::COLOR_BGR2GRAY);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kernelPx, kernelPx));
  cv::Mat hat;
  cv::morphologyEx(luma, hat, bright ? cv::MORPH_TOPHAT : cv::MORPH_BLACKHAT, kernel);
  // On a smooth background a light mark over light sky (a dark one over shadow) stands out by
  // little: for one photo alone the threshold follows how much its own texture stands out there (a
  // batch's median map drops the texture this lets in; one photo cannot).
  float strokeLevels = kStrokeLevels;
  if (alone) {
    std::vector<float> levels;
    for (int y = 0; y < hat.rows; ++y)
      for (int x = 0; x < hat.cols; ++x)
        if (allowed.at<uchar>(y, x)) levels.push_back(hat.at<float>(y, x));
    strokeLevels = std::clamp(kTextureTimes * MedianValue(levels), kMinStrokeLevels, kStrokeLevels);
  }
  cv::Mat strokes = (hat > strokeLevels) & allowed;
  const cv::Mat small = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::Mat alpha, support, inner, background;
  float alpha0 = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (cv::countNonZero(strokes) < 12) return result;
    // The background under the strokes, filled in from around them.
    cv::Mat hole, background8;
    cv::dilate(strokes, hole, small);
    cv::inpaint(shape, hole, background8, 5, cv::INPAINT_TELEA);
    background8.convertTo(background, CV_32FC3);
    cv::Mat reliable;
    const cv::Mat raw = RawAlpha(f, background, result.colour, alone ? kMinContrastAlone : kMinContrast, &reliable);
    // Once the strokes' opacity is known, pixels pulled by much less are the photo's own texture.
    cv::Mat strong = (raw > std::max(kMinRawAlpha, 0.4f * alpha0)) & reliable & hole;
    cv::erode(strong, inner, cv::Mat());
    // Strokes have an inside; specks of bright or dark texture do not and are dropped.
    {
      cv::Mat labels;
      const int count = cv::connectedComponents(strong, labels, 8, CV_32S);
      std::vector<char> keep(count, 0);
      for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
          if (inner.at<uchar>(y, x)) keep[labels.at<int>(y, x)] = 1;
      for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
          if (!keep[labels.at<int>(y, x)]) strong.at<uchar>(y, x) = 0;
    }
    if (cv::countNonZero(inner) < 8) inner = strong.clone();
    std::vector<float> values;
    for (int y = 0; y < raw.rows; ++y)
      for (int x = 0; x < raw.cols; ++x)
        if (inner.at<uchar>(y, x)) values.push_back(raw.at<float>(y, x));
    if (values.size() < 8) return result;
    alpha0 = MedianValue(values);
    if (alpha0 < 0.05f || alpha0 > 0.95f) return result;
    for (float& v : values) v = std::abs(v - alpha0);
    result.spread = MedianValue(values) / alpha0;
    // Share of alpha0 per pixel: 1 inside the strokes, the raw fraction on their edges.
    cv::Mat near;
    cv::dilate(strong, near, cv::Mat());
    near &= allowed;
    alpha = cv::Mat::zeros(f.size(), CV_32FC1);
    for (int y = 0; y < raw.rows; ++y)
      for (int x = 0; x < raw.cols; ++x) {
        if (!near.at<uchar>(y, x)) continue;
        float share = inner.at<uchar>(y, x) ? 1.0f : std::clamp(raw.at<float>(y, x) / alpha0, 0.0f, 1.0f);
        if (share < 0.15f) share = 0;
        alpha.at<float>(y, x) = share;
      }
    strokes = strong;
    support = near;
  }
  // A free colour for an opacity a: what the inner pixels' pull says W is, B + (I - B) / a.
  auto colourFor = [&](double a) {
    if (fixedColour) return *fixedColour;
    cv::Vec3f w;
    for (int c = 0; c < 3; ++c) {
      std::vector<float> v;
      for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x)
          if (inner.at<uchar>(y, x)) {
            const float b = background.at<cv::Vec3f>(y, x)[c];
            v.push_back(b + (f.at<cv::Vec3f>(y, x)[c] - b) / static_cast<float>(a));
          }
      w[c] = std::clamp(MedianValue(v), 0.0f, 255.0f);
    }
    return w;
  };
  // Tune alpha0 (and the free colour with it): the unblended pictures with the fewest edges around
  // the strokes.
  // Judged on the strokes' edges, where a mark left in (or a wrong estimate's ghost) shows; their
  // insides only carry the photo's own texture, which unblending rightly makes stronger.
  cv::Mat around, core;
  cv::dilate(support, around, small);
  cv::erode(inner, core, small);
  around &= ~core;
  double before = 0;
  for (const cv::Mat& c : costs) before += GradientCost(c, around);
  std::vector<TrialEdgeCost> trials;
  for (const cv::Mat& c : costs) trials.emplace_back(c, alpha, around);
  double best = before, bestScale = 0;
  for (int step = -40; step <= 40; ++step) {
    const double scale = alpha0 * (1 + step / 100.0);
    if (scale >= 0.97 || scale <= 0.02) continue;
    const cv::Vec3f colour = colourFor(scale);
    double cost = 0;
    for (const TrialEdgeCost& trial : trials) cost += trial(static_cast<float>(scale), colour);
    if (cost < best) {
      best = cost;
      bestScale = scale;
    }
  }
  if (bestScale <= 0 || before <= 0) return result;
  result.colour = colourFor(bestScale);
  result.alpha = alpha * bestScale;
  result.gain = 1 - best / before;
  result.removed = before - best;
  result.found = result.gain >= kMinGain;
  return result;
}

// The best of the hypotheses the tone allows.
ToneResult BestTone(const cv::Mat& shape, const cv::Mat& allowed, const std::vector<cv::Mat>& costs, MarkTone tone,
                    bool alone) {
  const int kernelPx = KernelFor(allowed);
  const cv::Vec3f white(255, 255, 255), black(0, 0, 0);
  ToneResult best;
  auto consider = [&](ToneResult r) {
    // Alone, the tone that removes more edges wins: a share of few edges says little.
    if (r.found && (!best.found || (alone ? r.removed > best.removed : r.gain > best.gain))) best = std::move(r);
  };
  if (tone != MarkTone::Black) consider(TryTone(shape, allowed, true, &white, costs, kernelPx, alone));
  if (tone != MarkTone::White) consider(TryTone(shape, allowed, false, &black, costs, kernelPx, alone));
  return best;
}

}  // namespace

bool EstimateOneColourMark(const cv::Mat& photo, const MarkRegion& region, MarkEstimate* out, QString* why,
                           MarkTone tone, OneColourFit* fit) {
  *out = MarkEstimate();
  if (photo.type() != CV_8UC3) {
    if (why) *why = QStringLiteral("photo is not 8-bit colour");
    return false;
  }
  const cv::Rect bounds(0, 0, photo.cols, photo.rows);
  const cv::Rect area = region.areaPx & bounds;
  if (area.width < 3 || area.height < 3) {
    if (why) *why = QCoreApplication::translate("Kelvora", "区域太小");
    return false;
  }
  const cv::Rect work =
      cv::Rect(area.x - kMarginPx, area.y - kMarginPx, area.width + 2 * kMarginPx, area.height + 2 * kMarginPx) & bounds;
  const cv::Mat crop = photo(work).clone();
  cv::Mat f;
  crop.convertTo(f, CV_32FC3);
  cv::Mat allowed = cv::Mat::zeros(work.size(), CV_8UC1);
  const cv::Rect inWork = area - work.tl();
  if (region.allowed.empty() || region.allowed.size() != region.areaPx.size())
    allowed(inWork).setTo(255);
  else
    cv::Mat(region.allowed(area - region.areaPx.tl()) != 0).copyTo(allowed(inWork));
  const ToneResult best = BestTone(crop, allowed, {f}, tone, true);
  if (!best.found) {
    if (why) *why = QCoreApplication::translate("Kelvora", "未找到单色半透明水印");
    return false;
  }
  if (fit) *fit = {best.gain, best.spread};
  out->areaPx = work;
  out->alpha = best.alpha;
  out->roughEdges = true;
  out->colour = cv::Mat(work.size(), CV_32FC3, cv::Scalar(best.colour[0], best.colour[1], best.colour[2]));
  return true;
}

}  // namespace watermark

namespace watermark {

bool EstimateMarkFromStack(const std::vector<cv::Mat>& crops, const cv::Mat& allowed, MarkEstimate* out) {
  *out = MarkEstimate();
  if (crops.empty() || allowed.type() != CV_8UC1) return false;
  for (const cv::Mat& c : crops)
    if (c.type() != CV_8UC3 || c.size() != allowed.size()) return false;
  const cv::Size size = allowed.size();
  // Each photo's own estimate; texture taken for strokes differs from photo to photo, the mark
  // does not, so the per-pixel median over the photos keeps the mark.
  // The tone most photos agree on decides; photos that saw the other one (bright or dark texture)
  // are left out of the median.
  // The crops are independent: estimated side by side on OpenCV's pool. The first few try both
  // tones; when they clearly agree on one, the others only look for that one (half the work).
  std::vector<ToneResult> each(crops.size());
  const auto estimate = [&](int from, int to, MarkTone tone) {
    cv::parallel_for_(cv::Range(from, to), [&](const cv::Range& range) {
      for (int k = range.start; k < range.end; ++k) {
        cv::Mat f;
        crops[k].convertTo(f, CV_32FC3);
        each[k] = BestTone(crops[k], allowed, {f}, tone, false);
      }
    });
  };
  const int count = static_cast<int>(crops.size());
  const int probes = std::min(count, kToneProbes);
  estimate(0, probes, MarkTone::Auto);
  int bright = 0, dark = 0;
  for (int k = 0; k < probes; ++k)
    if (each[k].found) ++(each[k].colour[0] > 127 ? bright : dark);
  MarkTone rest = MarkTone::Auto;
  if ((bright + dark) * 2 >= probes && std::min(bright, dark) * 4 <= bright + dark - 2)
    rest = bright > dark ? MarkTone::White : MarkTone::Black;
  estimate(probes, count, rest);
  std::vector<ToneResult> white, black;
  for (ToneResult& r : each)
    if (r.found) (r.colour[0] > 127 ? white : black).push_back(std::move(r));
  std::vector<ToneResult>& found = white.size() >= black.size() ? white : black;
  if (found.size() * 2 < crops.size() || found.empty()) return false;
  cv::Vec3f colour;
  for (int c = 0; c < 3; ++c) {
    std::vector<float> v;
    for (const ToneResult& r : found) v.push_back(r.colour[c]);
    colour[c] = MedianValue(v);
  }
  std::vector<cv::Mat> alphas;
  for (const ToneResult& r : found) alphas.push_back(r.alpha);
  const cv::Mat alpha = PerPixelMedian(alphas);
  // Tune the strength on the mark's edges over all photos.
  cv::Mat support = alpha > 0.01f, inner, around, core;
  const cv::Mat small = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::dilate(support, around, small);
  cv::erode(support, core, small);
  cv::erode(core, core, cv::Mat());
  around &= ~core;
  // One photo at a time in floating point: memory stays at the 8-bit crops.
  constexpr int kSteps = 20;
  std::vector<std::vector<double>> perCrop(crops.size(), std::vector<double>(2 * kSteps + 2, 0.0));
  cv::parallel_for_(cv::Range(0, static_cast<int>(crops.size())), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) {
      cv::Mat c;
      crops[k].convertTo(c, CV_32FC3);
      perCrop[k].back() = GradientCost(c, around);
      const TrialEdgeCost trial(c, alpha, around);
      for (int step = -kSteps; step <= kSteps; ++step) perCrop[k][step + kSteps] = trial(static_cast<float>(1 + step / 100.0), colour);
    }
  });
  double before = 0;
  std::vector<double> costs(2 * kSteps + 1, 0.0);
  for (const std::vector<double>& one : perCrop) {
    before += one.back();
    for (size_t i = 0; i < costs.size(); ++i) costs[i] += one[i];
  }
  double best = before, bestScale = 0;
  for (int step = -kSteps; step <= kSteps; ++step)
    if (costs[step + kSteps] < best) {
      best = costs[step + kSteps];
      bestScale = 1 + step / 100.0;
    }
  if (bestScale <= 0 || 1 - best / before < kMinGain) return false;
  out->areaPx = cv::Rect(0, 0, size.width, size.height);
  out->alpha = cv::min(alpha * bestScale, 0.99);
  out->colour = cv::Mat(size, CV_32FC3, cv::Scalar(colour[0], colour[1], colour[2]));
  return true;
}

}  // namespace watermark
