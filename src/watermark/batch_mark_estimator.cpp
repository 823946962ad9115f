#include "watermark/batch_mark_estimator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "watermark/mark_solver.h"
#include "watermark/one_colour_estimator.h"
#include "watermark/photo_io.h"
#include "watermark/photo_region_reader.h"
#include "watermark/photo_task_base.h"
#include "watermark/stack_colour_estimator.h"

namespace watermark {

namespace {

// Unmarked pixels kept around each region: they anchor the solution.
constexpr int kRingPx = 3;
// A photo carries the mark when unblending it removes at least this share of the edges over the
// mark's footprint (a photo without it gets an inverted ghost: more edges, not fewer).
constexpr double kCarryGain = 0.1;
// Footprint: where the mark's opacity reaches this, grown by a pixel.
constexpr float kFootprintAlpha = 0.03f;
// The estimate works on at most this much marked area (frame pixels, grown by ring and search): a
// larger mark is estimated on the frame scaled down and its maps scaled up to each photo. Each
// photo's stroke search costs in proportion to the area, and at full size a 12-megapixel batch
// took minutes a photo.
constexpr double kMaxWorkAreaPx = 100'000;
// A mark estimated on the frame scaled down comes back with soft edges; whether making them steep
// again fits better is judged at full size on this many photos' regions.
constexpr int kSharpenProbes = 4;
// Edges made steeper by this times the scale: an edge spread over a pixel of the scaled-down frame
// spreads over more than the scale once scaled up (12-megapixel photos: 1.0 and 1.4 gave 38.0 and
// 38.3 dB over the mark, 2 lost the steep edges).
constexpr double kSteeperBy = 1.4;
// Two estimates whose colours lie this close (levels, per channel) see the same tone.
constexpr double kSameToneLevels = 12;

struct Crop {
  cv::Mat pixels;  // CV_8UC3, the region grown by ring + search, in frame pixels
  cv::Point shift;  // where the mark lies relative to the centre position
  cv::Mat full;     // a few photos only, when the frame is scaled down: the same region at full size...
  cv::Rect fullPx;  // ...and where it lies on the photo
};

cv::Rect Grow(const cv::Rect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

cv::Rect ScaleRect(const cv::Rect& r, double sx, double sy) {
  const int left = static_cast<int>(std::floor(r.x * sx)), top = static_cast<int>(std::floor(r.y * sy));
  const int right = static_cast<int>(std::ceil(r.br().x * sx)), bottom = static_cast<int>(std::ceil(r.br().y * sy));
  return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

cv::Mat EdgeMap(const cv::Mat& bgr) {
  cv::Mat luma, gx, gy, mag;
  cv::cvtColor(bgr, luma, cv::COLOR_BGR2GRAY);
  luma.convertTo(luma, CV_32F);
  cv::Sobel(luma, gx, CV_32F, 1, 0);
  cv::Sobel(luma, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, mag);
  return mag;
}

// The part of crop where the mark lies for this photo: the region grown by the ring, moved by shift.
cv::Mat Window(const Crop& crop, int searchPx, cv::Size windowSize) {
  return crop.pixels(cv::Rect(searchPx + crop.shift.x, searchPx + crop.shift.y, windowSize.width, windowSize.height));
}

// Lines the crops up on their shared edges: each crop's shift within +-searchPx.
void Align(std::vector<Crop*>& crops, int searchPx, cv::Size windowSize) {
  if (searchPx == 0 || crops.size() < 2) return;
  std::vector<cv::Mat> edges;
  for (Crop* c : crops) edges.push_back(EdgeMap(c->pixels));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<cv::Mat> windows;
    for (size_t k = 0; k < crops.size(); ++k)
      windows.push_back(edges[k](cv::Rect(searchPx + crops[k]->shift.x, searchPx + crops[k]->shift.y,
                                          windowSize.width, windowSize.height)));
    const cv::Mat templ = PerPixelMedian(windows);
    if (cv::countNonZero(templ > 1.0f) == 0) return;
    for (size_t k = 0; k < crops.size(); ++k) {
      cv::Mat score;
      cv::matchTemplate(edges[k], templ, score, cv::TM_CCORR_NORMED);
      cv::Point best;
      cv::minMaxLoc(score, nullptr, nullptr, nullptr, &best);
      crops[k]->shift = best - cv::Point(searchPx, searchPx);
    }
  }
}

// Where a mark's fit shows: its edges (inside, the photo's own texture rightly comes out stronger).
cv::Mat EdgesOf(const MarkEstimate& mark) {
  const cv::Mat support = mark.alpha > kFootprintAlpha;
  const cv::Mat ring = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::Mat around, core;
  cv::dilate(support, around, ring);
  cv::erode(support, core, ring);
  return around & ~core;
}

// The white-or-black estimate and the any-colour one; the one that leaves fewer edges around
// either's mark wins.
bool BestStackEstimate(const std::vector<cv::Mat>& stack, const cv::Mat& allowed, MarkEstimate* out) {
  MarkEstimate toned, coloured;
  const bool haveToned = EstimateMarkFromStack(stack, allowed, &toned);
  const bool haveColoured = EstimateColourMarkFromStack(stack, allowed, &coloured);
  if (!haveToned || !haveColoured) {
    *out = haveToned ? toned : coloured;
    return haveToned || haveColoured;
  }
  // Both see the same white or black: the estimate made for those tones fits its strokes closer.
  const cv::Vec3f tone = toned.colour.at<cv::Vec3f>(0, 0), seen = coloured.colour.at<cv::Vec3f>(0, 0);
  if (cv::norm(tone - seen, cv::NORM_INF) <= kSameToneLevels) {
    *out = toned;
    return true;
  }
  const cv::Mat where = EdgesOf(toned) | EdgesOf(coloured);
  *out = StackEdgeCost(stack, coloured, where) < StackEdgeCost(stack, toned, where) ? coloured : toned;
  return true;
}

// The frame's mark scaled to a photo of size (before the photo's own shift); its edges made steep
// again when sharpen.
MarkEstimate MarkOnPhoto(const MarkEstimate& frameMark, cv::Size frame, cv::Size size, bool sharpen) {
  MarkEstimate mark = ScaleEstimate(frameMark, frame, size);
  if (sharpen)
    mark = SharpenScaledEdges(mark, kSteeperBy * (static_cast<double>(size.width) / frame.width +
                                                  static_cast<double>(size.height) / frame.height) / 2);
  return mark;
}

// Whether steep edges fit the photos kept at full size better than the scaled-up soft ones: fewer
// edges left around the mark once it is unblended.
bool SharperFits(const MarkEstimate& frameMark, cv::Size frame, const std::vector<const Crop*>& probes,
                 const std::vector<cv::Size>& sizes) {
  double soft = 0, steep = 0;
  for (size_t i = 0; i < probes.size(); ++i) {
    const Crop& c = *probes[i];
    const double sx = static_cast<double>(sizes[i].width) / frame.width, sy = static_cast<double>(sizes[i].height) / frame.height;
    const cv::Point shift(static_cast<int>(std::lround(c.shift.x * sx)), static_cast<int>(std::lround(c.shift.y * sy)));
    MarkEstimate plain = MarkOnPhoto(frameMark, frame, sizes[i], false), sharp = MarkOnPhoto(frameMark, frame, sizes[i], true);
    plain.areaPx += shift - c.fullPx.tl();
    sharp.areaPx = plain.areaPx;
    const cv::Mat where = EdgesOf(plain) | EdgesOf(sharp);
    cv::Mat onPiece = cv::Mat::zeros(c.full.size(), CV_8UC1);
    const cv::Rect inPiece = plain.areaPx & cv::Rect(0, 0, c.full.cols, c.full.rows);
    if (inPiece.empty()) continue;
    where(inPiece - plain.areaPx.tl()).copyTo(onPiece(inPiece));
    cv::Mat a = c.full.clone(), b = c.full.clone();
    UnblendExact(a, plain);
    UnblendExact(b, sharp);
    soft += GradientCost(a, onPiece);
    steep += GradientCost(b, onPiece);
  }
  return steep < soft;
}

}  // namespace

BatchMarkEstimator::BatchMarkEstimator(std::vector<QString> photos, QSize framePx, std::vector<MarkRegion> regions)
    : photos_(std::move(photos)), frame_(framePx), regions_(std::move(regions)) {}

EstimateStatus BatchMarkEstimator::Run(const Progress& progress, const std::atomic<bool>* stop) {
  results_.assign(photos_.size(), BatchPhotoResult());
  frameMarks_.clear();
  for (size_t k = 0; k < photos_.size(); ++k) results_[k].path = photos_[k];
  auto report = [&](int percent) {
    if (progress) progress(std::clamp(percent, 0, 100));
  };
  auto stopped = [&] { return stop && stop->load(); };

  // Regions cut to the frame; a region's allowed map defaults to all of it.
  const cv::Rect frameRect(0, 0, frame_.width(), frame_.height());
  std::vector<MarkRegion> regions;
  for (const MarkRegion& r : regions_) {
    const cv::Rect cut = r.areaPx & frameRect;
    if (cut.width < 2 || cut.height < 2) continue;
    MarkRegion c{cut, {}};
    if (!r.allowed.empty() && r.allowed.size() == r.areaPx.size()) c.allowed = r.allowed(cut - r.areaPx.tl()).clone();
    regions.push_back(std::move(c));
  }
  if (regions.empty() || frame_.isEmpty()) return EstimateStatus::NoRegion;

  // The working frame: the frame itself, or scaled down for a large mark.
  QSize frame = frame_;
  bool scaledDown = false;
  int searchPx = searchPx_;
  {
    cv::Rect marked;
    for (const MarkRegion& r : regions) marked |= Grow(r.areaPx, kRingPx + searchPx_);
    const double work = std::sqrt(kMaxWorkAreaPx / std::max(1, marked.area()));
    if (work < 1) {
      frame = QSize(std::max(1, static_cast<int>(std::lround(frame_.width() * work))),
                    std::max(1, static_cast<int>(std::lround(frame_.height() * work))));
      const double sx = static_cast<double>(frame.width()) / frame_.width();
      const double sy = static_cast<double>(frame.height()) / frame_.height();
      const cv::Rect workRect(0, 0, frame.width(), frame.height());
      for (MarkRegion& r : regions) {
        const cv::Rect scaled = ScaleRect(r.areaPx, sx, sy) & workRect;
        if (!r.allowed.empty()) cv::resize(r.allowed, r.allowed, scaled.size(), 0, 0, cv::INTER_NEAREST);
        r.areaPx = scaled;
      }
      searchPx = std::max(2, static_cast<int>(std::lround(searchPx_ * work)));
      scaledDown = true;
    }
  }
  workFrame_ = frame;

  const int grow = kRingPx + searchPx;
  // crops[region][photo]
  std::vector<std::vector<Crop>> crops(regions.size(), std::vector<Crop>(photos_.size()));
  int probesKept = 0;
  cv::Rect unionFrame;
  for (const MarkRegion& r : regions) unionFrame |= Grow(r.areaPx, grow);
  std::vector<bool> lossy(photos_.size(), false);  // stored as JPEG
  for (size_t k = 0; k < photos_.size(); ++k) {
    if (stopped()) return EstimateStatus::Stopped;
    BatchPhotoResult& res = results_[k];
    PhotoHeader header;
    QString reason;
    if (!ReadPhotoHeader(photos_[k], &header, &reason) || !header.size.isValid()) {
      res.failure = reason.isEmpty() ? kReasonUnreadable : reason;
      continue;
    }
    lossy[k] = header.format == "jpeg";
    const double sx = static_cast<double>(header.size.width()) / frame.width();
    const double sy = static_cast<double>(header.size.height()) / frame.height();
    cv::Mat part;
    cv::Rect got;
    QSize size;
    if (!ReadPhotoRegion(photos_[k], ScaleRect(unionFrame, sx, sy), &part, &got, &size, &reason)) {
      res.failure = reason.isEmpty() ? kReasonUnreadable : reason;
      continue;
    }
    res.sizePx = size;
    for (size_t r = 0; r < regions.size(); ++r) {
      const cv::Rect wantedFrame = Grow(regions[r].areaPx, grow);
      const cv::Rect wanted = ScaleRect(wantedFrame, sx, sy);
      // Parts past the photo's edge are repeated from it.
      cv::Mat piece(wanted.size(), CV_8UC3, cv::Scalar(0, 0, 0));
      const cv::Rect have = wanted & got;
      if (have.empty()) continue;
      cv::Mat inner = part(have - got.tl());
      cv::copyMakeBorder(inner, piece, have.y - wanted.y, wanted.br().y - have.br().y, have.x - wanted.x,
                         wanted.br().x - have.br().x, cv::BORDER_REPLICATE);
      if (scaledDown && probesKept < kSharpenProbes) {
        crops[r][k].full = piece.clone();
        crops[r][k].fullPx = wanted;
      }
      if (piece.size() != wantedFrame.size()) {
        const bool shrinking = piece.cols > wantedFrame.width && piece.rows > wantedFrame.height;
        cv::resize(piece, piece, wantedFrame.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
      }
      crops[r][k].pixels = piece;
    }
    if (!crops.empty() && !crops[0][k].full.empty()) ++probesKept;
    report(static_cast<int>(50.0 * (k + 1) / photos_.size()));
  }

  std::vector<bool> carries(photos_.size(), false);
  std::vector<std::vector<bool>> carriesRegion(regions.size(), std::vector<bool>(photos_.size(), false));
  frameMarks_.assign(regions.size(), MarkEstimate());
  bool solved = false;
  for (size_t r = 0; r < regions.size(); ++r) {
    const cv::Size windowSize = Grow(regions[r].areaPx, kRingPx).size();
    std::vector<size_t> members;
    for (size_t k = 0; k < photos_.size(); ++k)
      if (!crops[r][k].pixels.empty()) members.push_back(k);
    cv::Mat allowed = cv::Mat::zeros(windowSize, CV_8UC1);
    const cv::Rect inner(kRingPx, kRingPx, regions[r].areaPx.width, regions[r].areaPx.height);
    if (regions[r].allowed.empty())
      allowed(inner).setTo(255);
    else
      cv::Mat(regions[r].allowed != 0).copyTo(allowed(inner));

    for (int attempt = 0; attempt < 2; ++attempt) {
      if (static_cast<int>(members.size()) < kMinBatchPhotos) break;
      std::vector<Crop*> lined;
      for (size_t k : members) lined.push_back(&crops[r][k]);
      Align(lined, searchPx, windowSize);
      std::vector<cv::Mat> stack;
      for (size_t k : members) stack.push_back(Window(crops[r][k], searchPx, windowSize));
      if (stopped()) return EstimateStatus::Stopped;
      MarkEstimate estimate;
      if (!BestStackEstimate(stack, allowed, &estimate)) break;
      estimate.areaPx = Grow(regions[r].areaPx, kRingPx);
      frameMarks_[r] = estimate;
      solved = true;
      // Which photos carry it: unblending must calm the mark's edges down (its inside carries the
      // photo's own texture, which unblending rightly makes stronger).
      cv::Mat footprint, inside;
      const cv::Mat marked = estimate.alpha > kFootprintAlpha;
      cv::dilate(marked, footprint, cv::Mat());
      cv::erode(marked, inside, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
      footprint &= ~inside;
      std::vector<size_t> carrying, doubtful;
      for (size_t k = 0; k < photos_.size(); ++k) {
        carriesRegion[r][k] = false;
        if (crops[r][k].pixels.empty()) continue;
        const cv::Mat window = Window(crops[r][k], searchPx, windowSize);
        cv::Mat unblended = window.clone();
        MarkEstimate local = estimate;
        local.areaPx = cv::Rect(0, 0, windowSize.width, windowSize.height);
        UnblendExact(unblended, local);
        const double before = GradientCost(window, footprint), after = GradientCost(unblended, footprint);
        if (before > 0 && after < (1 - kCarryGain) * before) {
          carriesRegion[r][k] = true;
          carrying.push_back(k);
        } else if (before > 0 && after <= before) {
          doubtful.push_back(k);
        }
      }
      // A mark over a background of nearly its own colour barely shows, and removing it changes
      // little; a photo without it would get a ghost, more edges. Where nearly all photos clearly
      // carry it, those that do not get worse carry it too.
      if (carrying.size() * 4 >= members.size() * 3)
        for (size_t k : doubtful) {
          carriesRegion[r][k] = true;
          carrying.push_back(k);
        }
      std::sort(carrying.begin(), carrying.end());
      report(50 + static_cast<int>(45.0 * (r + 1) / regions.size()));
      if (carrying.size() == members.size() || attempt == 1) break;
      members = carrying;  // solve again from the photos that carry it
    }
  }
  // A mark estimated on the frame scaled down: steep edges again where they fit the photos kept at
  // full size (text and shapes of one opacity) better.
  std::vector<bool> sharpen(regions.size(), false);
  const cv::Size frameSize(frame.width(), frame.height());
  for (size_t r = 0; r < regions.size() && scaledDown; ++r) {
    std::vector<const Crop*> probes;
    std::vector<cv::Size> sizes;
    for (size_t k = 0; k < photos_.size(); ++k)
      if (carriesRegion[r][k] && !crops[r][k].full.empty()) {
        probes.push_back(&crops[r][k]);
        sizes.emplace_back(results_[k].sizePx.width(), results_[k].sizePx.height());
      }
    sharpen[r] = !frameMarks_[r].Empty() && !probes.empty() && SharperFits(frameMarks_[r], frameSize, probes, sizes);
  }
  // Photos of one size share one scaled copy of each mark (read only from here on): a batch of
  // large photos would otherwise hold as many full-size maps as photos.
  std::vector<std::pair<cv::Size, std::vector<MarkEstimate>>> scaled;
  const auto scaledFor = [&](cv::Size size) -> const std::vector<MarkEstimate>& {
    for (const auto& s : scaled)
      if (s.first == size) return s.second;
    std::vector<MarkEstimate> marks;
    for (size_t r = 0; r < frameMarks_.size(); ++r) marks.push_back(MarkOnPhoto(frameMarks_[r], frameSize, size, sharpen[r]));
    scaled.emplace_back(size, std::move(marks));
    return scaled.back().second;
  };
  for (size_t k = 0; k < photos_.size(); ++k) {
    BatchPhotoResult& res = results_[k];
    if (!res.failure.isEmpty()) continue;
    const cv::Size size(res.sizePx.width(), res.sizePx.height());
    const double sx = static_cast<double>(size.width) / frame.width(), sy = static_cast<double>(size.height) / frame.height();
    for (size_t r = 0; r < regions.size(); ++r) {
      if (!carriesRegion[r][k] || frameMarks_[r].Empty()) continue;
      const cv::Point shift(static_cast<int>(std::lround(crops[r][k].shift.x * sx)),
                            static_cast<int>(std::lround(crops[r][k].shift.y * sy)));
      MarkEstimate mark = scaledFor(size)[r];
      mark.areaPx += shift;
      // JPEG's ringing along the strokes comes back amplified: their borders are evened out.
      mark.roughEdges = lossy[k];
      res.marks.push_back(std::move(mark));
      carries[k] = true;
    }
    res.carriesMark = carries[k];
  }
  report(100);
  return solved ? EstimateStatus::Ok : EstimateStatus::TooFewPhotos;
}

}  // namespace watermark
