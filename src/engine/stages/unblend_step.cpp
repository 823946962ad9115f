/*
 * Undoes a fixed logo blend in place, plane by plane, and interpolates the pixels marked as fill.
 * MCPrepareFill has to run once per area before frames are processed, as it builds the source
 * lists that Fill reads. MCUnblendFrame then checks the frame against the plan and, for each area
 * active at that time, runs Unblend before Fill, with 8-bit or 16-bit samples according to the
 * format's depth.
 */
#include "engine/stages/unblend_step.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

bool MCUnblendSupports(int pixFmt) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixFmt));
  if (!d || d->nb_components == 0) return false;
  const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
  // Grey formats have one component and may lack the planar flag, so only packed formats with
  // several components are refused.
  if ((d->flags & refused) || (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components > 1)) return false;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& k = d->comp[c];
    // One component per plane, its samples whole bytes or 16-bit words with nothing packed beside.
    if (k.depth > 16 || k.offset != 0 || (k.step != 1 && k.step != 2) || (k.step == 1) != (k.depth <= 8)) return false;
    // Two components in one plane, such as interleaved chroma, would break the stepping by whole
    // samples in Unblend and Fill.
    for (int o = 0; o < c; ++o)
      if (d->comp[o].plane == k.plane) return false;
  }
  return true;
}

bool MCPlaneSizes(int pixFmt, int width, int height, int* planes, int planeW[4], int planeH[4]) {
  if (!MCUnblendSupports(pixFmt) || width <= 0 || height <= 0) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixFmt));
  *planes = d->nb_components;
  for (int c = 0; c < d->nb_components; ++c) {
    const int p = d->comp[c].plane;
    // Chroma planes of YUV formats are subsampled; luma and alpha never are.
    const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && (p == 1 || p == 2);
    // Negating before and after the shift rounds up: a width of 1919 with log2_chroma_w 1 gives
    // 960, not 959.
    planeW[p] = chroma ? -((-width) >> d->log2_chroma_w) : width;
    planeH[p] = chroma ? -((-height) >> d->log2_chroma_h) : height;
  }
  return true;
}

// Walks from each fill pixel in four directions to the first pixel not marked as fill. The offsets
// stored depend on planeW, so Fill must be given the same width.
void MCPrepareFill(MCUnblendArea& a, int planeW, int planeH) {
  a.fills.clear();
  auto filled = [&](int x, int y) {
    return x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h && a.fill[(y - a.y) * a.w + (x - a.x)];
  };
  for (int j = 0; j < a.h; ++j)
    for (int i = 0; i < a.w; ++i) {
      if (!a.fill[j * a.w + i]) continue;
      const int x = a.x + i, y = a.y + j;
      MCFillPixel f;
      f.index = j * a.w + i;
      const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
      float total = 0;
      for (int k = 0; k < 4; ++k) {
        int sx = x, sy = y, d = 0;
        do {
          sx += dx[k];
          sy += dy[k];
          ++d;
        } while (sx >= 0 && sy >= 0 && sx < planeW && sy < planeH && filled(sx, sy));
        // The walk left the plane, so this direction has no source; the weights of the others are
        // scaled up to a sum of 1.
        if (sx < 0 || sy < 0 || sx >= planeW || sy >= planeH) continue;
        f.from[f.count] = sx + sy * planeW;
        // Distances 1 and 3 give 1 and 1/3, which become 0.75 and 0.25 after the division by
        // total.
        f.weight[f.count] = 1.0f / static_cast<float>(d);
        total += f.weight[f.count];
        ++f.count;
      }
      for (int k = 0; k < f.count; ++k) f.weight[k] /= total;
      // With no source at all the pixel gets no entry and keeps the value Unblend gave it.
      if (f.count > 0) a.fills.push_back(f);
    }
}

namespace {

template <typename T>
void Unblend(const MCUnblendArea& a, uint8_t* base, int linesize, float maxValue) {
  for (int j = 0; j < a.h; ++j) {
    T* row = reinterpret_cast<T*>(base + static_cast<ptrdiff_t>(a.y + j) * linesize) + a.x;
    const float* g = a.gain.data() + j * a.w;
    const float* o = a.offset.data() + j * a.w;
    for (int i = 0; i < a.w; ++i) {
      if (g[i] == 1.0f && o[i] == 0.0f) continue;
      const float v = static_cast<float>(row[i]) * g[i] - o[i];
      // Clamping comes before the conversion, since a result below 0 or above maxValue would wrap
      // in T.
      row[i] = static_cast<T>(std::lround(std::clamp(v, 0.0f, maxValue)));
    }
  }
}

template <typename T>
void Fill(const MCUnblendArea& a, uint8_t* base, int linesize, int planeW) {
  // Sources inside the rectangle must already be unblended, or the logo would bleed into the
  // filled pixels.
  for (const MCFillPixel& f : a.fills) {
    float v = 0;
    for (int k = 0; k < f.count; ++k) {
      const int x = f.from[k] % planeW, y = f.from[k] / planeW;
      v += f.weight[k] * static_cast<float>(reinterpret_cast<const T*>(base + static_cast<ptrdiff_t>(y) * linesize)[x]);
    }
    // Sources are never filled pixels themselves, so the order does not matter.
    const int x = a.x + f.index % a.w, y = a.y + f.index / a.w;
    reinterpret_cast<T*>(base + static_cast<ptrdiff_t>(y) * linesize)[x] = static_cast<T>(std::lround(v));
  }
}

}  // namespace

// Lets the caller avoid copying a frame that no area would change.
bool MCUnblendApplies(const MCUnblendPlan& plan, int64_t tUs) {
  if (tUs < plan.startUs || tUs >= plan.endUs) return false;
  for (const MCUnblendArea& a : plan.areas)
    if (tUs >= a.startUs && tUs < a.endUs) return true;
  return false;
}

int MCUnblendFrame(const MCUnblendPlan& plan, AVFrame* frame, int64_t tUs) {
  if (tUs < plan.startUs || tUs >= plan.endUs) return 0;
  if (frame->width != plan.width || frame->height != plan.height || frame->format != plan.pixFmt)
    return AVERROR(EINVAL);
  int planes = 0, planeW[4] = {0}, planeH[4] = {0};
  if (!MCPlaneSizes(plan.pixFmt, plan.width, plan.height, &planes, planeW, planeH)) return AVERROR(EINVAL);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plan.pixFmt));
  const bool wide = d->comp[0].depth > 8;
  // 255 for 8 bits, 1023 for 10. Depth and sample size are read from the first component and used
  // for every plane.
  const float maxValue = static_cast<float>((1 << d->comp[0].depth) - 1);
  for (const MCUnblendArea& a : plan.areas) {
    if (tUs < a.startUs || tUs >= a.endUs) continue;
    // A rectangle reaching outside its plane would write beyond the frame's buffer.
    if (a.plane < 0 || a.plane >= planes || a.x < 0 || a.y < 0 || a.x + a.w > planeW[a.plane] ||
        a.y + a.h > planeH[a.plane])
      return AVERROR(EINVAL);
    uint8_t* base = frame->data[a.plane];
    const int ls = frame->linesize[a.plane];
    if (wide) {
      Unblend<uint16_t>(a, base, ls, maxValue);
      Fill<uint16_t>(a, base, ls, planeW[a.plane]);
    } else {
      Unblend<uint8_t>(a, base, ls, maxValue);
      Fill<uint8_t>(a, base, ls, planeW[a.plane]);
    }
  }
  return 0;
}
