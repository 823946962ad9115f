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
#include "video/moving_background.h"

namespace video {

namespace {

// Below this spread (8-bit levels) of the background over the frames, A and B cannot be told apart.
constexpr double kMinBackgroundSpreadLevels = 4.0;
// Opacity below this is estimation noise: the pixel is left as it is.
constexpr float kNoiseOpacity = 0.06f;
// From this opacity on a pixel's own colour estimate is trusted fully.
constexpr float kSureOpacity = 0.3f;
// Colours tried for a logo of one colour, evenly over the level range.
constexpr int kColourSteps = 64;
// A pixel whose background lies this close to the logo's colour says little about its opacity.
constexpr double kMinPullLevels = 20.0;
// Sampled values kept at the most (floats): a large rectangle gets fewer frames.
constexpr double kMaxSampleValues = 48e6;
// Bytes kept of the pictures around the rectangles for a moving camera, at the most, and the
// narrowest margin worth keeping.
constexpr double kMaxMotionBytes = 96e6;
constexpr int kMinMotionMarginPx = 24;
// Frames kept for it.
constexpr int kMotionFrames = 40;
// What H.264 or HEVC at a usual quality leaves of noise in a frame (8-bit levels, RMS).
constexpr double kCodecNoiseLevels = 4.0;
// Unblended frames may keep at most this share of the energy of the edges the frames share.
constexpr double kMaxResidualEnergy = 0.25;
// How far around the rectangle (plane pixels, at most) the background's statistics are taken.
constexpr int kRingPx = 4;
// Ring statistics are averaged this far along the rectangle's side.
constexpr int kAlongPx = 2;
// Refining the opacity from the gaps between the logo's strokes: a pixel belongs to the logo from
// this share of its typical opacity on; rounds of the refinement, sweeps of the membrane fill and
// its over-relaxation.
constexpr float kLogoShare = 0.3f;
// The logo's pixels grown by this much: its soft edges (and the codec's blur of them) are not
// background.
constexpr int kLogoGrowPx = 1;
constexpr int kFillRounds = 2;
constexpr int kFillSweeps = 300;
constexpr float kOverRelax = 1.8f;

// One rectangle in one plane with a ring around it, as sampled from every frame.
struct AreaSamples {
  MCUnblendArea area;
  int ring = 1;                           // ring width inside the plane
  int cropW = 0, cropH = 0;               // area plus ring
  std::vector<std::vector<float>> crops;  // per frame, cropW * cropH
  std::vector<double> mean;               // over the frames, cropW * cropH (MeanOverFrames)
  // The rectangle with a wide margin in each frame (luma only), where a moving camera shows the
  // background under the logo; empty when there is no room to keep it.
  cv::Rect motionCrop;
  std::vector<cv::Mat> motionFrames;
  std::vector<size_t> motionOf;  // the index in crops of each motion frame
  std::vector<cv::Rect> logos;  // every rectangle of the plane
  int maxValue = 255;
};

void MeanOverFrames(AreaSamples& s) {
  s.mean.assign(static_cast<size_t>(s.cropW) * s.cropH, 0.0);
  for (const auto& crop : s.crops)
    for (size_t p = 0; p < s.mean.size(); ++p) s.mean[p] += crop[p];
  for (double& v : s.mean) v /= static_cast<double>(std::max<size_t>(1, s.crops.size()));
}

// Robust location and spread of one pixel over the frames: the median, and half the distance
// between the 16th and 84th percentiles (the standard deviation of a normal spread), so frames
// that do not fit (a cut, a flash) weigh little.
struct Moments {
  float centre = 0, spread = 0;
};

Moments RobustMoments(std::vector<float>& v) {
  const size_t n = v.size();
  auto at = [&](size_t k) {
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
  };
  Moments m;
  m.centre = at(n / 2);
  m.spread = (at(std::min(n - 1, n * 84 / 100)) - at(n * 16 / 100)) / 2;
  return m;
}

// Per pixel of the crop: the moments over the frames.
std::vector<Moments> PixelMoments(const AreaSamples& s) {
  std::vector<Moments> out(static_cast<size_t>(s.cropW) * s.cropH);
  std::vector<float> values(s.crops.size());
  for (size_t p = 0; p < out.size(); ++p) {
    for (size_t k = 0; k < s.crops.size(); ++k) values[k] = s.crops[k][p];
    out[p] = RobustMoments(values);
  }
  return out;
}

// The background's moments under the rectangle: those of the ring (averaged across its width and a
// little along it) on the four sides, weighted by the inverse distance to each side.
std::vector<Moments> BackgroundMoments(const AreaSamples& s, const std::vector<Moments>& crop) {
  const MCUnblendArea& a = s.area;
  const int r = s.ring;
  auto side = [&](int i0, int i1, int j0, int j1) {
    Moments m;
    int n = 0;
    for (int j = std::max(0, j0); j <= std::min(s.cropH - 1, j1); ++j)
      for (int i = std::max(0, i0); i <= std::min(s.cropW - 1, i1); ++i) {
        const Moments& c = crop[static_cast<size_t>(j) * s.cropW + i];
        m.centre += c.centre;
        m.spread += c.spread;
        ++n;
      }
    if (n) {
      m.centre /= static_cast<float>(n);
      m.spread /= static_cast<float>(n);
    }
    return m;
  };
  std::vector<Moments> out(static_cast<size_t>(a.w) * a.h);
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) {
      const int ci = i + r, cj = j + r;
      const Moments sides[4] = {side(ci - kAlongPx, ci + kAlongPx, 0, r - 1),
                                side(ci - kAlongPx, ci + kAlongPx, r + a.h, r + a.h + r - 1),
                                side(0, r - 1, cj - kAlongPx, cj + kAlongPx),
                                side(r + a.w, r + a.w + r - 1, cj - kAlongPx, cj + kAlongPx)};
      const float w[4] = {1.0f / (j + 1), 1.0f / (a.h - j), 1.0f / (i + 1), 1.0f / (a.w - i)};
      Moments m;
      float total = 0;
      for (int k = 0; k < 4; ++k) {
        m.centre += w[k] * sides[k].centre;
        m.spread += w[k] * sides[k].spread;
        total += w[k];
      }
      m.centre /= total;
      m.spread /= total;
      out[static_cast<size_t>(j) * a.w + i] = m;
    }
  return out;
}

// The moments of the area's own pixels and of the background under them, row by row.
struct AreaStats {
  std::vector<Moments> inside, background;
  std::vector<Moments> crop;  // the ring's pixels too
};

AreaStats StatsOf(const AreaSamples& s) {
  AreaStats st;
  st.crop = PixelMoments(s);
  const std::vector<Moments>& crop = st.crop;
  st.background = BackgroundMoments(s, crop);
  const MCUnblendArea& a = s.area;
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) st.inside.push_back(crop[static_cast<size_t>(j + s.ring) * s.cropW + i + s.ring]);
  return st;
}

// Observed = A * background + B over the frames: the pixel's spread is A times the background's,
// its centre A times the background's plus B. The background's statistics come from around the
// rectangle: over a moving picture each place sees the same kind of picture pass.
struct AreaFit {
  std::vector<float> A, B;
  double backgroundSpread = 0;  // mean over the area
};

void FinishArea(MCUnblendArea& a, const std::vector<float>& A, const std::vector<float>& B);
double MeanGradientEnergy(const AreaSamples& s, const MCUnblendArea* unblend);
int FilledCount(const MCUnblendArea& a) { return static_cast<int>(std::count(a.fill.begin(), a.fill.end(), 1)); }

// A one-colour fit again, with the background's centre under the logo filled (a membrane) from
// the centres of the pixels around and between its strokes, where the frames show the background
// itself, rather than from the ring alone.
void RefineFromGaps(const AreaSamples& s, const AreaStats& st, float colour, double scale, AreaFit* fit) {
  const MCUnblendArea& a = s.area;
  const size_t n = fit->A.size();
  std::vector<float> sure;
  for (size_t p = 0; p < n; ++p)
    if (1 - fit->A[p] >= kSureOpacity) sure.push_back(1 - fit->A[p]);
  if (sure.empty()) return;
  std::nth_element(sure.begin(), sure.begin() + static_cast<std::ptrdiff_t>(sure.size() / 2), sure.end());
  const float logoLevel = std::max(2 * kNoiseOpacity, kLogoShare * sure[sure.size() / 2]);
  // The logo's pixels, grown.
  std::vector<uint8_t> logo(n, 0);
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) {
      bool near = false;
      for (int dj = -kLogoGrowPx; dj <= kLogoGrowPx && !near; ++dj)
        for (int di = -kLogoGrowPx; di <= kLogoGrowPx && !near; ++di) {
          const int x = i + di, y = j + dj;
          near = x >= 0 && y >= 0 && x < a.w && y < a.h && 1 - fit->A[static_cast<size_t>(y) * a.w + x] >= logoLevel;
        }
      logo[static_cast<size_t>(j) * a.w + i] = near;
    }
  // Over the crop: known where the frames show the background, solved under the logo.
  const int r = s.ring, cw = s.cropW, ch = s.cropH;
  std::vector<float> centre(static_cast<size_t>(cw) * ch);
  std::vector<uint8_t> unknown(centre.size(), 0);
  for (size_t q = 0; q < centre.size(); ++q) centre[q] = st.crop[q].centre;
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) {
      const size_t p = static_cast<size_t>(j) * a.w + i, q = static_cast<size_t>(j + r) * cw + i + r;
      if (!logo[p]) continue;
      unknown[q] = 1;
      centre[q] = st.background[p].centre;
    }
  for (int sweep = 0; sweep < kFillSweeps; ++sweep)
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const size_t q = static_cast<size_t>(y) * cw + x;
        if (!unknown[q]) continue;
        float sum = 0;
        int count = 0;
        if (x > 0) sum += centre[q - 1], ++count;
        if (x + 1 < cw) sum += centre[q + 1], ++count;
        if (y > 0) sum += centre[q - cw], ++count;
        if (y + 1 < ch) sum += centre[q + cw], ++count;
        centre[q] += kOverRelax * (sum / static_cast<float>(count) - centre[q]);
      }
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) {
      const size_t p = static_cast<size_t>(j) * a.w + i;
      if (!logo[p]) {
        fit->A[p] = 1.0f;
        fit->B[p] = 0.0f;
        continue;
      }
      const float background = centre[static_cast<size_t>(j + r) * cw + i + r];
      const float pull = colour - background;
      if (std::fabs(pull) < kMinPullLevels * scale) continue;
      fit->A[p] = 1 - std::clamp((st.inside[p].centre - background) / pull, 0.0f, 1.0f);
      fit->B[p] = (1 - fit->A[p]) * colour;
    }
}

// A one-colour fit from each frame's own background, where a moving camera shows it beside the
// logo in other frames: observed - background = opacity * (colour - background), frame by frame,
// which no longer leans on the ring's statistics. The colour is the one the frames fit best.
// Pixels whose background is not seen often enough, or varies too little, keep *fit's values.
bool FitFromMotion(const AreaSamples& s, double scale, AreaFit* fit, double* residualLevels) {
  if (s.motionFrames.size() < static_cast<size_t>(kMinEstimateFrames)) return false;
  const MCUnblendArea& a = s.area;
  MovingBackgroundInput in;
  in.area = cv::Rect(a.x, a.y, a.w, a.h);
  in.crop = s.motionCrop;
  in.logos = s.logos;
  in.frames = s.motionFrames;
  in.maxValue = s.maxValue;
  MovingBackground mb;
  if (!FindMovingBackground(in, &mb)) return false;
  const size_t n = static_cast<size_t>(a.w) * a.h;
  std::vector<double> N(n, 0), Sb(n, 0), So(n, 0), Sbb(n, 0), Sob(n, 0), Soo(n, 0);
  for (size_t k = 0; k < mb.background.size(); ++k)
    for (int j = 0; j < a.h; ++j) {
      const float* bg = mb.background[k].ptr<float>(j);
      const uint8_t* known = mb.known[k].ptr<uint8_t>(j);
      const float* obs = &s.crops[s.motionOf[k]][static_cast<size_t>(j + s.ring) * s.cropW + s.ring];
      for (int i = 0; i < a.w; ++i) {
        if (!known[i]) continue;
        const size_t p = static_cast<size_t>(j) * a.w + i;
        const double b = bg[i], o = obs[i];
        N[p] += 1, Sb[p] += b, So[p] += o, Sbb[p] += b * b, Sob[p] += o * b, Soo[p] += o * o;
      }
    }
  std::vector<uint8_t> usable(n, 0);
  const double minVariance = kMinBackgroundSpreadLevels * scale * kMinBackgroundSpreadLevels * scale;
  size_t counted = 0;
  for (size_t p = 0; p < n; ++p) {
    if (N[p] < kMinEstimateFrames) continue;
    const double mean = Sb[p] / N[p];
    usable[p] = Sbb[p] / N[p] - mean * mean >= minVariance;
    counted += usable[p];
  }
  if (counted == 0) return false;
  // Per pixel at colour c, with u = c - background and v = observed - background: the opacity is
  // Suv / Suu, and what it leaves unexplained Svv - 2 a Suv + a^2 Suu.
  const double minPull = kMinPullLevels * scale * kMinPullLevels * scale;
  auto opacityAt = [&](size_t p, double c, double* residual) {
    const double suu = N[p] * c * c - 2 * c * Sb[p] + Sbb[p];
    const double suv = c * (So[p] - Sb[p]) - Sob[p] + Sbb[p];
    const double svv = Soo[p] - 2 * Sob[p] + Sbb[p];
    if (suu < N[p] * minPull) {
      *residual = svv;
      return -1.0;
    }
    const double alpha = std::clamp(suv / suu, 0.0, 1.0);
    *residual = svv - 2 * alpha * suv + alpha * alpha * suu;
    return alpha;
  };
  const double maxValue = 255 * scale;
  double bestResidual = -1, colour = 0;
  for (int step = 0; step <= kColourSteps; ++step) {
    const double c = maxValue * step / kColourSteps;
    double total = 0, r = 0;
    for (size_t p = 0; p < n; ++p)
      if (usable[p]) {
        opacityAt(p, c, &r);
        total += r / N[p];
      }
    if (bestResidual < 0 || total < bestResidual) {
      bestResidual = total;
      colour = c;
    }
  }
  double r = 0;
  *residualLevels = std::sqrt(bestResidual / static_cast<double>(counted));
  for (size_t p = 0; p < n; ++p) {
    if (!usable[p]) continue;
    const double alpha = opacityAt(p, colour, &r);
    if (alpha < 0) continue;
    fit->A[p] = static_cast<float>(1 - alpha);
    fit->B[p] = static_cast<float>(alpha * colour);
  }
  return true;
}

AreaFit FitOpacity(const AreaSamples& s, double scale) {
  const AreaStats st = StatsOf(s);
  const size_t n = st.inside.size();
  AreaFit f;
  f.A.assign(n, 1.0f);
  f.B.assign(n, 0.0f);
  for (size_t p = 0; p < n; ++p) {
    const Moments &o = st.inside[p], &bg = st.background[p];
    f.backgroundSpread += bg.spread;
    if (bg.spread <= 0) continue;
    f.A[p] = std::clamp(o.spread / bg.spread, 0.0f, 1.0f);
    f.B[p] = o.centre - f.A[p] * bg.centre;
  }
  f.backgroundSpread /= std::max<size_t>(1, n);
  // A logo of one colour (most are): the spread ratio only finds where it is; its opacity then
  // follows from how far it pulls each pixel's centre towards that colour, which noise upsets far
  // less. The colour is the one whose unblended frames keep the least of the edges all frames
  // share (the spread ratio's own colours scatter too widely on a textured picture).
  auto withColour = [&](float colour, AreaFit* out) {
    *out = f;
    for (size_t p = 0; p < n; ++p) {
      const Moments &o = st.inside[p], &bg = st.background[p];
      const float pull = colour - bg.centre;
      if (std::fabs(pull) >= kMinPullLevels * scale) out->A[p] = 1 - std::clamp((o.centre - bg.centre) / pull, 0.0f, 1.0f);
      out->B[p] = (1 - out->A[p]) * colour;
    }
  };
  MCUnblendArea trial = s.area;
  FinishArea(trial, f.A, f.B);
  const int filledBefore = FilledCount(trial);
  double best = MeanGradientEnergy(s, &trial);
  AreaFit candidate, chosen = f;
  float chosenColour = -1;
  const float maxValue = static_cast<float>(255 * scale);
  for (int step = 0; step <= kColourSteps; ++step) {
    withColour(maxValue * step / kColourSteps, &candidate);
    FinishArea(trial, candidate.A, candidate.B);
    // Filled pixels are left out of the measure: a colour may not win by filling more of them.
    if (FilledCount(trial) > filledBefore + static_cast<int>(n) / 20) continue;
    const double energy = MeanGradientEnergy(s, &trial);
    if (energy < best) {
      best = energy;
      chosen = candidate;
      chosenColour = maxValue * step / kColourSteps;
    }
  }
  // The ring is tens of pixels from the middle of a large logo; the pixels between its strokes
  // show the background's centre much closer.
  if (chosenColour >= 0) {
    AreaFit refined = chosen;
    for (int round = 0; round < kFillRounds; ++round) RefineFromGaps(s, st, chosenColour, scale, &refined);
    FinishArea(trial, refined.A, refined.B);
    const double energy = MeanGradientEnergy(s, &trial);
    if (FilledCount(trial) <= filledBefore + static_cast<int>(n) / 20 && energy < best) {
      chosen = refined;
      best = energy;
    }
  }
  AreaFit moving = chosen;
  double residual = 0;
  if (FitFromMotion(s, scale, &moving, &residual)) {
    FinishArea(trial, moving.A, moving.B);
    const double energy = MeanGradientEnergy(s, &trial);
    // The frames' own backgrounds explain them to within the codec's noise: trusted over the
    // ring's statistics, which a slowly changing picture does not share with the logo's place.
    // Beyond twice that the motion found is not the background's (something passing over a fixed
    // scene).
    if (residual <= kCodecNoiseLevels * scale || (residual <= 2 * kCodecNoiseLevels * scale && energy < best))
      chosen = moving;
  }
  return chosen;
}

// With the opacity known (from another plane), the colour alone: centre = (1 - a) * background's
// centre + a * colour; the colour of the clearly opaque pixels together, as chroma varies too
// little over most clips for one pixel's own.
AreaFit FitColour(const AreaSamples& s, const std::vector<float>& alpha) {
  const AreaStats st = StatsOf(s);
  const size_t n = st.inside.size();
  AreaFit f;
  f.A.assign(n, 1.0f);
  f.B.assign(n, 0.0f);
  double sum = 0, weight = 0, faint = 0, faintWeight = 0;
  for (size_t p = 0; p < n; ++p) {
    if (alpha[p] < kNoiseOpacity) continue;
    const double colour = (st.inside[p].centre - (1 - alpha[p]) * st.background[p].centre) / alpha[p];
    (alpha[p] >= kSureOpacity ? sum : faint) += alpha[p] * colour;
    (alpha[p] >= kSureOpacity ? weight : faintWeight) += alpha[p];
  }
  if (weight <= 0) {
    sum = faint;
    weight = faintWeight;
  }
  if (weight <= 0) return f;
  const float c = static_cast<float>(sum / weight);
  for (size_t p = 0; p < n; ++p) {
    if (alpha[p] < kNoiseOpacity) continue;
    f.A[p] = 1 - alpha[p];
    f.B[p] = alpha[p] * c;
  }
  return f;
}

// The plan's gain and offset from A and B.
void FinishArea(MCUnblendArea& a, const std::vector<float>& A, const std::vector<float>& B) {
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
}

// The energy of the mean gradient (over the frames) of the area's pixels, as sampled or (with
// unblend) unblended by its gain and offset, its filled pixels left out. Gain and offset are the
// same in every frame, so that is the gradient of the unblended mean picture (s.mean).
double MeanGradientEnergy(const AreaSamples& s, const MCUnblendArea* unblend) {
  const MCUnblendArea& a = s.area;
  auto value = [&](int i, int j) {
    const double o = s.mean[static_cast<size_t>(j + s.ring) * s.cropW + i + s.ring];
    const size_t p = static_cast<size_t>(j) * a.w + i;
    return unblend ? o * unblend->gain[p] - unblend->offset[p] : o;
  };
  double energy = 0;
  for (int j = 0; j + 1 < a.h; ++j)
    for (int i = 0; i + 1 < a.w; ++i) {
      const size_t p = static_cast<size_t>(j) * a.w + i;
      if (unblend && (unblend->fill[p] || unblend->fill[p + 1] || unblend->fill[p + a.w])) continue;
      const double v = value(i, j);
      const double gx = value(i + 1, j) - v, gy = value(i, j + 1) - v;
      energy += gx * gx + gy * gy;
    }
  return energy;
}

// Unblending took the logo out when the edges that stay in every frame are mostly gone.
bool LogoGone(const AreaSamples& s) {
  const double before = MeanGradientEnergy(s, nullptr);
  return before <= 0 || MeanGradientEnergy(s, &s.area) <= kMaxResidualEnergy * before;
}

int Fail(MCErrorInfo* error, int code, const std::string& text) {
  if (error) {
    error->code = code;
    error->where = "EstimateLogo";
    error->text = text;
  }
  return code;
}

// Rectangles that overlap become their bounding box: a pixel must be unblended once.
std::vector<DelogoRect> MergeOverlapping(std::vector<DelogoRect> rects) {
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t a = 0; a < rects.size() && !merged; ++a)
      for (size_t b = a + 1; b < rects.size() && !merged; ++b) {
        DelogoRect &p = rects[a], &q = rects[b];
        if (p.x >= q.x + q.w || q.x >= p.x + p.w || p.y >= q.y + q.h || q.y >= p.y + p.h) continue;
        const int x0 = std::min(p.x, q.x), y0 = std::min(p.y, q.y);
        p = {x0, y0, std::max(p.x + p.w, q.x + q.w) - x0, std::max(p.y + p.h, q.y + q.h) - y0};
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
      }
  }
  return rects;
}

// The luma areas keep a margin of the picture around them for a moving camera's background, as
// wide as the memory allows for count frames.
void KeepRoomForMotion(std::vector<AreaSamples>& areas, int width, int height, int maxValue, int count) {
  std::vector<cv::Rect> logos;
  for (const AreaSamples& s : areas)
    if (s.area.plane == 0) logos.emplace_back(s.area.x, s.area.y, s.area.w, s.area.h);
  const cv::Rect frame(0, 0, width, height);
  const int bytes = maxValue > 255 ? 2 : 1;
  for (double shrink = 1.0;; shrink /= 2) {
    double total = 0;
    bool any = false;
    for (AreaSamples& s : areas) {
      if (s.area.plane != 0) continue;
      const int margin = static_cast<int>(MovingBackgroundMargin(s.area.w, s.area.h) * shrink);
      s.motionCrop = margin >= kMinMotionMarginPx
                         ? cv::Rect(s.area.x - margin, s.area.y - margin, s.area.w + 2 * margin, s.area.h + 2 * margin) & frame
                         : cv::Rect();
      s.logos = logos;
      s.maxValue = maxValue;
      total += static_cast<double>(s.motionCrop.area()) * bytes * count;
      any = any || !s.motionCrop.empty();
    }
    if (!any || total <= kMaxMotionBytes) return;
  }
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

int EstimateLogo(const std::string& path, const std::vector<DelogoRect>& given, int64_t startUs, int64_t endUs,
                 std::shared_ptr<MCUnblendPlan>* plan, MCErrorInfo* error, LogoEstimateReport* report,
                 const std::atomic<bool>* stop) {
  const std::vector<DelogoRect> rects = MergeOverlapping(given);
  // The samples are kept as floats: up to three full planes per rectangle, a ring included.
  double samplePixels = 0;
  for (const DelogoRect& r : rects) samplePixels += 3.0 * (r.w + 2 * kRingPx) * (r.h + 2 * kRingPx);
  const int count = static_cast<int>(std::min<double>(kEstimateSamples, kMaxSampleValues / std::max(1.0, samplePixels)));
  if (count < kMinEstimateFrames) return Fail(error, AVERROR(E2BIG), "去水印区域太大，无法还原水印下的画面；请缩小区域");
  // Registered frames beyond these add little but time.
  const int motionStride = std::max(1, count / kMotionFrames);
  auto result = std::make_shared<MCUnblendPlan>();
  std::vector<AreaSamples> areas;
  int planes = 0, planeW[4] = {0}, planeH[4] = {0};
  bool wide = false, rgb = false;
  std::string refusal;
  MCSampleRequest request;
  request.startUs = startUs;
  request.endUs = endUs <= 0 ? INT64_MAX : endUs;
  request.count = count;
  MCSampleInfo info;
  auto sink = [&](const AVFrame& f, int64_t) {
    if (stop && *stop) return false;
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
          const int sx = planeW[p] < f.width ? 1 << d->log2_chroma_w : 1;
          const int sy = planeH[p] < f.height ? 1 << d->log2_chroma_h : 1;
          // The area covers every plane pixel the rectangle touches, with a ring inside the plane.
          AreaSamples s;
          s.area.plane = p;
          s.area.x = std::max(1, r.x / sx);
          s.area.y = std::max(1, r.y / sy);
          s.area.w = std::min(planeW[p] - 1, (r.x + r.w + sx - 1) / sx) - s.area.x;
          s.area.h = std::min(planeH[p] - 1, (r.y + r.h + sy - 1) / sy) - s.area.y;
          if (s.area.w <= 0 || s.area.h <= 0) continue;
          s.ring = std::max(1, std::min({kRingPx, s.area.x, s.area.y, planeW[p] - s.area.x - s.area.w,
                                         planeH[p] - s.area.y - s.area.h}));
          s.cropW = s.area.w + 2 * s.ring;
          s.cropH = s.area.h + 2 * s.ring;
          areas.push_back(std::move(s));
        }
      if (!rgb) KeepRoomForMotion(areas, f.width, f.height, (1 << d->comp[0].depth) - 1, count / motionStride);
    }
    if (f.width != result->width || f.height != result->height || f.format != result->pixFmt) return true;
    for (AreaSamples& s : areas) {
      std::vector<float> crop(static_cast<size_t>(s.cropW) * s.cropH);
      const uint8_t* base = f.data[s.area.plane];
      const int ls = f.linesize[s.area.plane];
      for (int j = 0; j < s.cropH; ++j) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(s.area.y - s.ring + j) * ls;
        for (int i = 0; i < s.cropW; ++i) {
          const int x = s.area.x - s.ring + i;
          crop[j * s.cropW + i] = wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        }
      }
      s.crops.push_back(std::move(crop));
      if (!s.motionCrop.empty() && (s.crops.size() - 1) % motionStride == 0) {
        s.motionOf.push_back(s.crops.size() - 1);
        const cv::Mat plane(f.height, f.width, wide ? CV_16U : CV_8U, f.data[0], static_cast<size_t>(f.linesize[0]));
        s.motionFrames.push_back(plane(s.motionCrop).clone());
      }
    }
    return true;
  };
  int rc = MCSampleFrames(path, request, sink, &info, error);
  if (stop && *stop) return Fail(error, AVERROR_EXIT, "已停止");
  if (!refusal.empty()) return Fail(error, AVERROR_PATCHWELCOME, refusal);
  if (rc < 0) return rc;
  if (areas.empty()) return Fail(error, AVERROR(EINVAL), "去水印区域不在视频画面内");
  for (AreaSamples& s : areas) MeanOverFrames(s);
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
  bool fillRect = false;  // the current rectangle's estimate failed its check
  for (AreaSamples& s : areas) {
    AreaFit fit;
    if (rgb || s.area.plane == 0) {
      fit = FitOpacity(s, scale);
      if (fit.backgroundSpread < kMinBackgroundSpreadLevels * scale)
        return Fail(error, AVERROR(EINVAL),
                    "水印下的画面几乎不变，无法把水印和背景分开；请改用普通去水印（不加 --deblend）");
      if (!rgb) {
        lumaRect = {s.area.x, s.area.y, s.area.w, s.area.h};
        lumaAlpha.resize(fit.A.size());
        for (size_t p = 0; p < fit.A.size(); ++p) lumaAlpha[p] = 1.0f - fit.A[p];
      }
    } else {
      // The luma opacity averaged over the luma pixels this plane's pixel covers.
      // Subsampled planes are rounded up: an odd-sized picture's last chroma pixel covers one luma column.
      const int sx = planeW[s.area.plane] < result->width ? 1 << d->log2_chroma_w : 1;
      const int sy = planeH[s.area.plane] < result->height ? 1 << d->log2_chroma_h : 1;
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
      fit = FitColour(s, alpha);
    }
    const std::vector<float>& A = fit.A;
    const std::vector<float>& B = fit.B;
    if (report) {
      report->framesUsed.push_back(frames);
      std::vector<float> alpha(A.size());
      for (size_t p = 0; p < A.size(); ++p) alpha[p] = 1.0f - A[p];
      report->opacity.push_back(std::move(alpha));
    }
    FinishArea(s.area, A, B);
    if (rgb || s.area.plane == 0) fillRect = !LogoGone(s);
    if (fillRect) {
      // The estimate leaves the logo's edges in the picture: its pixels are interpolated instead.
      for (size_t p = 0; p < A.size(); ++p)
        if (1 - A[p] >= kNoiseOpacity) s.area.fill[p] = 1;
      if (report && (rgb || s.area.plane == 0)) ++report->filledRects;
    }
    MCPrepareFill(s.area, planeW[s.area.plane], planeH[s.area.plane]);
    result->areas.push_back(std::move(s.area));
  }
  result->startUs = startUs > 0 ? startUs : INT64_MIN;
  result->endUs = endUs > 0 ? endUs : INT64_MAX;
  *plan = std::move(result);
  return 0;
}

int EstimateLogos(const std::string& path, const std::vector<DelogoRect>& rects, int64_t startUs, int64_t endUs,
                  std::shared_ptr<MCUnblendPlan>* plan, int* filledRects, MCErrorInfo* error,
                  const std::atomic<bool>* stop) {
  const int64_t rangeEnd = endUs <= 0 || endUs == INT64_MAX ? INT64_MAX : endUs;
  struct Part {
    std::vector<DelogoRect> rects;
    int64_t fromUs, toUs;
  };
  std::vector<Part> parts;
  for (const DelogoRect& r : rects) {
    const bool always = r.fromUs == INT64_MIN && r.toUs == INT64_MAX;
    const int64_t from = std::max(startUs, r.fromUs), to = std::min(rangeEnd, r.toUs);
    if (to <= from) continue;
    if (always && !parts.empty() && parts[0].fromUs == startUs && parts[0].toUs == rangeEnd)
      parts[0].rects.push_back(r);
    else if (always)
      parts.insert(parts.begin(), {{r}, from, to});
    else
      parts.push_back({{r}, from, to});
  }
  if (parts.empty()) return Fail(error, AVERROR(EINVAL), "去水印区域在所选时间段内都不显示水印");
  *filledRects = 0;
  std::shared_ptr<MCUnblendPlan> whole;
  for (const Part& part : parts) {
    std::shared_ptr<MCUnblendPlan> one;
    LogoEstimateReport report;
    const int rc = EstimateLogo(path, part.rects, part.fromUs, part.toUs == INT64_MAX ? 0 : part.toUs, &one, error,
                                &report, stop);
    if (rc < 0) return rc;
    *filledRects += report.filledRects;
    for (MCUnblendArea& a : one->areas) {
      a.startUs = one->startUs;
      a.endUs = one->endUs;
    }
    if (!whole) {
      whole = std::move(one);
      whole->startUs = INT64_MIN;
      whole->endUs = INT64_MAX;
    } else {
      for (MCUnblendArea& a : one->areas) whole->areas.push_back(std::move(a));
    }
  }
  *plan = std::move(whole);
  return 0;
}

}  // namespace video
