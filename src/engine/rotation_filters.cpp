/*
 * Turns a display rotation in degrees into the filter steps that apply it, and works out the size
 * of the turned picture from the same angle.
 */
#include "engine/rotation_filters.h"

#include <cmath>
#include <cstdio>

std::vector<MCFilterStep> RotationFilters(double a, int w, int h, int* outWidth, int* outHeight) {
  std::vector<MCFilterStep> steps;
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
  if (a == 0) return steps;
  double r = a / 180.0 * 3.141592653589793;
  // Bounding box of the turned picture, cut to whole pixels: 100 x 100 at 45 degrees gives 141 x
  // 141, and 1920 x 1080 at 90 degrees gives 1080 x 1920.
  int nw = static_cast<int>(std::fabs(h * std::sin(r)) + std::fabs(w * std::cos(r)));
  int nh = static_cast<int>(std::fabs(w * std::sin(r)) + std::fabs(h * std::cos(r)));
  if (std::fabs(a - 90) < 1) {
    steps.push_back({"transpose", {{"dir", "clock"}}});
  } else if (std::fabs(a - 180) < 1) {
    steps.push_back({"hflip", {}});
    steps.push_back({"vflip", {}});
  } else if (std::fabs(a - 270) < 1) {
    steps.push_back({"transpose", {{"dir", "cclock"}}});
  } else if (std::fabs(a) > 1) {
    char angle[64];
    std::snprintf(angle, sizeof angle, "%f*PI/180", a);
    steps.push_back({"rotate", {{"angle", angle}, {"out_w", std::to_string(nw)}, {"out_h", std::to_string(nh)}}});
  } else {
    return steps;
  }
  if (outWidth) *outWidth = nw;
  if (outHeight) *outHeight = nh;
  return steps;
}
