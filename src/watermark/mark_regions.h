#pragma once
// Where marks the user drew lie, as regions to look for a semi-transparent mark in: the drawn
// pixels grouped into connected regions (strokes a couple of pixels apart are one region), and
// the regions carried from the photo they were drawn on to a photo of another size.
#include <QSize>

#include <opencv2/core.hpp>

#include <vector>

#include "watermark/unblend.h"

namespace watermark {

// mask: CV_8UC1, non-zero where marked.
std::vector<MarkRegion> RegionsOfMask(const cv::Mat& mask);
// Areas rounded outwards, so a scaled region still holds the whole mark.
std::vector<MarkRegion> ScaleRegions(const std::vector<MarkRegion>& regions, QSize from, QSize to);

}  // namespace watermark
