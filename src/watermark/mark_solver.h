#pragma once
// How busy a picture is: the measure the mark estimates minimise. A mark left in a photo, or an
// inverted ghost of a wrong estimate, adds edges; the photo under a well-estimated mark has the
// fewest.
#include <opencv2/core.hpp>

namespace watermark {

// The sum of the absolute differences between each pixel under `where` (CV_8UC1, same size; empty =
// everywhere) and its right and lower neighbours, all channels. picture: CV_8UC3 or CV_32FC3.
double GradientCost(const cv::Mat& picture, const cv::Mat& where = {});

}  // namespace watermark
