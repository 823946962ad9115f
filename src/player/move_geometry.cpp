/*
 * Places a picture inside a client area, maps rectangles between source units and control pixels,
 * and turns mouse positions into new selection rectangles. VideoArea supplies the area that the
 * conversions and drag steps take as a parameter. A drag takes its code from HitCode, and Moved or
 * Resized then works from the rectangle at drag start, so rounding does not build up from step to
 * step. The functions hold no state, and their divisions truncate.
 */
#include "player/move_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>

namespace player {

namespace {

// The product is formed in 64 bits, so two large ints do not overflow before the division. A zero
// denominator gives 0.
int Scale(int value, int num, int den) {
  return den == 0 ? 0 : static_cast<int>(static_cast<int64_t>(value) * num / den);
}

// std::clamp is undefined when hi is below lo, which happens when a rectangle is larger than its
// area; lo then wins and pins it to the left or top.
int Clamp(int v, int lo, int hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

MWRect Normalised(const MWRect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// The largest rectangle of rw:rh centred in area.
MWRect LargestOfRatio(const MWRect& area, int rw, int rh) {
  // Starts from the full width and falls back to the full height. For 1:1 in a 100 x 50 area, h =
  // 100 is too tall, so both sides become 50 and left moves in by 25.
  int w = area.Width();
  int h = Scale(w, rh, rw);
  if (h > area.Height()) {
    h = area.Height();
    w = Scale(h, rw, rh);
  }
  const int left = area.left + (area.Width() - w) / 2;
  const int top = area.top + (area.Height() - h) / 2;
  return {left, top, left + w, top + h};
}

}  // namespace

MWRect VideoArea(int clientW, int clientH, int srcW, int srcH) {
  if (srcW <= 0 || srcH <= 0 || clientW <= 0 || clientH <= 0) return {};
  int height = clientH;
  // Fits the height first, then the width if that is too wide. A 1920 x 1080 source in an 800 x
  // 600 client gives width 1066, so it becomes 800 x 450 with top at 75.
  int width = Scale(srcW, height, srcH);
  if (width > clientW) {
    width = clientW;
    height = Scale(srcH, width, srcW);
  }
  // A very long or thin source can truncate to 0 here, and the result must be at least 1 x 1.
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int left = (clientW - width) / 2;
  const int top = (clientH - height) / 2;
  return {left, top, left + width, top + height};
}

MWRect SourceToControl(const MWBox& box, const MWRect& area, int srcW, int srcH) {
  const MWRect outside{-1, -1, -1, -1};
  if (srcW <= 0 || srcH <= 0 || box.x < 0 || box.y < 0 || box.w < 0 || box.h < 0 ||
      static_cast<int64_t>(box.x) + box.w > srcW || static_cast<int64_t>(box.y) + box.h > srcH)
    return outside;
  // Scales both edges instead of the size, so boxes that touch in the source also touch on screen.
  return {Scale(box.x, area.Width(), srcW) + area.left, Scale(box.y, area.Height(), srcH) + area.top,
          Scale(box.x + box.w, area.Width(), srcW) + area.left, Scale(box.y + box.h, area.Height(), srcH) + area.top};
}

MWBox ControlToSource(const MWRect& rect, const MWRect& area, int srcW, int srcH) {
  if (area.Width() <= 0 || area.Height() <= 0 || srcW <= 0 || srcH <= 0) return {};
  const MWRect r = Normalised(rect);
  MWBox box{Scale(r.left - area.left, srcW, area.Width()), Scale(r.top - area.top, srcH, area.Height()),
            Scale(r.Width(), srcW, area.Width()), Scale(r.Height(), srcH, area.Height())};
  // Position and size are truncated separately, so a rectangle reaching the area's far edge could
  // end short of the source. With srcW 1920 and an area 0 to 800 wide, a rectangle from 1 to 800
  // gives x = 2 and w = 1917; the snap makes w 1918. x and y are settled first because w and h are
  // derived from them.
  if (r.top == area.top) box.y = 0;
  if (r.left == area.left) box.x = 0;
  if (r.right == area.right) box.w = srcW - box.x;
  if (r.bottom == area.bottom) box.h = srcH - box.y;
  return box;
}

MWBox RelativeToArea(const MWRect& rect, const MWRect& area) {
  const MWRect r = Normalised(rect);
  return {r.left - area.left, r.top - area.top, r.Width(), r.Height()};
}

int HitCode(const MWRect& rect, int x, int y, bool resize, int handleRadiusPx) {
  if (resize && handleRadiusPx > 0) {
    // The dots sit centred on the corners, half of each inside the rectangle: grabbing one must
    // resize, not move.
    const struct {
      int cx, cy, code;
    } corners[] = {{rect.left, rect.top, kHitTopLeft},
                   {rect.right, rect.top, kHitTopRight},
                   {rect.left, rect.bottom, kHitBottomLeft},
                   {rect.right, rect.bottom, kHitBottomRight}};
    // The reach is a square around each corner. On a rectangle so small that the squares overlap,
    // the first match in table order wins.
    for (const auto& c : corners)
      if (std::abs(x - c.cx) <= handleRadiusPx && std::abs(y - c.cy) <= handleRadiusPx) return c.code;
  }
  if (rect.Contains(x, y)) return kHitMove;
  if (!resize) return kHitNone;
  // Each band is kBandPx wide and includes the edge's own column or row.
  const bool inReach = x >= rect.left - (kBandPx - 1) && x <= rect.right - 1 + (kBandPx - 1) &&
                       y >= rect.top - (kBandPx - 1) && y <= rect.bottom - 1 + (kBandPx - 1);
  if (!inReach) return kHitNone;
  int code = kHitNone;
  // Points inside have already returned as a move. For a rectangle spanning 100 to 200 both ways,
  // (95, 150) gives 2, and (95, 95) adds the top bit for 3.
  if (x <= rect.left) code |= kHitLeft;
  else if (x >= rect.right - 1) code |= kHitRight;
  if (y <= rect.top) code |= kHitTop;
  else if (y >= rect.bottom - 1) code |= kHitBottom;
  return code;
}

MWCursor CursorFor(int hitCode) {
  switch (hitCode) {
    case kHitTop:
    case kHitBottom: return MWCursor::SizeVer;
    case kHitLeft:
    case kHitRight: return MWCursor::SizeHor;
    case kHitTopLeft:
    case kHitBottomRight: return MWCursor::SizeFDiag;
    case kHitTopRight:
    case kHitBottomLeft: return MWCursor::SizeBDiag;
    case kHitMove: return MWCursor::Move;
    default: return MWCursor::Arrow;
  }
}

MWRect Moved(const MWRect& start, int dx, int dy, const MWRect& area) {
  const int w = start.Width(), h = start.Height();
  // The upper limit leaves room for the full width, so a move stops at the edge without shrinking
  // the rectangle.
  const int left = Clamp(start.left + dx, area.left, area.right - w);
  const int top = Clamp(start.top + dy, area.top, area.bottom - h);
  return {left, top, left + w, top + h};
}

MWRect Resized(const MWRect& start, int hitCode, int x, int y, const MWRect& area, const MWResizeRules& rules) {
  const int minW = std::max(rules.minW, 1), minH = std::max(rules.minH, 1);
  const int px = Clamp(x, area.left, area.right), py = Clamp(y, area.top, area.bottom);
  MWRect r = Normalised(start);
  // The dragged edge stops minW short of the opposite one, so the rectangle never turns inside
  // out.
  if (hitCode & kHitLeft) r.left = std::min(px, r.right - minW);
  if (hitCode & kHitRight) r.right = std::max(px, r.left + minW);
  if (hitCode & kHitTop) r.top = std::min(py, r.bottom - minH);
  if (hitCode & kHitBottom) r.bottom = std::max(py, r.top + minH);
  // Keeping the minimum size can push an edge out of the area. Clipping comes last, so the area
  // wins over the minimum.
  r = {std::max(r.left, area.left), std::max(r.top, area.top), std::min(r.right, area.right),
       std::min(r.bottom, area.bottom)};

  if (rules.ratioW > 0 && rules.ratioH > 0) {
    // Only a pure top or bottom drag lets the height lead; otherwise the width does. At 16:9 a
    // width of 320 gives a height of 180. The minimum wins over the ratio when the two conflict.
    const bool vertical = hitCode == kHitTop || hitCode == kHitBottom;
    if (vertical) {
      const int w = std::max(Scale(r.Height(), rules.ratioW, rules.ratioH), minW);
      r.right = r.left + w;  // the left edge stays
    } else {
      const int h = std::max(Scale(r.Width(), rules.ratioH, rules.ratioW), minH);
      if (hitCode & kHitTop) r.top = r.bottom - h;  // the bottom edge stays
      else r.bottom = r.top + h;
    }
    if (r.left < area.left || r.top < area.top || r.right > area.right || r.bottom > area.bottom)
      r = LargestOfRatio(area, rules.ratioW, rules.ratioH);
  }
  return r;
}

MWRect Spanned(int x0, int y0, int x1, int y1, const MWRect& area) {
  return Normalised({Clamp(x0, area.left, area.right), Clamp(y0, area.top, area.bottom), Clamp(x1, area.left, area.right),
                     Clamp(y1, area.top, area.bottom)});
}

}  // namespace player
