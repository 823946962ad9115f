#include "video/video_mark_detector.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "engine/frame_sampler.h"
#include "video/logo_estimator.h"

namespace video {

namespace {

// A logo edge: the mean gradient vector over the frames (3 x 3 Sobel / 8, about half the step in
// levels) at least this long.
constexpr float kEdgeLevel = 6.0f;
// The picture under a logo changes: the temporal spread of the levels (standard deviation) ...
constexpr float kChangeLevel = 3.0f;
// ... over at least this share of the box's pixels.
constexpr double kMinChangingShare = 0.5;
// Edges closer than this (working pixels) belong to one mark.
constexpr int kJoinPx = 9;
constexpr int kMinEdgePixels = 20;
// A box too large is split again at this many times the level, up to the last level.
constexpr float kSplitStep = 1.5f;
constexpr float kMaxSplitLevel = 40.0f;
constexpr int kMaxSplitPieces = 3;
// At a piece's edges the temporal spread's gradient is at least this many times its mean elsewhere.
constexpr double kSpreadStep = 2.5;
constexpr int kMinSidePx = 6;
// A box wider or taller than this share of the frame is not a logo.
constexpr double kMaxSideShare = 0.6;
// A frame shows the mark when its gradients carry this share of the mark's mean gradients.
constexpr double kPresent = 0.5;
// Shown in at least this share of the frames: the whole time.
constexpr double kAlwaysShare = 0.95;
// The gradients already reach a pixel past the mark's edges: no more margin is needed.
constexpr int kBoxMarginPx = 0;
// A mark shown part of the time: the frames showing it carry most of it, the others hardly any.
constexpr double kClearlyShown = 0.75;
constexpr double kClearlyNot = 0.25;
// The mean gradients of the two halves of the frames showing a mark correlate at least this much.
constexpr double kHalvesAgree = 0.8;
// Frames sampled per round when a span's ends are looked for more closely.
constexpr int kRefineSamples = 24;

// A fixed camera: a pixel counts as passed over in a frame whose level (averaged over 5 x 5) is
// this far from its median over the frames ...
constexpr float kPassedLevel = 12.0f;
// ... and its gradients are judged over those frames when there are at least this many.
constexpr int kMinPassedFrames = 8;
// A passed-over pixel's mean gradient is an edge only when it stands this many standard errors
// above the frames' spread: a few frames of a passing picture do not average to nothing.
constexpr float kPassedEdgeSignificance = 4.0f;
// A logo over a fixed scene is in the scene's median picture too, with edges the same way round:
// the passed-over mean's projection on the median's gradient is at least this share of its length.
// The lasting edges of what passes (the top of a car driving by) are not.
constexpr float kMedianAgrees = 0.25f;

struct Sample {
  int64_t tUs;
  cv::Mat gx, gy;
  cv::Mat level;  // CV_8U
};

// How much of the template's gradient energy frame s carries inside box.
double Presence(const Sample& s, const cv::Mat& mx, const cv::Mat& my, const cv::Rect& box) {
  const double energy = mx(box).dot(mx(box)) + my(box).dot(my(box));
  if (energy <= 0) return 0;
  return (s.gx(box).dot(mx(box)) + s.gy(box).dot(my(box))) / energy;
}

// The first time in (fromUs, toUs] at which the mark's showing becomes `showing`: the frames between
// two samples that disagree are sampled again, closer each round, until none is left between.
int64_t Boundary(const std::string& path, const cv::Mat& mx, const cv::Mat& my, const cv::Rect& box, bool showing,
                 int64_t fromUs, int64_t toUs) {
  for (int round = 0; round < 4; ++round) {
    MCSampleRequest request;
    request.startUs = fromUs;
    request.endUs = toUs + 1;
    request.count = kRefineSamples;
    request.everyFrame = true;
    request.grayMaxSide = kDetectSidePx;
    std::vector<std::pair<int64_t, bool>> seen;
    MCErrorInfo ignored;
    MCSampleFrames(path, request,
                   [&](const AVFrame& f, int64_t tUs) {
                     const cv::Mat gray(f.height, f.width, CV_8UC1, f.data[0], static_cast<size_t>(f.linesize[0]));
                     if (gray.size() != mx.size()) return true;
                     Sample s{tUs, {}, {}, {}};
                     cv::Sobel(gray, s.gx, CV_32F, 1, 0, 3, 1.0 / 8);
                     cv::Sobel(gray, s.gy, CV_32F, 0, 1, 3, 1.0 / 8);
                     seen.push_back({tUs, (Presence(s, mx, my, box) >= kPresent) == showing});
                     return true;
                   },
                   nullptr, &ignored);
    int64_t before = fromUs, after = toUs;
    for (const auto& [t, changed] : seen) {
      if (t <= fromUs) continue;
      if (changed) {
        after = std::min(after, t);
        break;
      }
      before = std::max(before, t);
    }
    // Every frame in between was looked at: the change is at `after`.
    if (static_cast<int>(seen.size()) < kRefineSamples || (before == fromUs && after == toUs)) return after;
    fromUs = before;
    toUs = after;
  }
  return toUs;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

bool HalvesAgree(const std::vector<Sample>& samples, const std::vector<bool>& shown, const cv::Rect& box) {
  std::vector<size_t> used;
  for (size_t k = 0; k < samples.size(); ++k)
    if (shown[k]) used.push_back(k);
  if (used.size() < 4) return true;
  cv::Mat half[2][2];
  for (int h = 0; h < 2; ++h) {
    half[h][0] = cv::Mat::zeros(box.size(), CV_32F);
    half[h][1] = cv::Mat::zeros(box.size(), CV_32F);
  }
  for (size_t u = 0; u < used.size(); ++u) {
    const int h = u < used.size() / 2 ? 0 : 1;
    half[h][0] += samples[used[u]].gx(box);
    half[h][1] += samples[used[u]].gy(box);
  }
  const double dot = half[0][0].dot(half[1][0]) + half[0][1].dot(half[1][1]);
  const double e0 = half[0][0].dot(half[0][0]) + half[0][1].dot(half[0][1]);
  const double e1 = half[1][0].dot(half[1][0]) + half[1][1].dot(half[1][1]);
  return e0 > 0 && e1 > 0 && dot / std::sqrt(e0 * e1) >= kHalvesAgree;
}

// The mean gradient vectors of a fixed camera's frames, each pixel's taken over only the frames in
// which something passed over it: the scene's own edges stay wherever nothing covers them, a
// logo's stay while the picture under it changes. Pixels passed over too rarely get none.
void PassedOverMean(const std::vector<Sample>& samples, cv::Mat* mx, cv::Mat* my) {
  const cv::Size size = samples[0].level.size();
  const size_t n = samples.size();
  cv::Mat median(size, CV_8U);
  std::vector<uint8_t> values(n);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      for (size_t k = 0; k < n; ++k) values[k] = samples[k].level.at<uint8_t>(y, x);
      std::nth_element(values.begin(), values.begin() + n / 2, values.end());
      median.at<uint8_t>(y, x) = values[n / 2];
    }
  cv::Mat count = cv::Mat::zeros(size, CV_32F), energy = cv::Mat::zeros(size, CV_32F);
  *mx = cv::Mat::zeros(size, CV_32F);
  *my = cv::Mat::zeros(size, CV_32F);
  cv::Mat away, passed;
  for (const Sample& s : samples) {
    cv::absdiff(s.level, median, away);
    cv::blur(away, away, cv::Size(5, 5));
    passed = away > kPassedLevel;
    // Pixels at the border of what passes still show the scene beside it.
    cv::erode(passed, passed, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::add(count, 1.0, count, passed);
    cv::add(*mx, s.gx, *mx, passed);
    cv::add(*my, s.gy, *my, passed);
    cv::add(energy, s.gx.mul(s.gx) + s.gy.mul(s.gy), energy, passed);
  }
  const cv::Mat frames = cv::max(count, 1.0);
  cv::divide(*mx, frames, *mx);
  cv::divide(*my, frames, *my);
  // Spread of the gradient vectors about their mean, per frame, and the mean's standard error.
  const cv::Mat meanSq = mx->mul(*mx) + my->mul(*my);
  cv::Mat variance;
  cv::divide(energy, frames, variance);
  variance = cv::max(variance - meanSq, 0.0);
  cv::Mat standardErrorSq;
  cv::divide(variance, frames, standardErrorSq);
  const cv::Mat doubtful = meanSq < standardErrorSq * (kPassedEdgeSignificance * kPassedEdgeSignificance);
  cv::Mat gx, gy;
  cv::Sobel(median, gx, CV_32F, 1, 0, 3, 1.0 / 8);
  cv::Sobel(median, gy, CV_32F, 0, 1, 3, 1.0 / 8);
  const cv::Mat notInMedian = mx->mul(gx) + my->mul(gy) < meanSq * kMedianAgrees;
  const cv::Mat rare = count < kMinPassedFrames;
  mx->setTo(0, rare | doubtful | notInMedian);
  my->setTo(0, rare | doubtful | notInMedian);
}

DelogoRect StoredToUpright(const DelogoRect& s, int rotationDeg, int storedW, int storedH) {
  switch (((rotationDeg % 360) + 360) % 360) {
    case 90: return {storedH - s.y - s.h, s.x, s.h, s.w};
    case 180: return {storedW - (s.x + s.w), storedH - (s.y + s.h), s.w, s.h};
    case 270: return {s.y, storedW - s.x - s.w, s.h, s.w};
    default: return s;
  }
}

// The boxes of the lasting edges (mean gradient magnitude above level) over a changing picture,
// edges close together joined. A box too large for a logo is the logo joined to the scene's own
// lasting edges (the lines along a zoom), or those alone: if the picture there changes, its edges
// are split again at a higher level, as a logo's stand out more than most. A piece of such a split
// must show the blend: a semi-transparent logo scales the changes under it, so the temporal spread
// of the levels (spreadEdges: its gradient magnitude) steps at the logo's edges and not at the
// scene's.
void EdgeBoxes(const cv::Mat& magnitude, const cv::Mat& changing, const cv::Mat& spreadEdges, float level,
               std::vector<cv::Rect>* boxes, bool split = false) {
  const cv::Mat edges = magnitude > level;
  cv::Mat joined, labels, stats, centroids;
  cv::morphologyEx(edges, joined, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kJoinPx, kJoinPx)));
  const int count = cv::connectedComponentsWithStats(joined, labels, stats, centroids, 8);
  const cv::Size size = magnitude.size();
  for (int c = 1; c < count; ++c) {
    const cv::Rect box(stats.at<int>(c, cv::CC_STAT_LEFT), stats.at<int>(c, cv::CC_STAT_TOP),
                       stats.at<int>(c, cv::CC_STAT_WIDTH), stats.at<int>(c, cv::CC_STAT_HEIGHT));
    if (box.width < kMinSidePx || box.height < kMinSidePx) continue;
    if (cv::countNonZero(edges(box)) < kMinEdgePixels) continue;
    if (box.width <= kMaxSideShare * size.width && box.height <= kMaxSideShare * size.height) {
      const cv::Mat on = edges(box);
      if (!split || cv::mean(spreadEdges(box), on)[0] >= kSpreadStep * cv::mean(spreadEdges(box), ~on)[0])
        boxes->push_back(box);
      continue;
    }
    if (level * kSplitStep > kMaxSplitLevel || cv::countNonZero(changing(box)) < kMinChangingShare * box.area())
      continue;
    cv::Mat inside = cv::Mat::zeros(size, CV_32F);
    magnitude.copyTo(inside, labels == c);
    std::vector<cv::Rect> pieces;
    EdgeBoxes(inside, changing, spreadEdges, level * kSplitStep, &pieces, true);
    // Many pieces standing out alike are the scene's texture (the cells of an animation).
    if (static_cast<int>(pieces.size()) <= kMaxSplitPieces) boxes->insert(boxes->end(), pieces.begin(), pieces.end());
  }
}

// The marks whose edges the template (mean gradient vectors mx, my) holds, checked against every
// sampled frame.
void FindMarks(const std::string& path, const std::vector<Sample>& samples, const MCSampleInfo& info,
               const cv::Mat& mx, const cv::Mat& my, const cv::Mat& changing, const cv::Mat& spread,
               std::vector<VideoMark>* marks) {
  const double n = static_cast<double>(samples.size());
  cv::Mat sgx, sgy, spreadEdges;
  cv::Sobel(spread, sgx, CV_32F, 1, 0, 3, 1.0 / 8);
  cv::Sobel(spread, sgy, CV_32F, 0, 1, 3, 1.0 / 8);
  cv::magnitude(sgx, sgy, spreadEdges);
  cv::Mat magnitude;
  cv::magnitude(mx, my, magnitude);
  const cv::Size size = mx.size();
  const double sx = static_cast<double>(info.width) / size.width, sy = static_cast<double>(info.height) / size.height;
  std::vector<cv::Rect> boxes;
  EdgeBoxes(magnitude, changing, spreadEdges, kEdgeLevel, &boxes);
  for (cv::Rect box : boxes) {
    // Still picture around the edges: nothing tells a logo from the scene's own edges.
    if (cv::countNonZero(changing(box)) < kMinChangingShare * box.area()) continue;

    std::vector<bool> shown;
    std::vector<double> scoreShown, scoreNot;
    int shownCount = 0;
    for (const Sample& s : samples) {
      const double score = Presence(s, mx, my, box);
      shown.push_back(score >= kPresent);
      (shown.back() ? scoreShown : scoreNot).push_back(score);
      shownCount += shown.back();
    }
    if (shownCount == 0) continue;
    // A logo is there or not; the picture's own slowly changing edges (the centre of a zoom) fade.
    if (shownCount < kAlwaysShare * n && (Median(scoreShown) < kClearlyShown || Median(scoreNot) > kClearlyNot))
      continue;
    // A logo's edges are the same in the first half of the frames showing it as in the second.
    if (!HalvesAgree(samples, shown, box)) continue;
    VideoMark m;
    if (shownCount < kAlwaysShare * n) {
      // The span from the first frame showing it to the last, up to the next frame sampled.
      size_t first = 0, last = samples.size() - 1;
      while (!shown[first]) ++first;
      while (!shown[last]) --last;
      m.partial = true;
      m.startUs = first == 0 ? 0 : Boundary(path, mx, my, box, true, samples[first - 1].tUs, samples[first].tUs);
      m.endUs = last + 1 < samples.size()
                    ? Boundary(path, mx, my, box, false, samples[last].tUs, samples[last + 1].tUs)
                    : (info.durationUs > 0 ? info.durationUs : samples[last].tUs + 1);
    }
    box = cv::Rect(box.x - kBoxMarginPx, box.y - kBoxMarginPx, box.width + 2 * kBoxMarginPx,
                   box.height + 2 * kBoxMarginPx);
    // In stored pixels, a pixel of ring kept inside the frame.
    const int left = std::max(1, static_cast<int>(std::floor(box.x * sx)));
    const int top = std::max(1, static_cast<int>(std::floor(box.y * sy)));
    const int right = std::min(info.width - 1, static_cast<int>(std::ceil(box.br().x * sx)));
    const int bottom = std::min(info.height - 1, static_cast<int>(std::ceil(box.br().y * sy)));
    if (right <= left || bottom <= top) continue;
    m.rect = StoredToUpright({left, top, right - left, bottom - top}, info.rotationDeg, info.width, info.height);
    marks->push_back(m);
  }
}


}  // namespace

int DetectVideoMarks(const std::string& path, std::vector<VideoMark>* marks, MCErrorInfo* error, int* width,
                     int* height, const std::atomic<bool>* stop) {
  marks->clear();
  std::vector<Sample> samples;
  cv::Mat sum, sumSq;
  MCSampleRequest request;
  request.count = kDetectSamples;
  request.grayMaxSide = kDetectSidePx;
  MCSampleInfo info;
  const int rc = MCSampleFrames(
      path, request,
      [&](const AVFrame& f, int64_t tUs) {
        if (stop && *stop) return false;
        const cv::Mat gray(f.height, f.width, CV_8UC1, f.data[0], static_cast<size_t>(f.linesize[0]));
        if (!samples.empty() && gray.size() != samples[0].gx.size()) return true;
        Sample s;
        s.tUs = tUs;
        cv::Sobel(gray, s.gx, CV_32F, 1, 0, 3, 1.0 / 8);
        cv::Sobel(gray, s.gy, CV_32F, 0, 1, 3, 1.0 / 8);
        s.level = gray.clone();
        cv::Mat level;
        gray.convertTo(level, CV_32F);
        if (sum.empty()) {
          sum = cv::Mat::zeros(gray.size(), CV_32F);
          sumSq = cv::Mat::zeros(gray.size(), CV_32F);
        }
        sum += level;
        sumSq += level.mul(level);
        samples.push_back(std::move(s));
        return true;
      },
      &info, error);
  if (stop && *stop) {
    *error = MCErrorInfo{AVERROR_EXIT, "DetectVideoMarks", "已停止", ""};
    return AVERROR_EXIT;
  }
  if (rc < 0) return rc;
  const bool turned = info.rotationDeg == 90 || info.rotationDeg == 270;
  if (width) *width = turned ? info.height : info.width;
  if (height) *height = turned ? info.width : info.height;
  // A handful of frames says nothing about what stays.
  if (samples.size() < 4) return 0;

  const double n = static_cast<double>(samples.size());
  cv::Mat mx = cv::Mat::zeros(sum.size(), CV_32F), my = cv::Mat::zeros(sum.size(), CV_32F);
  for (const Sample& s : samples) {
    mx += s.gx;
    my += s.gy;
  }
  mx /= n;
  my /= n;
  cv::Mat spread;
  cv::Mat mean = sum / n;
  cv::sqrt(cv::max(sumSq / n - mean.mul(mean), 0.0), spread);
  const cv::Mat changing = spread > kChangeLevel;
  FindMarks(path, samples, info, mx, my, changing, spread, marks);
  // A fixed camera keeps the scene's edges as well as the logo's: they are told apart where
  // something passes under the logo.
  if (marks->empty()) {
    PassedOverMean(samples, &mx, &my);
    FindMarks(path, samples, info, mx, my, changing, spread, marks);
  }
  std::sort(marks->begin(), marks->end(), [](const VideoMark& a, const VideoMark& b) {
    return a.rect.w * a.rect.h > b.rect.w * b.rect.h;
  });
  return 0;
}

}  // namespace video
