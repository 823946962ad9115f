#pragma once
// Estimates a static semi-transparent logo inside given rectangles from a sample of the video's
// own frames, per pixel and plane in the video's stored pixel format: observed = A * background +
// B, so opacity = 1 - A and colour = B / (1 - A). The background under the logo is known only by
// its statistics: over a moving picture every place sees the same kind of picture pass, so the
// robust centre and spread of each pixel over the frames are A times those of the ring around the
// rectangle (plus B). That finds where the logo is; a logo of one colour then gets its opacity from
// how far it pulls each pixel's centre towards that colour, the colour being the one whose
// unblended frames keep the least of the edges all frames share. A moving camera shows the very
// picture under the logo beside it in other frames (video/moving_background.h): where it does,
// the opacity comes from each frame's own background instead. The chroma planes of YUV video
// take the luma plane's opacity. Unblended frames are checked: where the logo's edges stay, the
// rectangle's logo pixels are interpolated instead. The result is the engine's unblend plan
// (engine/stages/unblend_step.h).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/mc_error.h"
#include "engine/stages/unblend_step.h"
#include "video/video_wm_jobs.h"

namespace video {

// Frames sampled for an estimate.
inline constexpr int kEstimateSamples = 80;
// Fewer usable frames than this cannot separate a logo from its background.
inline constexpr int kMinEstimateFrames = 8;

// What the estimate saw, for tests and the benchmark.
struct LogoEstimateReport {
  int framesSampled = 0;
  std::vector<int> framesUsed;           // per area of the plan
  std::vector<std::vector<float>> opacity;  // per area, w * h, 0..1
  // Rectangles whose unblended frames still showed the logo's edges: interpolated instead.
  int filledRects = 0;
};

// rects: upright picture pixels, each with at least one pixel around it inside the frame. [startUs,
// endUs) limits both the sample and the plan. 0 with *plan set, else a negative code and *error with
// a text for the user. A set *stop ends the sampling early with AVERROR_EXIT.
int EstimateLogo(const std::string& path, const std::vector<DelogoRect>& rects, int64_t startUs, int64_t endUs,
                 std::shared_ptr<MCUnblendPlan>* plan, MCErrorInfo* error, LogoEstimateReport* report = nullptr,
                 const std::atomic<bool>* stop = nullptr);

// The plan for rectangles that may each show only part of the time (their fromUs / toUs): the
// rectangles shown the whole time are estimated together over [startUs, endUs) (endUs INT64_MAX or
// 0: to the end), each other one over its own times within that range; a rectangle whose times lie
// outside the range is left out. *filledRects counts rectangles interpolated instead. 0 with *plan,
// else as EstimateLogo.
int EstimateLogos(const std::string& path, const std::vector<DelogoRect>& rects, int64_t startUs, int64_t endUs,
                  std::shared_ptr<MCUnblendPlan>* plan, int* filledRects, MCErrorInfo* error,
                  const std::atomic<bool>* stop = nullptr);

// A rectangle of the upright picture in the stored picture (storedW x storedH) a display rotation
// of rotationDeg clockwise turns upright.
DelogoRect UprightToStored(const DelogoRect& r, int rotationDeg, int storedW, int storedH);

}  // namespace video
