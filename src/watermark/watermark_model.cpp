/*
 * Pure geometry for placing and sizing watermarks: each function works from its arguments alone
 * and returns a new value, so no state is shared and no call order is imposed.
 * MakeTemplateFromItem turns an item on one display into a template that stores each axis as a
 * fraction tied to an anchor, along with the display size it was measured on. RecreateFromTemplate
 * reverses this for another target size. It settles the box size first, then takes the position
 * either from the nine-cell grid or from the stored anchors. All results are whole units, mostly
 * truncated.
 */
#include "watermark/watermark_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace watermark {

// Cells run row by row from 0 at the top left, so cell % 3 is the column and cell / 3 the row.
// With cell 5, a 300x200 display, a 60x20 item and a 10 px margin at 2 pixels per unit, the margin
// is 5 units and the result is (235, 90). A centred axis ignores the margin.
QPoint NineGridPosition(int cell, QSize display, QSize item, const GridMargin& margin, double pixelsPerUnit) {
  const int W = display.width(), H = display.height();
  const int w = item.width(), h = item.height();
  const double ppu = pixelsPerUnit > 0 ? pixelsPerUnit : 1.0;
  const double mx = margin.unit == MarginUnit::Px ? margin.x / ppu : margin.x / 100.0 * W;
  const double my = margin.unit == MarginUnit::Px ? margin.y / ppu : margin.y / 100.0 * H;
  int x = 0, y = 0;
  switch (cell % 3) {
    case 0: x = static_cast<int>(mx); break;
    case 1: x = W / 2 - w / 2; break;
    default: x = static_cast<int>(W - w - mx); break;
  }
  switch (cell / 3) {
    case 0: y = static_cast<int>(my); break;
    case 1: y = H / 2 - h / 2; break;
    default: y = static_cast<int>(H - h - my); break;
  }
  return {x, y};
}

// The percentage applies to the display width, and the height follows the bitmap's proportions. A
// box that would cross the right or bottom edge is instead fitted into the space left beyond
// topLeft: 50% of a 400x300 display for a 200x100 bitmap gives 200x100, but at x = 300 only 100
// units remain, so it becomes 100x50.
QSize PictureBoxForPercent(int percent, QPoint topLeft, QSize display, QSize bitmap) {
  if (bitmap.width() <= 0 || bitmap.height() <= 0) return {0, 0};
  const int width = static_cast<int>(display.width() * percent / 100.0);
  const int height = static_cast<int>(static_cast<double>(width) / bitmap.width() * bitmap.height());
  if (topLeft.x() + width <= display.width() && topLeft.y() + height <= display.height()) return {width, height};
  const double availW = std::max(0, display.width() - topLeft.x());
  const double availH = std::max(0, display.height() - topLeft.y());
  const double scale = std::min(availW / bitmap.width(), availH / bitmap.height());
  return {static_cast<int>(bitmap.width() * scale), static_cast<int>(bitmap.height() * scale)};
}

namespace {

// Chooses the anchor of one axis: centre when the box centre is nearer the image centre than the
// box is to the start edge, end when it is nearer the end edge than to the centre.
void AnchorAxis(int pos, int len, int full, AnchorMode& anchor, float& rel) {
  anchor = AnchorMode::Start;
  rel = static_cast<float>(pos) / full;
  // Signed distance from the image centre to the box centre. For pos 850, len 100, full 1000 it is
  // 400: the centre test passes first (400 < 850), then the end test overrides it (50 < 400),
  // leaving End with rel 0.95. The order of the two tests therefore matters, and ties keep the
  // earlier anchor.
  const int c = static_cast<int>((len / 2 + pos) - full / 2.0);
  if (std::abs(c) < pos) {
    anchor = AnchorMode::Centre;
    rel = static_cast<float>(len / 2 + pos) / full;
  }
  if ((full - pos - len) < std::abs(c)) {
    anchor = AnchorMode::End;
    rel = static_cast<float>(pos + len) / full;
  }
}

// rel is a whole number of units divided by a length, kept in float: on a frame of that length
// full * rel comes back a hair off the number it came from, which must not cost a pixel.
constexpr double kPlaceEpsilon = 1e-2;

// Snaps to the nearest whole number only within the epsilon and otherwise truncates. For example,
// 1000 * 0.95f - 100 is slightly under 850 and would truncate to 849.
int ToUnits(double v) {
  const double nearest = std::round(v);
  return static_cast<int>(std::fabs(v - nearest) < kPlaceEpsilon ? nearest : v);
}

int PlaceAxis(int full, float rel, int len, AnchorMode anchor) {
  const double at = static_cast<double>(full) * rel;
  switch (anchor) {
    case AnchorMode::Centre: return ToUnits(at - len / 2.0);
    case AnchorMode::End: return ToUnits(at - len);
    default: return ToUnits(at);
  }
}

}  // namespace

WatermarkTemplate MakeTemplateFromItem(const WatermarkItem& item, QSize display, int fileCount) {
  WatermarkTemplate t;
  // At least 1, because AnchorAxis divides by these lengths; the reference size below keeps the
  // unclamped values.
  const int W = std::max(1, display.width()), H = std::max(1, display.height());
  AnchorAxis(item.position.x(), item.size.width(), W, t.anchorX, t.relX);
  AnchorAxis(item.position.y(), item.size.height(), H, t.anchorY, t.relY);
  t.width = item.size.width();
  t.height = item.size.height();
  t.refWidth = display.width();
  t.refHeight = display.height();
  t.opacity = item.opacity;
  t.rotation = item.rotation;
  t.sizePercent = item.sizePercent;
  t.margin = item.margin;
  t.relativeSize = item.relativeSize;
  t.placement = item.placement;
  if (item.placement == Placement::NineGrid) t.nineCell = item.nineCell;
  if (item.kind == WatermarkKind::Text) {
    t.textStyle = item.textStyle;
    t.kind = WatermarkKind::Text;
  }
  t.image = item.image;
  t.lastFileIndex = fileCount - 1;
  t.pendingFiles = fileCount;
  return t;
}

WatermarkItem RecreateFromTemplate(const WatermarkTemplate& t, QSize target, double pixelsPerUnit) {
  WatermarkItem item;
  const double sx = target.width() > 0 ? static_cast<double>(t.refWidth) / target.width() : 1.0;
  const double sy = target.height() > 0 ? static_cast<double>(t.refHeight) / target.height() : 1.0;
  int width = 0, height = 0;
  // The same scale as the box, before rounding, so a text keeps its share of the picture exactly.
  const double scale = sy <= sx ? (sy > 0 ? 1.0 / sy : 0.0) : (sx > 0 ? 1.0 / sx : 0.0);
  // The axis with the smaller reference-to-target ratio drives the size, so the box grows by the
  // larger factor. From 400x300 to 800x1200 the ratios are 0.5 and 0.25, so a 100x30 box becomes
  // 400x120. The other side is derived from the rounded one to keep the proportions.
  if (sy <= sx) {
    height = sy > 0 ? static_cast<int>(t.height / sy) : 0;
    width = t.height != 0 ? height * t.width / t.height : 0;
  } else {
    width = sx > 0 ? static_cast<int>(t.width / sx) : 0;
    height = t.width != 0 ? width * t.height / t.width : 0;
  }
  double fontSize = t.textStyle.fontSize * scale;
  // A relative size replaces the scaled size. A text at 5% of a 1000-high target gets font size
  // 50; if the template's was 20, its box grows 2.5 times. A text without a font size keeps the
  // scaled result.
  if (t.relativeSize > 0 && t.width > 0 && t.height > 0) {
    if (t.kind == WatermarkKind::Text && t.textStyle.fontSize > 0) {
      fontSize = target.height() * t.relativeSize / 100.0;
      const double f = fontSize / t.textStyle.fontSize;
      width = static_cast<int>(t.width * f);
      height = static_cast<int>(t.height * f);
    } else if (t.kind == WatermarkKind::Picture) {
      width = static_cast<int>(target.width() * t.relativeSize / 100.0);
      height = static_cast<int>(static_cast<double>(width) * t.height / t.width);
    }
  }
  item.size = {width, height};
  // Must follow the final size, since right, bottom and centre placement all subtract the item's
  // extent.
  item.position = t.placement == Placement::NineGrid
                      ? NineGridPosition(t.nineCell, target, item.size, t.margin, pixelsPerUnit)
                      : QPoint(PlaceAxis(target.width(), t.relX, width, t.anchorX),
                               PlaceAxis(target.height(), t.relY, height, t.anchorY));
  item.margin = t.margin;
  item.relativeSize = t.relativeSize;
  item.opacity = t.opacity;
  item.rotation = t.rotation;
  item.sizePercent = t.sizePercent;
  item.placement = t.placement;
  if (t.placement == Placement::NineGrid) item.nineCell = t.nineCell;
  item.kind = t.kind;
  if (t.kind == WatermarkKind::Text) {
    item.textStyle = t.textStyle;
    item.textStyle.fontSize = fontSize;
  }
  // The template's bitmap is carried over as it is, even when the box has a new size; nothing is
  // rendered here.
  item.image = t.image;
  return item;
}

// Tries the full area height first and switches to the full width if that is too wide: 4000x3000
// in 800x800 would be 1066 wide, so it becomes 800x600. Small images are enlarged too. The 64-bit
// products keep large dimensions from overflowing.
QSize FitImage(QSize image, QSize area) {
  if (image.width() <= 0 || image.height() <= 0 || area.width() <= 0 || area.height() <= 0) return {0, 0};
  const qint64 W = area.width(), H = area.height();
  qint64 w = static_cast<qint64>(image.width()) * H / image.height();
  qint64 h = H;
  if (w > W) {
    w = W;
    h = static_cast<qint64>(image.height()) * W / image.width();
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace watermark
