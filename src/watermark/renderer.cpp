/*
 * Lays out watermark text in a bitmap and places bitmaps on a canvas, once or as a grid of tiles.
 * Sizes in display units become image pixels by the ratio of image to layer. RenderText can
 * rasterise just a part of the text box; the image's offset and the full size kept in the text
 * style then tell DrawItem where that part belongs. VisibleBitmapPart finds such a part by running
 * DrawItem's rotation backwards, so the two must keep the same steps or visible text would be
 * missing.
 */
#include "watermark/renderer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <QTextOption>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace watermark {

void SetHighQuality(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
}

QSize TextBitmapSize(QSize boxDisplay, QSize layerSize, QSize imageSize) {
  qint64 bw = boxDisplay.width(), bh = boxDisplay.height();
  if (layerSize.width() > 0 && layerSize.height() > 0) {
    // Multiplied before dividing, in 64 bits, so little is lost to rounding and nothing overflows:
    // a 200 x 50 box in an 800 x 600 layer over a 4000 x 3000 image gives 1000 x 250. Without a
    // layer the box size itself is used.
    bw = static_cast<qint64>(imageSize.width()) * boxDisplay.width() / layerSize.width();
    bh = static_cast<qint64>(imageSize.height()) * boxDisplay.height() / layerSize.height();
  }
  return {static_cast<int>(std::clamp<qint64>(bw, 1, kMaxTextExtent)),
          static_cast<int>(std::clamp<qint64>(bh, 1, kMaxTextExtent))};
}

double PixelsPerDisplayUnit(QSize layerSize, QSize imageSize) {
  if (layerSize.height() <= 0 || imageSize.height() <= 0) return 1.0;
  // The heights alone give the factor, so text is scaled alike in both directions even when layer
  // and image differ in shape. An image 3000 high over a layer 600 high gives 5.
  return static_cast<double>(imageSize.height()) / layerSize.height();
}

namespace {

// Text is laid out at this character height and scaled to the wanted one: line breaks then
// depend only on the box's shape, not on how glyph advances round at each pixel size.
constexpr int kLayoutFontPx = 100;

}  // namespace

void RenderText(WatermarkItem& item, QSize boxDisplay, QSize layerSize, QSize imageSize,
                const std::optional<QRect>& wanted) {
  const QSize full = TextBitmapSize(boxDisplay, layerSize, imageSize);
  const QRect whole(QPoint(0, 0), full);
  const QRect part = wanted ? *wanted & whole : whole;

  TextStyle& style = item.textStyle;
  const double pixelsPerUnit = PixelsPerDisplayUnit(layerSize, imageSize);
  double fontPx = style.fontSize > 0 ? style.fontSize * pixelsPerUnit : std::abs(style.font.height);
  // Written as a negated test so that NaN is caught as well as zero; the size then comes from the
  // converted font.
  if (!(fontPx > 0)) fontPx = platform::ToQFont(style.font).pixelSize();
  fontPx = std::clamp(fontPx, 1e-3, static_cast<double>(kMaxTextExtent));
  const double scale = fontPx / kLayoutFontPx;  // layout units to bitmap pixels

  platform::FontBlock layoutBlock = style.font;
  layoutBlock.height = -kLayoutFontPx;
  const QFont font = platform::ToQFont(layoutBlock);
  // The box is expressed in layout units. With text of 24 units at 4 pixels per unit, fontPx is 96
  // and scale 0.96, so a bitmap 1200 wide is laid out 1250 wide.
  const QRectF layout(0, 0, std::min(full.width() / scale, static_cast<double>(kMaxTextExtent)),
                      std::min(full.height() / scale, static_cast<double>(kMaxTextExtent)));
  const QRectF laidOut = QFontMetricsF(font).boundingRect(layout, Qt::TextWordWrap, style.text);
  const QRectF measured(laidOut.x() * scale, laidOut.y() * scale, laidOut.width() * scale, laidOut.height() * scale);
  // Only what lands on the picture is rasterised: memory and time follow the picture, not the box.
  QImage bitmap(part.isEmpty() ? QSize(1, 1) : part.size(), QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so it is cleared even if no text follows. For an empty part
  // it is one transparent pixel, which keeps the image from being null.
  bitmap.fill(Qt::transparent);
  bitmap.setOffset(part.isEmpty() ? QPoint(0, 0) : part.topLeft());
  // A part away from every glyph stays empty; it also keeps the painter's translation within the
  // range of text coordinates.
  if (!part.isEmpty() && part.intersects(measured.toAlignedRect().adjusted(-2, -2, 2, 2))) {
    QPainter painter(&bitmap);
    SetHighQuality(painter);
    // Set before the scale, so the shift counts in bitmap pixels; the other way round it would be
    // multiplied by scale.
    painter.translate(-part.topLeft());
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(platform::ToQColor(style.font));
    painter.setClipRect(layout);  // whatever does not fit the height is cut off
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(layout, style.text, option);
  }
  style.measuredWidth = static_cast<int>(measured.width() + 0.5);
  style.measuredHeight = static_cast<int>(measured.height() + 0.5);
  style.bitmapWidth = full.width();
  style.bitmapHeight = full.height();
  // The height is stored negative, as for layoutBlock above. When fontSize is not positive, the
  // next call takes its size from this value, so it is kept at 1 or more.
  style.font.height = -std::max(1, static_cast<int>(std::lround(std::min(fontPx, 1e9))));
  item.image = bitmap;
  item.size = boxDisplay;
}

QSizeF TextLineExtent(const QString& text, const platform::FontBlock& font, double fontPx) {
  platform::FontBlock layoutBlock = font;
  layoutBlock.height = -kLayoutFontPx;
  // No wrap flag is passed with this box, so lines end only at the text's own line breaks.
  const QRectF box(0, 0, kMaxTextExtent, kMaxTextExtent);
  const QRectF r = QFontMetricsF(platform::ToQFont(layoutBlock)).boundingRect(box, Qt::AlignLeft, text);
  const double scale = fontPx / kLayoutFontPx;
  return {r.width() * scale, r.height() * scale};
}

QRect VisibleBitmapPart(QSize bitmap, const QRectF& rect, int degrees, const QRectF& canvas) {
  if (bitmap.isEmpty() || rect.width() <= 0 || rect.height() <= 0 || canvas.isEmpty()) return {};
  const QPointF centre = rect.center();
  QTransform placed;  // the same steps as DrawItem's painter
  placed.translate(centre.x(), centre.y());
  placed.rotate(degrees);
  placed.translate(-centre.x(), -centre.y());
  // The canvas is turned back into the item's unrotated frame. The bounding box of the turned
  // canvas can only be larger than what shows, so no visible pixel is lost.
  const QRectF onItem = placed.inverted().map(QPolygonF(canvas)).boundingRect();
  const double fx = bitmap.width() / rect.width(), fy = bitmap.height() / rect.height();
  constexpr int kSmoothingMargin = 2;
  const double left = std::floor((onItem.left() - rect.left()) * fx) - kSmoothingMargin;
  const double top = std::floor((onItem.top() - rect.top()) * fy) - kSmoothingMargin;
  const double right = std::ceil((onItem.right() - rect.left()) * fx) + kSmoothingMargin;
  const double bottom = std::ceil((onItem.bottom() - rect.top()) * fy) + kSmoothingMargin;
  // Clamped as doubles, so far-off coordinates never reach the int casts. A 400 x 100 bitmap in a
  // 200 x 50 rect at the origin, unrotated, with a canvas covering its right half, gives left 198
  // and right 402 cut to 400: a part 202 wide.
  const double l = std::max(0.0, left), t = std::max(0.0, top);
  const double r = std::min<double>(bitmap.width(), right), b = std::min<double>(bitmap.height(), bottom);
  if (r <= l || b <= t) return {};
  return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t));
}

void DrawItem(QPainter& painter, const WatermarkItem& item, const QRectF& rect) {
  if (item.image.isNull() || rect.isEmpty()) return;
  QRectF target = rect;
  const QSize full(item.textStyle.bitmapWidth, item.textStyle.bitmapHeight);
  if (item.kind == WatermarkKind::Text && !full.isEmpty() && item.image.size() != full) {
    // A bitmap of part of the box: drawn over that part only.
    const double fx = rect.width() / full.width(), fy = rect.height() / full.height();
    const QPoint at = item.image.offset();
    // With the whole box 400 pixels wide drawn into a rect 200 wide, fx is 0.5: a part at offset
    // 198 and 202 wide lands 99 to the right of the rect's edge and covers 101.
    target = QRectF(rect.left() + at.x() * fx, rect.top() + at.y() * fy, item.image.width() * fx,
                    item.image.height() * fy);
  }
  painter.save();
  const QPointF centre = rect.center();
  // The pivot is the centre of the whole rect, not of target, so a part turns exactly as the full
  // bitmap would.
  painter.translate(centre);
  painter.rotate(item.rotation);
  painter.translate(-centre);
  painter.setOpacity(std::clamp(item.opacity, 0, 100) / 100.0);
  painter.drawImage(target, item.image, QRectF(item.image.rect()));
  painter.restore();
}

QImage RenderTiles(QSize target, const WatermarkItem& item, int referenceWidth, int referenceHeight,
                   int overrideWidth, int overrideHeight) {
  QImage layer(target, QImage::Format_ARGB32);
  layer.fill(Qt::transparent);
  if (referenceWidth <= 0 || referenceHeight <= 0 || target.isEmpty()) return layer;
  const double sx = static_cast<double>(target.width()) / referenceWidth;
  const double sy = static_cast<double>(target.height()) / referenceHeight;
  int w = item.size.width(), h = item.size.height();
  // Both overrides must be non-zero; one alone is ignored.
  if (overrideWidth != 0 && overrideHeight != 0) {
    w = overrideWidth;
    h = overrideHeight;
  }
  const int tw = static_cast<int>(w * sx), th = static_cast<int>(h * sy);
  // Both gaps come from the width. A 100 x 40 item at sx = sy = 2 gives tiles of 200 x 80 with
  // gaps of 80, so columns start every 280 pixels and rows every 160.
  const int gx = static_cast<int>(0.4 * w * sx), gy = static_cast<int>(0.4 * w * sy);
  // A step of zero or less would keep the loops below from ever reaching the edge.
  if (tw + gx <= 0 || th + gy <= 0) return layer;  // nothing to tile; also guards the loops

  QPainter painter(&layer);
  SetHighQuality(painter);
  for (int x = 0; x < target.width(); x += tw + gx) {
    for (int y = 0; y < target.height(); y += th + gy) {
      DrawItem(painter, item, QRectF(x, y, tw, th));
    }
  }
  return layer;
}

}  // namespace watermark
