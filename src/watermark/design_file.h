#pragma once
// The design file of the batch front ends: the watermarks of a batch as the user would design
// them on one picture, in JSON.
//
//   {"reference": {"width": 1600, "height": 900},
//    "watermarks": [
//      {"type": "text", "text": "...", "font": {"family": "...", "height": -48, "weight": 700,
//       "italic": false, "underline": false, "strikeOut": false, "color": "#FFFFFF"},
//       "x": 1000, "y": 760, "width": 560, "height": 110, "rotation": 0, "opacity": 70,
//       "placement": "custom"},
//      {"type": "picture", "path": "logo.png", "sizePercent": 20, "x": 40, "y": 40,
//       "placement": "grid", "cell": 0, "margin": {"x": 2, "y": 2, "unit": "percent"}},
//      {"type": "picture", "path": "logo.png", "width": 120, "placement": "tiled"}]}
//
// Geometry is in display units of the reference frame (at least 16 x 16), which defaults to the
// first picture's pixel size. A design is applied the way apply-to-all carries one file's watermarks to a batch:
// each watermark is made on the reference frame, a template is made from it, and the template is
// re-created on every file at that file's size.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "platform/font_block.h"
#include "services/file_list.h"
#include "watermark/watermark_model.h"

namespace watermark {

class WatermarkBatch;

struct DesignWatermark {
  WatermarkKind kind = WatermarkKind::Text;
  QString text;                // text watermarks
  platform::FontBlock font;    // text watermarks; the page's default block where not given
  std::optional<double> fontPx;  // text watermarks: a negative font height, fractions kept
  QString picturePath;         // picture watermarks: absolute path
  QImage picture;              // picture watermarks: loaded upright, ARGB32
  std::optional<int> x, y;     // absent: centred like a new item
  std::optional<int> width, height;  // absent: the new item's size (pictures: height by aspect)
  // Pictures: width as a percentage of each file's width (10 to 100). Texts: character height as a
  // percentage of each file's height.
  std::optional<double> sizePercent;
  GridMargin margin;  // grid placement only
  int rotation = 0;
  int opacity = 100;
  Placement placement = Placement::Custom;
  int cell = 4;
};

struct Design {
  QSize reference;  // invalid when the file gives none
  std::vector<DesignWatermark> watermarks;
};

// Parses and checks a design; picture paths are resolved against baseFolder and the pictures are
// loaded. False with a message naming the offending field ("watermarks[1].cell: ...") when the
// design is invalid.
bool ParseDesign(const QByteArray& json, const QString& baseFolder, Design* design, QString* error);
// Reads a design from a regular file of at most 4 MiB (never more than that plus one byte is read);
// devices, FIFOs and folders are refused with a "design:" message.
bool LoadDesignFile(const QString& path, Design* design, QString* error);

// The file-list entry that stands for the reference frame: no picture behind it and no pixel size
// (ApplyDesign gives the frame its size). Put it at index 0 of the batch's file list, before the
// files the design is applied to.
shell::FileItemPtr MakeReferenceEntry();

// Designs every watermark on file 0 of the batch (the reference entry, displayed at `reference`
// in a layer of that size), makes a template of each, and takes the export snapshot. The batch
// must have loaded its files (reference entry first). File i >= 1 then renders with
// RenderFile(path, i, source). False with a message when the batch refuses a watermark.
bool ApplyDesign(const Design& design, QSize reference, WatermarkBatch* batch, QString* error);

// Adds a design to a batch shown in the window: every watermark, laid out on the design's frame,
// becomes a template for every file of the batch (as apply-to-all makes them) and appears at
// once on the file shown. False with a message when the design has no frame or is refused.
bool AddDesignToBatch(const Design& design, WatermarkBatch* batch, QString* error);

}  // namespace watermark
