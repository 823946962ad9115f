/*
 * Scales decoded frames to BGRA and blends subtitles over the result. Convert comes first, because
 * it sizes the image buffer that both blend functions write into. Those blend in the image's own
 * coordinates, starting at its top-left pixel and ignoring image.x and image.y. Both clip to the
 * image and mix colours through BlendPixel.
 */
#include "player/picture_converter.h"

#include <algorithm>

namespace player {

int PictureConverter::Convert(const AVFrame* frame, const DisplayRect& rect, VideoImage& image) {
  if (!frame || frame->width <= 0 || frame->height <= 0 || rect.w <= 0 || rect.h <= 0) return AVERROR(EINVAL);
  auto format = static_cast<AVPixelFormat>(frame->format);
  // sws_getCachedContext returns the old context if it still fits, or frees it and makes another.
  // Ownership is therefore released before the call, or the old one could be freed twice.
  sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height, format, rect.w, rect.h,
                                  AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws_) return AVERROR(EINVAL);
  // Chosen again for each frame, since a reused context would otherwise keep the colour details of
  // an earlier one.
  lastMatrix_ = MatrixForFrame(format, frame->color_range, frame->colorspace);
  int space = 0, fullRange = 0;
  SwsColorspaceFor(lastMatrix_, frame->height, &space, &fullRange);
  // A format that is not YUV ignores the table; the call fails harmlessly for RGB input.
  sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           0, 1 << 16, 1 << 16);
  image.x = rect.x;
  image.y = rect.y;
  image.width = rect.w;
  image.height = rect.h;
  image.stride = rect.w * 4;
  image.pixels.resize(static_cast<size_t>(image.stride) * rect.h);
  const uint8_t* src[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
  int srcStride[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
  uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {image.stride, 0, 0, 0};
  if (frame->linesize[0] < 0) {
    // Rows stored bottom-up: write the output bottom-up too so the picture stands upright.
    dst[0] = image.pixels.data() + static_cast<size_t>(image.stride) * (rect.h - 1);
    // With stride 400 and rect.h 4, writing starts at byte 1200 and steps back to 0.
    dstStride[0] = -image.stride;
    for (int i = 0; i < 4; ++i) {
      if (!frame->data[i]) continue;
      int rows = i == 0 || i == 3 ? frame->height : AV_CEIL_RSHIFT(frame->height, 1);
      src[i] = frame->data[i] + static_cast<ptrdiff_t>(frame->linesize[i]) * (rows - 1);
      srcStride[i] = -frame->linesize[i];
    }
  }
  int rows = sws_scale(sws_.get(), src, srcStride, 0, frame->height, dst, dstStride);
  // sws_scale returns the number of rows written, so zero counts as a failure too.
  return rows > 0 ? 0 : AVERROR(EINVAL);
}

namespace {

// Weighted mean in whole numbers: source 200 over 100 at a = 128 gives (25600 + 12700) / 255 =
// 150. At 255 the source replaces the pixel, and the result is always opaque.
inline void BlendPixel(uint8_t* p, uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  // a: 0..255 coverage of the source colour.
  p[0] = static_cast<uint8_t>((b * a + p[0] * (255 - a)) / 255);
  p[1] = static_cast<uint8_t>((g * a + p[1] * (255 - a)) / 255);
  p[2] = static_cast<uint8_t>((r * a + p[2] * (255 - a)) / 255);
  p[3] = 255;
}

}  // namespace

void BlendCoverage(VideoImage& image, int x, int y, const uint8_t* bitmap, int w, int h, int stride,
                   uint32_t rgba) {
  const uint32_t r = rgba >> 24, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
  // The low byte is transparency, so it is inverted: 0x80 leaves an opacity of 127.
  const uint32_t opacity = 255 - (rgba & 0xFF);
  // Clips in image coordinates; subtracting x and y again finds the bitmap pixel. With x = -5,
  // drawing starts at image column 0 and bitmap column 5.
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(image.width, x + w), y1 = std::min(image.height, y + h);
  for (int yy = y0; yy < y1; ++yy) {
    const uint8_t* src = bitmap + static_cast<ptrdiff_t>(yy - y) * stride;
    uint8_t* dst = image.pixels.data() + static_cast<size_t>(yy) * image.stride;
    for (int xx = x0; xx < x1; ++xx) {
      uint32_t a = src[xx - x] * opacity / 255;
      if (a) BlendPixel(dst + xx * 4, b, g, r, a);
    }
  }
}

void PictureConverter::BlendBitmapSubtitle(const AVSubtitle& sub, int subW, int subH, VideoImage& image) {
  if (subW <= 0 || subH <= 0 || image.width <= 0 || image.height <= 0) return;
  // Rectangles are blended in order, so a later one covers an earlier one where they overlap.
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sub.rects[i];
    if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1] || rect->w <= 0 || rect->h <= 0) continue;
    // Clamp the rectangle into the subtitle canvas before scaling it onto the picture.
    int rx = std::clamp(rect->x, 0, subW), ry = std::clamp(rect->y, 0, subH);
    // The width is what remains after clipping. With x = -10 and w = 50, rx is 0 and rw is 40, and
    // the source row below starts 10 pixels in.
    int rw = std::min(rect->x + rect->w, subW) - rx, rh = std::min(rect->y + rect->h, subH) - ry;
    if (rw <= 0 || rh <= 0) continue;
    const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
    // Edges are scaled, not sizes, so neighbouring rectangles still meet. On a 720 wide canvas,
    // 360 lands at 960 in a 1920 wide image.
    int dx0 = static_cast<int>(static_cast<int64_t>(rx) * image.width / subW);
    int dy0 = static_cast<int>(static_cast<int64_t>(ry) * image.height / subH);
    int dx1 = static_cast<int>(static_cast<int64_t>(rx + rw) * image.width / subW);
    int dy1 = static_cast<int>(static_cast<int64_t>(ry + rh) * image.height / subH);
    dx1 = std::min(dx1, image.width);
    dy1 = std::min(dy1, image.height);
    for (int dy = dy0; dy < dy1; ++dy) {
      // Picks the nearest earlier source row without smoothing. As dy - dy0 stays below the scaled
      // height, sy stays below rh.
      int sy = static_cast<int>(static_cast<int64_t>(dy - dy0) * rh / std::max(1, dy1 - dy0));
      const uint8_t* srcRow =
          rect->data[0] + static_cast<ptrdiff_t>(sy + ry - rect->y) * rect->linesize[0] + (rx - rect->x);
      uint8_t* dstRow = image.pixels.data() + static_cast<size_t>(dy) * image.stride;
      for (int dx = dx0; dx < dx1; ++dx) {
        int sx = static_cast<int>(static_cast<int64_t>(dx - dx0) * rw / std::max(1, dx1 - dx0));
        uint8_t index = srcRow[sx];
        // An index past the palette is treated as transparent; a colour count of 0 turns this
        // check off.
        if (index >= rect->nb_colors && rect->nb_colors > 0) continue;
        uint32_t argb = palette[index];
        // Here the alpha is in the top byte and 255 means opaque, the reverse of BlendCoverage's
        // colour.
        uint32_t a = argb >> 24;
        if (a) BlendPixel(dstRow + dx * 4, argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF, a);
      }
    }
  }
}

}  // namespace player
