#pragma once
// The watermark description shared by every function: the live item, its text style, the
// per-file state and the apply-to-all template, with the geometric rules every user of the model
// applies identically.
//
// Positions and sizes are display units: the image as fitted (aspect kept, centred) into the
// preview when the file was first shown. Renderers scale them to image pixels.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include "platform/font_block.h"
#include "platform/translated_text.h"

namespace watermark {

enum class WatermarkKind : int { Picture = 0, Text = 1 };
enum class Placement : int { Custom = 0, Tiled = 1, NineGrid = 2 };
enum class AnchorMode : int { Start = 0, Centre = 1, End = 2 };

// A nine-position grid watermark's distance from the edges it sits at: a share of the file's width
// and height, or pixels of the file.
enum class MarginUnit : int { Percent = 0, Px = 1 };
struct GridMargin {
  double x = 1.0;
  double y = 1.0;
  MarginUnit unit = MarginUnit::Percent;
  bool operator==(const GridMargin&) const = default;
};

constexpr int kMaxWatermarksPerFile = 10;
constexpr float kNewItemRatio = 0.311f;
// A new text's character height as a share of the displayed image's height: it reads on any photo.
constexpr double kNewTextHeightRatio = 0.06;
inline constexpr platform::UiText kNoticeTooManyWatermarks{QT_TRANSLATE_NOOP("Kelvora", "最多可添加十个水印！")};

struct TextStyle {
  QString text;  // as typed; may hold line breaks
  int measuredWidth = 0;
  int measuredHeight = 0;
  // Each item keeps its own copy. Its height is kept equal to the text's character height in
  // pixels of the file the text was last rendered for (negative, as the font dialog shows it).
  platform::FontBlock font;
  // Character height in the same units as the item's box (display units of its file), so the
  // text scales with the box wherever the box is scaled. 0: |font.height| pixels of the bitmap.
  double fontSize = 0;
  int bitmapWidth = 0;
  int bitmapHeight = 0;
};

struct WatermarkItem {
  WatermarkKind kind = WatermarkKind::Picture;
  Placement placement = Placement::Custom;
  int rotation = 0;  // degrees clockwise about the box centre
  int opacity = 100;  // 0..100
  int sizePercent = 31;
  QSize size{0, 0};        // display units
  QPoint position{0, 0};   // top-left, display units
  TextStyle textStyle;
  QImage image;  // shared, never changed in place (ARGB32)
  int nineCell = 4;
  GridMargin margin;
  // Not 0: the size follows each file rather than the box: a text's character height in percent
  // of the file's height, a picture's width in percent of the file's width.
  double relativeSize = 0;
  QString source;  // picture path
};

struct FileWatermarkState {
  int displayWidth = 0;
  int displayHeight = 0;
  int viewWidth = 0;
  int viewHeight = 0;
  bool displayFixed = false;
  float newItemRatio = kNewItemRatio;
  int selectedItem = -1;
  int imageWidth = 0;
  int imageHeight = 0;
  int templatesApplied = 0;
  int selectedText = -1;
  int selectedPicture = -1;
  int textCount = 0;
  int pictureCount = 0;
};

struct WatermarkTemplate {
  float relX = 0;
  float relY = 0;
  int width = 0;
  int height = 0;
  int refWidth = 0;
  int refHeight = 0;
  AnchorMode anchorX = AnchorMode::Start;
  AnchorMode anchorY = AnchorMode::Start;
  int lastFileIndex = 0;
  int pendingFiles = 0;
  int nineCell = 4;
  int opacity = 100;
  int rotation = 0;
  int sizePercent = 31;  // a picture's size control, as the item had it
  GridMargin margin;
  double relativeSize = 0;  // as WatermarkItem::relativeSize
  QImage image;
  TextStyle textStyle;
  WatermarkKind kind = WatermarkKind::Picture;
  Placement placement = Placement::Custom;
};

// Position of an item of the given size on cell 0..8 of the nine-position grid of a frame of
// `display` units, each unit pixelsPerUnit pixels of the file (for a margin in pixels).
QPoint NineGridPosition(int cell, QSize display, QSize item, const GridMargin& margin = {}, double pixelsPerUnit = 1.0);

// Box of a picture at p percent of the display width, keeping its top-left; shrunk to the
// largest box of the picture's aspect that still fits when it would reach past the image.
QSize PictureBoxForPercent(int percent, QPoint topLeft, QSize display, QSize bitmap);

// Apply-to-all record made from one item of a file shown at `display`, for a batch of fileCount.
WatermarkTemplate MakeTemplateFromItem(const WatermarkItem& item, QSize display, int fileCount);

// The item a template becomes on a frame of `target` (display units or image pixels, each unit
// pixelsPerUnit pixels of the file). Text items come back with the template's bitmap and their
// fontSize scaled as the box was; callers render the text again at the new size. A grid item
// takes its cell with its margin on the target; a relative size is taken from the target.
WatermarkItem RecreateFromTemplate(const WatermarkTemplate& tmpl, QSize target, double pixelsPerUnit = 1.0);

// Image fitted into an area with its aspect kept (height first), as the preview shows it.
QSize FitImage(QSize image, QSize area);

}  // namespace watermark
