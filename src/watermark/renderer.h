#pragma once
// Watermark rasterising: text into a bitmap, tiled layers, and one item drawn onto a canvas.
// Pure functions over QImage/QPainter; safe on any thread.
#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>

#include "watermark/watermark_model.h"

class QPainter;

namespace watermark {

// The bitmap RenderText makes for a box of boxDisplay shown in a layer of layerSize, for an image
// of imageSize pixels: imageSize * box / layer, at least 1 and at most kMaxTextExtent a side.
QSize TextBitmapSize(QSize boxDisplay, QSize layerSize, QSize imageSize);

// Text coordinates beyond this many pixels cannot be laid out (Qt's text positions are 26.6 fixed
// point); a larger box keeps its text within its first kMaxTextExtent pixels.
constexpr int kMaxTextExtent = 1 << 24;

// Pixels of an image of imageSize per display unit of a layer of layerSize (1 without a layer).
double PixelsPerDisplayUnit(QSize layerSize, QSize imageSize);

// Renders the item's text for a box of boxDisplay (display units) shown in a layer of layerSize,
// for an image of imageSize pixels: the text, at textStyle.fontSize display units, is wrapped at
// the box width and cut at its bottom edge of a bitmap of TextBitmapSize. The layout is made at
// one fixed size and scaled, so a text breaks its lines at the same words on every file and at
// every size. Sets textStyle.font.height to the character height in pixels of the image. With a part (in pixels of that bitmap) only that part is
// rasterised: the image is part's size with its offset() at part's top-left, and DrawItem puts it
// where it belongs in the box. Sets image, size and the text style's measured and bitmap sizes
// (the bitmap sizes are those of the whole box).
void RenderText(WatermarkItem& item, QSize boxDisplay, QSize layerSize, QSize imageSize,
                const std::optional<QRect>& part = std::nullopt);

// The part of a bitmap of `bitmap` pixels, drawn stretched into rect and rotated by degrees about
// its centre (as DrawItem draws it), that lands on `canvas`, with a margin for smoothing; in bitmap
// pixels, within the bitmap, empty when nothing lands.
QRect VisibleBitmapPart(QSize bitmap, const QRectF& rect, int degrees, const QRectF& canvas);

// The size the text takes on one line per line break, laid out as RenderText lays it out, at a
// character height of fontPx.
QSizeF TextLineExtent(const QString& text, const platform::FontBlock& font, double fontPx);

// A transparent layer of target's size covered with copies of the item (tile rows and columns
// with gaps of 40 % of the width), each rotated about its own centre and drawn at the opacity.
// A non-zero override replaces the item's size.
QImage RenderTiles(QSize target, const WatermarkItem& item, int referenceWidth, int referenceHeight,
                   int overrideWidth = 0, int overrideHeight = 0);

// Draws the item's bitmap stretched into rect, rotated about its centre, at the item's opacity; a
// text bitmap of part of its box (RenderText with a part) only over that part.
void DrawItem(QPainter& painter, const WatermarkItem& item, const QRectF& rect);

// Sets the smoothing and interpolation used for every watermark draw.
void SetHighQuality(QPainter& painter);

}  // namespace watermark
