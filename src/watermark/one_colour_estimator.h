#pragma once
// A white or black mark on one photo alone. Such a mark pulls every pixel it covers towards its
// colour by its opacity: I = (1 - α)·B + α·W with W known once the tone is. The photo's own picture
// around the mark is smooth compared with the mark's edges, so:
//  1. the mark's strokes are found as thin structures brighter (darker) than their surroundings
//     (a morphological top-hat sized from the region);
//  2. the background B under them is estimated by filling them in from around;
//  3. each pixel's pull towards W relative to that background gives its raw opacity; the strokes'
//     inner pixels share one opacity α0 (their median), edge pixels keep their fraction of it
//     (anti-aliasing: soft edges);
//  4. α0 is then tuned so the unblended picture has the fewest edges (a wrong α0 leaves a light
//     or dark ghost of the strokes).
// Both tones are tried; the one that removes more edges wins, and neither when the gain is small.
#include <QString>

#include <opencv2/core.hpp>

#include <vector>

#include "watermark/unblend.h"

namespace watermark {

enum class MarkTone { Auto, White, Black };

// How well the found mark fits: the share of the edges around its strokes that unblending removes,
// and how much the inner pixels' raw opacities spread around their median (median absolute
// deviation over the median; a real mark has one opacity, bright texture has many).
struct OneColourFit {
  double edgeGain = 0;
  double opacitySpread = 0;
};

// Estimates the mark inside region on photo (CV_8UC3). True and *out (in photo pixels, over the
// region grown by a small margin) when a mark was found; false with the reason otherwise. Any
// thread; works on the region only.
bool EstimateOneColourMark(const cv::Mat& photo, const MarkRegion& region, MarkEstimate* out, QString* why = nullptr,
                           MarkTone tone = MarkTone::Auto, OneColourFit* fit = nullptr);

// The same for a batch: crops (CV_8UC3, one size, aligned on the mark) of the same place on several
// photos. Each crop is estimated on its own (once the first few clearly agree on white or black, the
// others only look for that tone); the tone most crops agree on wins (at least half of them must
// find it), the per-pixel median of their opacity maps keeps the mark and drops the
// texture each photo mistook for strokes, and its strength is tuned on all crops at once. allowed: CV_8UC1 of the crops' size, non-zero where the mark may be.
// True and *out over the crop when a mark was found. Any thread.
bool EstimateMarkFromStack(const std::vector<cv::Mat>& crops, const cv::Mat& allowed, MarkEstimate* out);

}  // namespace watermark
