#include "watermark/renderer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace watermark {

void SetHighQuality(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
}

void RenderText(WatermarkItem& item, QSize boxDisplay, QSize layerSize, QSize imageSize) {
  int bw = boxDisplay.width(), bh = boxDisplay.height();
  if (layerSize.width() > 0 && layerSize.height() > 0) {
    bw = static_cast<int>(static_cast<qint64>(imageSize.width()) * boxDisplay.width() / layerSize.width());
    bh = static_cast<int>(static_cast<qint64>(imageSize.height()) * boxDisplay.height() / layerSize.height());
  }
  bw = std::max(bw, 1);
  bh = std::max(bh, 1);

  QImage bitmap(bw, bh, QImage::Format_ARGB32);
  bitmap.fill(Qt::transparent);
  const QFont font = platform::ToQFont(item.textStyle.font);
  const QRectF layout(0, 0, bw, bh);
  {
    QPainter painter(&bitmap);
    SetHighQuality(painter);
    painter.setFont(font);
    painter.setPen(platform::ToQColor(item.textStyle.font));
    painter.setClipRect(layout);  // whatever does not fit the height is cut off
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(layout, item.textStyle.text, option);
  }
  const QRectF measured = QFontMetricsF(font).boundingRect(layout, Qt::TextWordWrap, item.textStyle.text);
  item.textStyle.measuredWidth = static_cast<int>(measured.width() + 0.5);
  item.textStyle.measuredHeight = static_cast<int>(measured.height() + 0.5);
  item.textStyle.bitmapWidth = bw;
  item.textStyle.bitmapHeight = bh;
  item.image = bitmap;
  item.size = boxDisplay;
}

void DrawItem(QPainter& painter, const WatermarkItem& item, const QRectF& rect) {
  if (item.image.isNull() || rect.isEmpty()) return;
  painter.save();
  const QPointF centre = rect.center();
  painter.translate(centre);
  painter.rotate(item.rotation);
  painter.translate(-centre);
  painter.setOpacity(std::clamp(item.opacity, 0, 100) / 100.0);
  painter.drawImage(rect, item.image, QRectF(item.image.rect()));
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
  if (overrideWidth != 0 && overrideHeight != 0) {
    w = overrideWidth;
    h = overrideHeight;
  }
  const int tw = static_cast<int>(w * sx), th = static_cast<int>(h * sy);
  const int gx = static_cast<int>(0.4 * w * sx), gy = static_cast<int>(0.4 * w * sy);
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
