#pragma once
// The background under a static logo, frame by frame, from the other frames of a moving camera:
// what lies under the logo in one frame lies beside it in a frame taken a moment earlier or later.
// The frames are registered to each other by the picture around the logo (a similarity: a pan, a
// zoom, a slow turn), and each logo pixel's background is read from the nearest frame in which the
// same place of the scene is not under the logo. A fixed camera gives nothing: the scene never
// leaves the logo. One plane, in that plane's pixels; no Qt.
#include <opencv2/core.hpp>

#include <vector>

namespace video {

struct MovingBackgroundInput {
  cv::Rect area;               // the logo's rectangle
  cv::Rect crop;               // the part of every frame kept: the area with a margin around it
  std::vector<cv::Rect> logos;  // every logo rectangle of the frame (the area among them)
  std::vector<cv::Mat> frames;  // per sample frame, the crop (CV_8U or CV_16U), in time order
  int maxValue = 255;           // of the samples' levels
};

struct MovingBackground {
  // Per frame, area-sized CV_32F backgrounds and CV_8U masks (255 where found).
  std::vector<cv::Mat> background, known;
  int registeredFrames = 0;  // frames tied to a neighbour by the motion
};

// False when the frames could not be registered or no logo pixel ever shows its background.
bool FindMovingBackground(const MovingBackgroundInput& in, MovingBackground* out);

// The margin kept around a w x h logo: far enough for a moving camera to show the scene under it.
int MovingBackgroundMargin(int w, int h);

}  // namespace video
