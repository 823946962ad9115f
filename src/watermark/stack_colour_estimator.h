#pragma once
// A semi-transparent mark of any one colour (white, black, grey or a coloured logo), estimated
// from the same place on many photos. The per-pixel median over the photos passes through the
// blend: median(I) = (1 - α)·median(B) + α·W. The median of many different backgrounds is smooth,
// so the marked area of the median picture filled in from its surroundings is median(B), and what
// is left, α·(W - median(B)), gives the mark's shape and the direction of its colour. How far along
// that direction the colour lies (and so how strong α is) is the one thing left: it is chosen so
// the unblended photos have the fewest edges around the mark.
#include <opencv2/core.hpp>

#include <vector>

#include "watermark/unblend.h"

namespace watermark {

// crops: CV_8UC3, one size, aligned on the mark, at least kMinStackPhotos of them; allowed: CV_8UC1
// of that size, non-zero where the mark may be (the rest is the surroundings the fill starts from).
// True and *out over the crop when a mark was found. Any thread.
inline constexpr int kMinStackPhotos = 3;
bool EstimateColourMarkFromStack(const std::vector<cv::Mat>& crops, const cv::Mat& allowed, MarkEstimate* out);

}  // namespace watermark
