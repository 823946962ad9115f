#pragma once
// Gives back what lies under a static semi-transparent logo: every decoded frame, in its stored
// orientation and pixel format, has the logo's fixed per-pixel blend undone inside the logo's
// rectangles (background = observed * gain - offset, per plane). Pixels too opaque for that are
// interpolated from the nearest usable pixels of their row and column instead. The plan is fixed
// for the whole clip, so nothing changes from frame to frame but the picture under the logo.
#include <climits>
#include <cstdint>
#include <vector>

struct AVFrame;

// A pixel filled from up to four others (row and column neighbours), by inverse distance.
struct MCFillPixel {
  int index = 0;           // into the area's rectangle, row-major
  int from[4] = {0, 0, 0, 0};  // plane offsets (x + y * planeWidth) of the sources
  float weight[4] = {0, 0, 0, 0};
  int count = 0;
};

// One rectangle in one plane, in that plane's pixels.
struct MCUnblendArea {
  int plane = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<float> gain;    // w * h; 1 where the logo leaves the pixel alone
  std::vector<float> offset;  // w * h
  std::vector<uint8_t> fill;  // w * h; 1: interpolated rather than unblended
  std::vector<MCFillPixel> fills;  // made by MCPrepareFill
  int64_t startUs = INT64_MIN;  // a logo shown only part of the time: frames outside pass unchanged
  int64_t endUs = INT64_MAX;
};

struct MCUnblendPlan {
  int width = 0;   // stored frame size and format the plan was estimated on
  int height = 0;
  int pixFmt = -1;
  std::vector<MCUnblendArea> areas;
  int64_t startUs = INT64_MIN;  // frames outside [startUs, endUs) pass unchanged
  int64_t endUs = INT64_MAX;
};

// Above this opacity what remains of the background is too faint to amplify: it is interpolated.
inline constexpr float kFillOpacity = 0.85f;

// True for the planar pixel formats of at most 16 bits per sample (little-endian) the step handles.
bool MCUnblendSupports(int pixFmt);
// The plane sizes of a width x height frame in pixFmt; false for an unsupported format.
bool MCPlaneSizes(int pixFmt, int width, int height, int* planes, int planeW[4], int planeH[4]);
// Finds each fill pixel's sources in its plane (planeW x planeH): the nearest pixels left, right,
// above and below that are not filled themselves.
void MCPrepareFill(MCUnblendArea& area, int planeW, int planeH);
// True when the plan changes a frame of time tUs.
bool MCUnblendApplies(const MCUnblendPlan& plan, int64_t tUs);
// Undoes the blend in frame (time tUs), which must be writable. 0, or AVERROR(EINVAL) when the
// frame's size or format is not the plan's.
int MCUnblendFrame(const MCUnblendPlan& plan, AVFrame* frame, int64_t tUs);
