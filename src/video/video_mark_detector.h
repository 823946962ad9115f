#pragma once
// Finding a static logo in a video without being told where it is: a bounded sample of frames
// spread over the video, decoded at reduced size; a logo's edges stay where they are while the
// picture under and around them changes, so the per-pixel mean of the frames' gradient vectors
// keeps them and averages the moving picture's away. A fixed camera keeps the scene's edges too:
// then each pixel's gradients are averaged over only the frames in which something passed over it,
// which the logo's edges outlast. The scene's own lasting edges (the lines along a zoom) that join
// a logo's into a box too large are split off at higher edge levels, keeping the pieces at whose
// edges the temporal spread of the levels steps, as a blend makes it. Where nothing changes around
// an edge (a still scene) nothing is reported: a logo cannot be told from the picture there. Each mark is
// then looked for in every sampled frame, which gives its time span when it shows only part of
// the time. No widgets; the caller's thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mc_error.h"
#include "video/video_wm_jobs.h"

namespace video {

struct VideoMark {
  DelogoRect rect;     // upright picture pixels, with a ring of at least one pixel inside the frame
  bool partial = false;  // shows only part of the time: between startUs and endUs
  int64_t startUs = 0;
  int64_t endUs = 0;
};

// Frames sampled for detection, and the size they are examined at.
inline constexpr int kDetectSamples = 60;
inline constexpr int kDetectSidePx = 480;

// 0 with *marks (possibly empty), else a negative code and *error for the user. width / height
// receive the upright picture's size when not null. A set *stop ends the search early with
// AVERROR_EXIT.
int DetectVideoMarks(const std::string& path, std::vector<VideoMark>* marks, MCErrorInfo* error, int* width = nullptr,
                     int* height = nullptr, const std::atomic<bool>* stop = nullptr);

}  // namespace video
