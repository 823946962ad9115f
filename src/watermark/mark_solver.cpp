/*
 * Measures how much edge is left in a picture once a mark of a given opacity and colour is taken
 * out; a lower sum means a smoother result. UnblendPixel does the arithmetic for the float paths.
 * UnblendedCost gives at scale 1 what GradientCost gives on UnblendedFloat's result, without
 * building that picture, and TrialEdgeCost gathers the pixels once so that many scales and colours
 * can be tried on them. StackEdgeCost adds up the cost over several crops.
 */
#include "watermark/mark_solver.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>


namespace watermark {

namespace {

// One pixel unblended at opacity a > 0 (above the opaque limit, divided as if at it).
cv::Vec3f UnblendPixel(const cv::Vec3f& v, float a, const cv::Vec3f& colour) {
  // Reverses v = (1 - a) * background + a * colour. With v = 150, a = 0.5 and colour 255 the
  // background is (150 - 127.5) / 0.5 = 45. Results outside 0..255 are clamped, since no
  // background could have them.
  const float keep = std::max(1 - a, 1 - kOpaqueAlpha);
  cv::Vec3f out;
  for (int c = 0; c < 3; ++c) out[c] = std::clamp((v[c] - a * colour[c]) / keep, 0.0f, 255.0f);
  return out;
}

}  // namespace

// Sums the absolute differences to the right and lower neighbour per channel: grey 10 beside grey
// 40 adds 90. Only the first pixel of a pair is tested against where, so the step out of its right
// or lower rim counts and the step into its left or upper rim does not. Unsupported input gives 0,
// the same as a flat picture.
double GradientCost(const cv::Mat& picture, const cv::Mat& where) {
  if (picture.empty() || (picture.type() != CV_8UC3 && picture.type() != CV_32FC3)) return 0;
  cv::Mat f = picture;
  if (picture.type() != CV_32FC3) picture.convertTo(f, CV_32FC3);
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
  // An even count takes the upper middle value: 1, 2, 3, 4 gives 3. nth_element reorders its
  // input, which is why values is passed by copy.
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

cv::Mat PerPixelMedian(const std::vector<cv::Mat>& pictures) {
  // Needs at least one picture, all float and of one size. Channels are treated as separate
  // values, so a result pixel may mix channels from different pictures.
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
      if (a[x] > 0) o[x] = UnblendPixel(o[x], a[x], colour);
    }
  }
  return out;
}

double UnblendedCost(const cv::Mat& picture, const cv::Mat& alpha, float scale, cv::Vec3f colour, const cv::Mat& where) {
  if (picture.empty() || picture.type() != CV_32FC3 || alpha.size() != picture.size()) return 0;
  const cv::Rect box = where.empty() ? cv::Rect(0, 0, picture.cols, picture.rows) : cv::boundingRect(where);
  if (box.empty()) return 0;
  // The box and the column and row after it: the neighbours its pixels are compared with.
  const int right = std::min(picture.cols, box.br().x + 1), bottom = std::min(picture.rows, box.br().y + 1);
  const int width = right - box.x;
  std::vector<cv::Vec3f> rows[2] = {std::vector<cv::Vec3f>(width), std::vector<cv::Vec3f>(width)};
  const auto unblend = [&](int y, std::vector<cv::Vec3f>& out) {
    const auto* p = picture.ptr<cv::Vec3f>(y) + box.x;
    const float* a = alpha.ptr<float>(y) + box.x;
    for (int i = 0; i < width; ++i) {
      const float ai = a[i] * scale;
      out[i] = ai > 0 ? UnblendPixel(p[i], ai, colour) : p[i];
    }
  };
  double sum = 0;
  unblend(box.y, rows[0]);
  for (int y = box.y; y < box.br().y; ++y) {
    // Two buffers take turns. With box.y = 10, row 10 sits in rows[0] and row 11 in rows[1]; row
    // 12 overwrites rows[0] once row 10 is done. Each row is thus unblended once.
    const std::vector<cv::Vec3f>& line = rows[(y - box.y) & 1];
    std::vector<cv::Vec3f>& below = rows[(y - box.y + 1) & 1];
    const bool haveBelow = y + 1 < bottom;
    if (haveBelow) unblend(y + 1, below);
    const uchar* m = where.empty() ? nullptr : where.ptr<uchar>(y);
    for (int x = box.x; x < box.br().x; ++x) {
      if (m && !m[x]) continue;
      const int i = x - box.x;
      for (int c = 0; c < 3; ++c) {
        // The extra column in width makes line[i + 1] exist even at the box's last column.
        if (x + 1 < picture.cols) sum += std::abs(line[i + 1][c] - line[i][c]);
        if (haveBelow) sum += std::abs(below[i][c] - line[i][c]);
      }
    }
  }
  return sum;
}

TrialEdgeCost::TrialEdgeCost(const cv::Mat& picture, const cv::Mat& alpha, const cv::Mat& where) {
  if (picture.empty() || picture.type() != CV_32FC3 || alpha.type() != CV_32FC1 || alpha.size() != picture.size()) return;
  const cv::Rect box = where.empty() ? cv::Rect(0, 0, picture.cols, picture.rows) : cv::boundingRect(where);
  std::vector<int> slot(static_cast<size_t>(picture.rows) * picture.cols, -1);
  const auto index = [&](int y, int x) {
    // Maps a pixel to its place in values_, -1 until first used. A pixel can be in up to four
    // pairs but is stored, and unblended per trial, only once.
    int& s = slot[static_cast<size_t>(y) * picture.cols + x];
    if (s < 0) {
      s = static_cast<int>(values_.size());
      values_.push_back(picture.at<cv::Vec3f>(y, x));
      alphas_.push_back(alpha.at<float>(y, x));
    }
    return s;
  };
  const auto pair = [&](int y, int x, int y2, int x2) {
    // A pair with no opacity on either side stays the same for any scale or colour, so its
    // difference goes into fixed_ once and trials skip it.
    if (alpha.at<float>(y, x) > 0 || alpha.at<float>(y2, x2) > 0) {
      pairs_.emplace_back(index(y, x), index(y2, x2));
      return;
    }
    const cv::Vec3f a = picture.at<cv::Vec3f>(y, x), b = picture.at<cv::Vec3f>(y2, x2);
    for (int c = 0; c < 3; ++c) fixed_ += std::abs(b[c] - a[c]);
  };
  for (int y = box.y; y < box.br().y; ++y) {
    const uchar* m = where.empty() ? nullptr : where.ptr<uchar>(y);
    for (int x = box.x; x < box.br().x; ++x) {
      if (m && !m[x]) continue;
      if (x + 1 < picture.cols) pair(y, x, y, x + 1);
      if (y + 1 < picture.rows) pair(y, x, y + 1, x);
    }
  }
  unblended_.resize(values_.size());
}

// Writes to the shared buffer unblended_ despite being const, so one object must not be called
// from two threads at once.
double TrialEdgeCost::operator()(float scale, cv::Vec3f colour) const {
  for (size_t i = 0; i < values_.size(); ++i) {
    const float a = alphas_[i] * scale;
    unblended_[i] = a > 0 ? UnblendPixel(values_[i], a, colour) : values_[i];
  }
  double sum = fixed_;
  for (const auto& [p, q] : pairs_)
    for (int c = 0; c < 3; ++c) sum += std::abs(unblended_[q][c] - unblended_[p][c]);
  return sum;
}

double StackEdgeCost(const std::vector<cv::Mat>& crops, const MarkEstimate& mark, const cv::Mat& where) {
  double sum = 0;
  for (const cv::Mat& crop : crops) {
    // UnblendExact changes its picture in place, and a plain cv::Mat copy would share the crop's
    // pixels. The same where is applied to each crop, so it has to match them all in size.
    cv::Mat unblended = crop.clone();
    UnblendExact(unblended, mark);
    sum += GradientCost(unblended, where);
  }
  return sum;
}

}  // namespace watermark
