#pragma once
// Geometry of a selection rectangle laid over a letterboxed picture: the area in which the picture
// is shown, conversions between the picture's own pixels (source units) and control pixels, the hit
// code under the mouse, and the move and resize steps of a drag. Plain integers, no toolkit: the
// selection control and its tests share it.
//
// Control rectangles are half-open (right and bottom excluded), as the control's client rectangle.

namespace player {

struct MWRect {  // control pixels
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const MWRect&) const = default;
};

struct MWBox {  // source units
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const MWBox&) const = default;
};

// What a drag at a point changes. Resize codes combine the edges; 22 moves the whole rectangle.
enum MWHit : int {
  kHitNone = 0,
  kHitTop = 1,
  kHitLeft = 2,
  kHitRight = 4,
  kHitBottom = 8,
  kHitTopLeft = kHitTop | kHitLeft,          // 3
  kHitTopRight = kHitTop | kHitRight,        // 5
  kHitBottomLeft = kHitBottom | kHitLeft,    // 10
  kHitBottomRight = kHitBottom | kHitRight,  // 12
  kHitMove = 22,
};

// The resize bands reach this many pixels outside each edge, the edge itself included.
inline constexpr int kBandPx = 10;

// The largest rectangle of the source's aspect ratio centred in a client of clientW x clientH, at
// least 1 x 1. Empty (all 0) while the source size is unknown (0 or less): nothing can be shown.
MWRect VideoArea(int clientW, int clientH, int srcW, int srcH);

// Source units to control pixels through area; (-1, -1, -1, -1) for a box outside the source.
MWRect SourceToControl(const MWBox& box, const MWRect& area, int srcW, int srcH);

// Control pixels to source units; edges lying on the area's edges snap to the source's edges.
MWBox ControlToSource(const MWRect& rect, const MWRect& area, int srcW, int srcH);

// The rectangle normalised and relative to the area's top-left corner, as x, y, w, h in control pixels.
MWBox RelativeToArea(const MWRect& rect, const MWRect& area);

// Hit code at (x, y) for rect: with resize, a point within handleRadiusPx of a corner (the dots
// drawn there) gives that corner's code 3, 5, 10 or 12, even inside; then inside gives 22;
// otherwise, with resize, the bands just outside the edges give 1, 2, 4, 8 and the corners
// 3, 5, 10, 12; 0 elsewhere.
int HitCode(const MWRect& rect, int x, int y, bool resize, int handleRadiusPx = 0);

// The cursor shape a hit code asks for.
enum class MWCursor { Arrow, SizeVer, SizeHor, SizeFDiag, SizeBDiag, Move };
MWCursor CursorFor(int hitCode);

// The rectangle at drag start moved by (dx, dy), kept inside the area.
MWRect Moved(const MWRect& start, int dx, int dy, const MWRect& area);

// Resize limits in control pixels; a zero ratio component leaves the ratio free.
struct MWResizeRules {
  int minW = 1, minH = 1;
  int ratioW = 0, ratioH = 0;
};

// The rectangle at drag start with the edges of hitCode following (x, y), clamped into the area,
// not smaller than the minimum size, and with a fixed ratio the other dimension following (the
// opposite edges stay). A result that no longer fits becomes the largest rectangle of the ratio
// centred in the area.
MWRect Resized(const MWRect& start, int hitCode, int x, int y, const MWRect& area, const MWResizeRules& rules);

// The rectangle spanned by two points of a click-and-drag, both clamped into the area.
MWRect Spanned(int x0, int y0, int x1, int y1, const MWRect& area);

}  // namespace player
