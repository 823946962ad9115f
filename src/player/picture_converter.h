#pragma once
// Turns decoded pictures and bitmap subtitles into the 32-bit image a video view paints: converted
// with each frame's own colour matrix and scaled to the place the picture takes in the area.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "player/player_rules.h"
#include "player/video_output.h"

namespace player {

struct SwsContextDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

class PictureConverter {
 public:
  // Scales frame into image (allocated to rect's size, placed at rect). A frame whose rows run
  // upwards (negative line size) comes out upright. <0 when the scaler cannot take the format.
  int Convert(const AVFrame* frame, const DisplayRect& rect, VideoImage& image);

  // Blends the bitmap rectangles of sub, laid out on a subW x subH canvas (the picture's shown size
  // when the stream gives none), into image scaled to its size. Everything outside is clipped.
  static void BlendBitmapSubtitle(const AVSubtitle& sub, int subW, int subH, VideoImage& image);

  // The matrix the last conversion used (tests check the per-frame choice).
  YuvMatrix LastMatrix() const { return lastMatrix_; }

 private:
  std::unique_ptr<SwsContext, SwsContextDeleter> sws_;
  YuvMatrix lastMatrix_ = YuvMatrix::Automatic;
};

// Blends one straight-alpha colour (0xRRGGBBAA as libass gives it, alpha 0 = opaque) through an
// 8-bit coverage bitmap into image at (x, y), clipped.
void BlendCoverage(VideoImage& image, int x, int y, const uint8_t* bitmap, int w, int h, int stride,
                   uint32_t rgbaInverted);

}  // namespace player
