#pragma once
// Watermark rasterising: text into a bitmap, tiled layers, and one item drawn onto a canvas.
// Pure functions over QImage/QPainter; safe on any thread.
#include <QImage>
#include <QRect>
#include <QSize>

#include "watermark/watermark_model.h"

class QPainter;

namespace watermark {

// Renders the item's text for a box of boxDisplay (display units) shown in a layer of layerSize,
// for an image of imageSize pixels: bitmap of imageSize * box / layer, text wrapped at the box
// width and cut at its bottom edge. Sets image, size and the text style's measured sizes.
void RenderText(WatermarkItem& item, QSize boxDisplay, QSize layerSize, QSize imageSize);

// A transparent layer of target's size covered with copies of the item (tile rows and columns
// with gaps of 40 % of the width), each rotated about its own centre and drawn at the opacity.
// A non-zero override replaces the item's size.
QImage RenderTiles(QSize target, const WatermarkItem& item, int referenceWidth, int referenceHeight,
                   int overrideWidth = 0, int overrideHeight = 0);

// Draws the item's bitmap stretched into rect, rotated about its centre, at the item's opacity.
void DrawItem(QPainter& painter, const WatermarkItem& item, const QRectF& rect);

// Sets the smoothing and interpolation used for every watermark draw.
void SetHighQuality(QPainter& painter);

}  // namespace watermark
