#include "video/logo_estimator.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "engine/frame_sampler.h"

namespace video {

namespace {

// Ring residual (8-bit levels) up to which the background around a rectangle counts as a plane.
constexpr double kRingFlatLevels = 3.0;
// Below this spread (8-bit levels) of the background over the frames, A and B cannot be told apart.
constexpr double kMinBackgroundSpreadLevels = 4.0;
// Opacity below this is estimation noise: the pixel is left as it is.
constexpr float kNoiseOpacity = 0.03f;
// From this opacity on a pixel's own colour estimate is trusted fully.
constexpr float kSureOpacity = 0.3f;

// One rectangle in one plane with its one-pixel ring, as sampled from every frame.
struct AreaSamples {
  MCUnblendArea area;
  int ringW = 0, ringH = 0;              // area plus ring
  std::vector<std::vector<float>> crops;  // per frame, ringW * ringH
};

struct PlaneFit {
  double a = 0, b = 0, c = 0;  // level = a + b * u + c * v, with u, v from the area's centre
  double rms = 0;              // of the ring around that plane
};

PlaneFit FitRing(const AreaSamples& s, const std::vector<float>& crop) {
  const double cu = (s.ringW - 1) / 2.0, cv = (s.ringH - 1) / 2.0;
  double m[3][3] = {{0}}, r[3] = {0};
  std::vector<std::array<double, 3>> ring;
  auto add = [&](int i, int j) {
    const double u = i - cu, v = j - cv, z = crop[j * s.ringW + i];
    const double x[3] = {1, u, v};
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) m[p][q] += x[p] * x[q];
      r[p] += x[p] * z;
    }
    ring.push_back({u, v, z});
  };
  for (int i = 0; i < s.ringW; ++i) {
    add(i, 0);
    add(i, s.ringH - 1);
  }
  for (int j = 1; j + 1 < s.ringH; ++j) {
    add(0, j);
    add(s.ringW - 1, j);
  }
  // Cramer's rule on the 3 x 3 normal equations.
  auto det3 = [](double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  PlaneFit f;
  if (std::fabs(d) < 1e-9) return f;
  double k[3];
  for (int col = 0; col < 3; ++col) {
    double t[3][3];
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) t[p][q] = q == col ? r[p] : m[p][q];
    k[col] = det3(t) / d;
  }
  f.a = k[0];
  f.b = k[1];
  f.c = k[2];
  double sq = 0;
  for (const auto& p : ring) {
    const double e = p[2] - (f.a + f.b * p[0] + f.c * p[1]);
    sq += e * e;
  }
  f.rms = std::sqrt(sq / static_cast<double>(ring.size()));
  return f;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Background (the ring's plane) and observed level of pixel (i, j) of the area in frame k.
struct Pixel {
  double g, o;
};

class AreaEstimator {
 public:
  AreaEstimator(const AreaSamples& s, double scale) : s(s), scale(scale) {
    for (const auto& crop : s.crops) fits.push_back(FitRing(s, crop));
  }

  Pixel At(int k, int i, int j) const {
    const double cu = (s.ringW - 1) / 2.0, cv = (s.ringH - 1) / 2.0;
    const PlaneFit& f = fits[k];
    return {f.a + f.b * (i + 1 - cu) + f.c * (j + 1 - cv), s.crops[k][(j + 1) * s.ringW + i + 1]};
  }

  // The frames whose ring is a plane; when too few are, the flattest.
  std::vector<int> FlatFrames() const {
    std::vector<int> order(fits.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return fits[a].rms < fits[b].rms; });
    size_t n = 0;
    while (n < order.size() && fits[order[n]].rms <= kRingFlatLevels * scale) ++n;
    if (n < static_cast<size_t>(kMinEstimateFrames))
      n = std::min(order.size(), std::max<size_t>(kMinEstimateFrames, order.size() / 4));
    order.resize(n);
    return order;
  }

  // Mean over the area of the background's variance over frames.
  double BackgroundSpread(const std::vector<int>& frames) const {
    const MCUnblendArea& a = s.area;
    double total = 0;
    for (int j = 0; j < a.h; ++j)
      for (int i = 0; i < a.w; ++i) {
        double sum = 0, sq = 0;
        for (int k : frames) {
          const double g = At(k, i, j).g;
          sum += g;
          sq += g * g;
        }
        const double n = static_cast<double>(frames.size());
        total += std::max(0.0, sq / n - (sum / n) * (sum / n));
      }
    return std::sqrt(total / std::max(1, a.w * a.h));
  }

  // Per pixel A and B over frames (least squares); then the frames that fit worst are dropped,
  // three passes.
  std::vector<int> FitAB(std::vector<int> frames, std::vector<float>* A, std::vector<float>* B) const {
    const std::vector<int> all = frames;
    for (int pass = 0; pass < 3; ++pass) {
      Solve(frames, A, B, nullptr);
      std::vector<double> error(all.size());
      for (size_t n = 0; n < all.size(); ++n) error[n] = FrameError(all[n], *A, *B, nullptr);
      std::vector<double> kept;
      for (size_t n = 0; n < all.size(); ++n)
        if (std::find(frames.begin(), frames.end(), all[n]) != frames.end()) kept.push_back(error[n]);
      const double limit = std::max(2.5 * Median(kept), 1.5 * scale);
      std::vector<int> next;
      for (size_t n = 0; n < all.size(); ++n)
        if (error[n] <= limit) next.push_back(all[n]);
      if (static_cast<int>(next.size()) < kMinEstimateFrames || next == frames) break;
      frames = std::move(next);
    }
    Solve(frames, A, B, nullptr);
    return frames;
  }

  // Per pixel colour with the opacity given (planes that follow another plane's opacity).
  // A faint pixel's own colour is mostly noise amplified by 1 / opacity: it leans on the colour of
  // the area's clearly opaque pixels instead.
  void FitColour(const std::vector<int>& frames, const std::vector<float>& alpha, std::vector<float>* A,
                 std::vector<float>* B) const {
    Solve(frames, A, B, &alpha);
    double sum = 0, weight = 0;
    for (size_t p = 0; p < alpha.size(); ++p)
      if (alpha[p] >= kSureOpacity) {
        sum += alpha[p] * (*B)[p];
        weight += alpha[p];
      }
    for (size_t p = 0; p < alpha.size(); ++p) {
      if (alpha[p] < kNoiseOpacity) continue;
      float colour = (*B)[p];
      if (weight > 0 && alpha[p] < kSureOpacity) {
        const float own = (alpha[p] - kNoiseOpacity) / (kSureOpacity - kNoiseOpacity);
        colour = own * colour + (1 - own) * static_cast<float>(sum / weight);
      }
      (*B)[p] = alpha[p] * colour;
    }
  }

  const AreaSamples& s;

 private:
  void Solve(const std::vector<int>& frames, std::vector<float>* A, std::vector<float>* B,
             const std::vector<float>* alpha) const {
    const MCUnblendArea& a = s.area;
    A->assign(static_cast<size_t>(a.w) * a.h, 1.0f);
    B->assign(static_cast<size_t>(a.w) * a.h, 0.0f);
    const double n = static_cast<double>(frames.size());
    for (int j = 0; j < a.h; ++j)
      for (int i = 0; i < a.w; ++i) {
        const size_t p = static_cast<size_t>(j) * a.w + i;
        if (alpha) {
          const double al = (*alpha)[p];
          if (al < kNoiseOpacity) continue;
          // The median over frames: this plane's ring need not be flat in the frames chosen.
          std::vector<double> c;
          for (int k : frames) {
            const Pixel x = At(k, i, j);
            c.push_back(x.g + (x.o - x.g) / al);
          }
          (*A)[p] = static_cast<float>(1 - al);
          (*B)[p] = static_cast<float>(Median(std::move(c)));  // the colour for now
          continue;
        }
        double sg = 0, so = 0, sgg = 0, sgo = 0;
        for (int k : frames) {
          const Pixel x = At(k, i, j);
          sg += x.g;
          so += x.o;
          sgg += x.g * x.g;
          sgo += x.g * x.o;
        }
        const double var = sgg / n - (sg / n) * (sg / n);
        if (var < 1e-6) continue;
        const double slope = std::clamp((sgo / n - (sg / n) * (so / n)) / var, 0.0, 1.0);
        (*A)[p] = static_cast<float>(slope);
        (*B)[p] = static_cast<float>(so / n - slope * sg / n);
      }
  }

  double FrameError(int k, const std::vector<float>& A, const std::vector<float>& B, void*) const {
    const MCUnblendArea& a = s.area;
    double sum = 0;
    for (int j = 0; j < a.h; ++j)
      for (int i = 0; i < a.w; ++i) {
        const size_t p = static_cast<size_t>(j) * a.w + i;
        const Pixel x = At(k, i, j);
        sum += std::fabs(x.o - (A[p] * x.g + B[p]));
      }
    return sum / std::max(1, a.w * a.h);
  }

  double scale;
  std::vector<PlaneFit> fits;
};

// The plan's gain and offset from A and B.
void FinishArea(MCUnblendArea& a, const std::vector<float>& A, const std::vector<float>& B, int planeW, int planeH) {
  const size_t n = static_cast<size_t>(a.w) * a.h;
  a.gain.assign(n, 1.0f);
  a.offset.assign(n, 0.0f);
  a.fill.assign(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const float alpha = 1.0f - A[p];
    if (alpha < kNoiseOpacity) continue;
    if (alpha > kFillOpacity) {
      a.fill[p] = 1;
      continue;
    }
    a.gain[p] = 1.0f / A[p];
    a.offset[p] = B[p] / A[p];
  }
  MCPrepareFill(a, planeW, planeH);
}

int Fail(MCErrorInfo* error, int code, const std::string& text) {
  if (error) {
    error->code = code;
    error->where = "EstimateLogo";
    error->text = text;
  }
  return code;
}

}  // namespace

DelogoRect UprightToStored(const DelogoRect& r, int rotationDeg, int storedW, int storedH) {
  switch (((rotationDeg % 360) + 360) % 360) {
    case 90: return {r.y, storedH - (r.x + r.w), r.h, r.w};
    case 180: return {storedW - (r.x + r.w), storedH - (r.y + r.h), r.w, r.h};
    case 270: return {storedW - (r.y + r.h), r.x, r.h, r.w};
    default: return r;
  }
}

int EstimateLogo(const std::string& path, const std::vector<DelogoRect>& rects, int64_t startUs, int64_t endUs,
                 std::shared_ptr<MCUnblendPlan>* plan, MCErrorInfo* error, LogoEstimateReport* report) {
  auto result = std::make_shared<MCUnblendPlan>();
  std::vector<AreaSamples> areas;
  int planes = 0, planeW[4] = {0}, planeH[4] = {0};
  bool wide = false, rgb = false;
  std::string refusal;
  MCSampleRequest request;
  request.startUs = startUs;
  request.endUs = endUs <= 0 ? INT64_MAX : endUs;
  request.count = kEstimateSamples;
  MCSampleInfo info;
  auto sink = [&](const AVFrame& f, int64_t) {
    if (areas.empty()) {
      if (!MCPlaneSizes(f.format, f.width, f.height, &planes, planeW, planeH)) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f.format));
        refusal = std::string("视频的像素格式 ") + (name ? name : "?") + " 不支持还原水印下的画面";
        return false;
      }
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
      wide = d->comp[0].depth > 8;
      rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
      result->width = f.width;
      result->height = f.height;
      result->pixFmt = f.format;
      const int colourPlanes = (d->flags & AV_PIX_FMT_FLAG_ALPHA) ? planes - 1 : planes;
      for (const DelogoRect& upright : rects)
        for (int p = 0; p < colourPlanes; ++p) {
          const DelogoRect r = UprightToStored(upright, info.rotationDeg, f.width, f.height);
          const int sx = f.width / planeW[p], sy = f.height / planeH[p];
          // The area covers every plane pixel the rectangle touches, with a ring inside the plane.
          AreaSamples s;
          s.area.plane = p;
          s.area.x = std::max(1, r.x / sx);
          s.area.y = std::max(1, r.y / sy);
          s.area.w = std::min(planeW[p] - 1, (r.x + r.w + sx - 1) / sx) - s.area.x;
          s.area.h = std::min(planeH[p] - 1, (r.y + r.h + sy - 1) / sy) - s.area.y;
          if (s.area.w <= 0 || s.area.h <= 0) continue;
          s.ringW = s.area.w + 2;
          s.ringH = s.area.h + 2;
          areas.push_back(std::move(s));
        }
    }
    if (f.width != result->width || f.height != result->height || f.format != result->pixFmt) return true;
    for (AreaSamples& s : areas) {
      std::vector<float> crop(static_cast<size_t>(s.ringW) * s.ringH);
      const uint8_t* base = f.data[s.area.plane];
      const int ls = f.linesize[s.area.plane];
      for (int j = 0; j < s.ringH; ++j) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(s.area.y - 1 + j) * ls;
        for (int i = 0; i < s.ringW; ++i) {
          const int x = s.area.x - 1 + i;
          crop[j * s.ringW + i] = wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        }
      }
      s.crops.push_back(std::move(crop));
    }
    return true;
  };
  int rc = MCSampleFrames(path, request, sink, &info, error);
  if (!refusal.empty()) return Fail(error, AVERROR_PATCHWELCOME, refusal);
  if (rc < 0) return rc;
  if (areas.empty()) return Fail(error, AVERROR(EINVAL), "去水印区域不在视频画面内");
  const int frames = static_cast<int>(areas[0].crops.size());
  if (report) report->framesSampled = frames;
  if (frames < kMinEstimateFrames)
    return Fail(error, AVERROR(EINVAL),
                "视频太短，只取到 " + std::to_string(frames) + " 帧画面，至少需要 " +
                    std::to_string(kMinEstimateFrames) + " 帧不同的画面才能还原水印下的画面");

  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(result->pixFmt));
  const double scale = ((1 << d->comp[0].depth) - 1) / 255.0;
  // Planes of YUV pictures share the luma plane's opacity: chroma varies too little over most
  // clips to tell opacity from colour by itself.
  std::vector<float> lumaAlpha;
  DelogoRect lumaRect;
  std::vector<int> lumaFrames;
  for (AreaSamples& s : areas) {
    AreaEstimator est(s, scale);
    std::vector<float> A, B;
    std::vector<int> used;
    if (rgb || s.area.plane == 0) {
      const std::vector<int> flat = est.FlatFrames();
      if (est.BackgroundSpread(flat) < kMinBackgroundSpreadLevels * scale)
        return Fail(error, AVERROR(EINVAL),
                    "水印下的画面几乎不变，无法把水印和背景分开；请改用普通去水印（不加 --deblend）");
      used = est.FitAB(flat, &A, &B);
      if (!rgb) {
        lumaRect = {s.area.x, s.area.y, s.area.w, s.area.h};
        lumaFrames = used;
        lumaAlpha.resize(A.size());
        for (size_t p = 0; p < A.size(); ++p) lumaAlpha[p] = 1.0f - A[p];
      }
    } else {
      // The luma opacity averaged over the luma pixels this plane's pixel covers.
      const int sx = result->width / planeW[s.area.plane], sy = result->height / planeH[s.area.plane];
      std::vector<float> alpha(static_cast<size_t>(s.area.w) * s.area.h, 0.0f);
      const DelogoRect& la = lumaRect;
      for (int j = 0; j < s.area.h; ++j)
        for (int i = 0; i < s.area.w; ++i) {
          double sum = 0;
          for (int v = 0; v < sy; ++v)
            for (int u = 0; u < sx; ++u) {
              const int lx = (s.area.x + i) * sx + u - la.x, ly = (s.area.y + j) * sy + v - la.y;
              if (lx >= 0 && ly >= 0 && lx < la.w && ly < la.h) sum += lumaAlpha[static_cast<size_t>(ly) * la.w + lx];
            }
          alpha[static_cast<size_t>(j) * s.area.w + i] = static_cast<float>(sum / (sx * sy));
        }
      used = lumaFrames;
      est.FitColour(used, alpha, &A, &B);
    }
    if (report) {
      report->framesUsed.push_back(static_cast<int>(used.size()));
      std::vector<float> alpha(A.size());
      for (size_t p = 0; p < A.size(); ++p) alpha[p] = 1.0f - A[p];
      report->opacity.push_back(std::move(alpha));
    }
    FinishArea(s.area, A, B, planeW[s.area.plane], planeH[s.area.plane]);
    result->areas.push_back(std::move(s.area));
  }
  result->startUs = startUs > 0 ? startUs : INT64_MIN;
  result->endUs = endUs > 0 ? endUs : INT64_MAX;
  *plan = std::move(result);
  return 0;
}

}  // namespace video
