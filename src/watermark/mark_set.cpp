/*
 * Replays a photo's marks into a 0/255 mask and fills the masked pixels from their surroundings.
 * Each Add method appends to the list of its kind and to operations; BuildMask walks operations
 * and takes the next item of the matching list, so the order within the lists has to agree with
 * operations. ReadMaskFile and MaskOver bring an imported picture into the form AddMask takes, and
 * ScaleMarks carries a whole set to another photo size. FillMarked picks the filling method; the
 * Telea one works on a window around the mask.
 */
#include "watermark/mark_set.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>

#include "watermark/fine_inpaint.h"
#include "watermark/photo_io.h"

namespace watermark {

namespace {

// cv::line refuses thicknesses outside 1..32767 (it would throw).
int LineThickness(int width) { return std::clamp(width, 1, 32767); }

// Scales and truncates like the apply-to-all copy, saturating instead of overflowing.
int ScaleCoordinate(int v, double factor) {
  const double scaled = v / factor;
  // A factor of 0 gives infinity or NaN, and then v stays as it was. The clamp below comes before
  // the cast because converting an out-of-range double to int is undefined. With factor 4, 4003
  // becomes 1000 and -7 becomes -1.
  if (!std::isfinite(scaled)) return v;
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::trunc(scaled), lo, hi));
}

MarkRect ScaleRect(const MarkRect& r, double c, double d) {
  return {ScaleCoordinate(r.left, c), ScaleCoordinate(r.top, d), ScaleCoordinate(r.right, c),
          ScaleCoordinate(r.bottom, d)};
}

// Both corners are painted: left 2 and right 5 cover columns 2 to 5. OpenCV clips what lies
// outside the mask.
void FillRect(cv::Mat& mask, const MarkRect& r, int value) {
  cv::rectangle(mask, cv::Point(r.left, r.top), cv::Point(r.right, r.bottom), cv::Scalar(value), -1, 8, 0);
}

// Brighter than mid-grey counts as white.
constexpr int kMaskThreshold = 127;

// The mask's picture stretched over its area; only the part inside the photo is written.
void DrawMask(cv::Mat& mask, const MarkMask& m) {
  if (m.pixels.empty() || m.area.width <= 0 || m.area.height <= 0) return;
  const cv::Rect visible = m.area & cv::Rect(0, 0, mask.cols, mask.rows);
  if (visible.empty()) return;
  cv::Mat stretched = m.pixels;
  if (m.area.size() != m.pixels.size()) {
    const bool shrinking = m.area.width < m.pixels.cols && m.area.height < m.pixels.rows;
    // The sizes differ here, so resize allocates a new buffer and the pixels shared with m are not
    // overwritten.
    cv::resize(m.pixels, stretched, m.area.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  // Shifts the visible part into the stretched picture's own coordinates: an area starting at x =
  // -20 is read from column 20. Stretching can leave greys along edges, hence the threshold; black
  // pixels write nothing, so earlier marks under them survive.
  const cv::Mat white = stretched(visible - m.area.tl()) > kMaskThreshold;
  mask(visible).setTo(255, white);
}

}  // namespace

void MarkSet::AddMask(MarkMask mask) {
  masks.push_back(std::move(mask));
  operations.push_back(static_cast<int>(MarkTool::Mask));
}

void MarkSet::AddRect(const MarkRect& rect) {
  rects.push_back(rect);
  operations.push_back(static_cast<int>(MarkTool::Rectangle));
}

void MarkSet::AddStroke(std::vector<QPoint> points, int width) {
  strokes.push_back(std::move(points));
  strokeWidths.push_back(width);
  operations.push_back(static_cast<int>(MarkTool::Pen));
}

void MarkSet::AddEraseGroup(std::vector<MarkRect> squares) {
  eraseGroups.push_back(std::move(squares));
  operations.push_back(static_cast<int>(MarkTool::Eraser));
}

// Judges by operations alone: a set with just an eraser pass has work, although BuildMask gives an
// all-zero mask for it.
bool MarkSet::HasWork() const {
  return std::any_of(operations.begin(), operations.end(), [](int op) {
    return op == static_cast<int>(MarkTool::Rectangle) || op == static_cast<int>(MarkTool::Pen) ||
           op == static_cast<int>(MarkTool::Eraser) || op == static_cast<int>(MarkTool::Mask);
  });
}

cv::Mat BuildMask(const MarkSet& marks, int rows, int cols) {
  cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC1);
  // One counter per kind of mark: the operations Rectangle, Pen, Rectangle take rects[0],
  // strokes[0] and rects[1].
  size_t s = 0, r = 0, g = 0, k = 0;
  for (const int op : marks.operations) {
    switch (static_cast<MarkTool>(op)) {
      case MarkTool::Pen:
        if (s < marks.strokes.size()) {
          const int width = s < marks.strokeWidths.size() ? marks.strokeWidths[s] : 1;
          bool havePrevious = false;
          cv::Point previous;
          for (const QPoint& p : marks.strokes[s]) {
            const cv::Point point(p.x(), p.y());
            // The first point is joined to itself, so a stroke of a single point still leaves a
            // dot of the pen's width.
            if (!havePrevious) {
              previous = point;
              havePrevious = true;
            }
            cv::line(mask, previous, point, cv::Scalar(255), LineThickness(width), 8, 0);
            previous = point;
          }
          ++s;
        }
        break;
      case MarkTool::Rectangle:
        if (r < marks.rects.size()) FillRect(mask, marks.rects[r++], 255);
        break;
      case MarkTool::Eraser:
        if (g < marks.eraseGroups.size()) {
          for (const MarkRect& square : marks.eraseGroups[g]) FillRect(mask, square, 0);
          ++g;
        }
        break;
      case MarkTool::Mask:
        if (k < marks.masks.size()) DrawMask(mask, marks.masks[k++]);
        break;
      default:
        break;  // move, or a value no tool has
    }
  }
  return mask;
}

MarkSet ScaleMarks(const MarkSet& marks, QSize from, QSize to) {
  if (from.isEmpty() || to.isEmpty() || from == to) return marks;
  // These are from over to because ScaleCoordinate divides: going from 3000 to 1500 pixels wide
  // gives c = 2, and x = 30 becomes 15.
  const double c = static_cast<double>(from.width()) / to.width();
  const double d = static_cast<double>(from.height()) / to.height();
  MarkSet out = marks;
  for (auto& stroke : out.strokes)
    for (QPoint& p : stroke) p = QPoint(ScaleCoordinate(p.x(), c), ScaleCoordinate(p.y(), d));
  for (int& width : out.strokeWidths) width = ScaleStrokeWidth(width, from, to);
  for (MarkRect& rect : out.rects) rect = ScaleRect(rect, c, d);
  for (auto& group : out.eraseGroups)
    for (MarkRect& square : group) square = ScaleRect(square, c, d);
  for (MarkMask& m : out.masks) {
    const int left = ScaleCoordinate(m.area.x, c), top = ScaleCoordinate(m.area.y, d);
    const int right = ScaleCoordinate(m.area.x + m.area.width, c);
    const int bottom = ScaleCoordinate(m.area.y + m.area.height, d);
    // The width comes from the scaled edges: x = 3 and width 3 at c = 2 give edges 1 and 3, so
    // width 2. The minimum of 1 keeps a tiny area from vanishing, as DrawMask skips one without
    // width or height.
    m.area = cv::Rect(left, top, std::max(1, right - left), std::max(1, bottom - top));
  }
  return out;
}

int ScaleStrokeWidth(int width, QSize from, QSize to) {
  if (from.isEmpty() || to.isEmpty() || from == to) return width;
  // Here the ratio is to over from, the inverse of the factors in ScaleMarks. At half size in both
  // directions a width of 15 gives 7.5, rounded to 8.
  const double ratio = (static_cast<double>(to.width()) / from.width() +
                        static_cast<double>(to.height()) / from.height()) / 2;
  const double scaled = std::round(width * ratio);
  return static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<int>::max())));
}

cv::Mat ReadMaskFile(const QString& path, QString* error) {
  QImage picture = DecodePhoto(path, Pages::FirstOnly, error);
  if (picture.isNull()) return {};
  // Premultiplied: a pixel's colour laid over black, so transparent pixels come out black.
  picture = std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull()) {
    if (error) *error = QStringLiteral("out of memory");
    return {};
  }
  cv::Mat mask(picture.height(), picture.width(), CV_8UC1);
  for (int y = 0; y < picture.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    auto* out = mask.ptr<uchar>(y);
    // qGray ignores alpha, but the premultiplied colour already carries it: white at alpha 100
    // reads as 100 and turns 0, while at alpha 128 it turns 255.
    for (int x = 0; x < picture.width(); ++x) out[x] = qGray(line[x]) > kMaskThreshold ? 255 : 0;
  }
  return mask;
}

MarkMask MaskOver(const cv::Mat& picture, QSize photo) {
  if (picture.empty() || photo.isEmpty() || picture.type() != CV_8UC1) return {};
  const cv::Rect box = cv::boundingRect(picture > kMaskThreshold);
  if (box.empty()) return {};
  const double sx = static_cast<double>(photo.width()) / picture.cols;
  const double sy = static_cast<double>(photo.height()) / picture.rows;
  // Edges round outwards. A picture 200 wide over a photo 1000 wide has sx = 5, so its columns
  // 10..19 cover photo columns 50..99.
  const int left = static_cast<int>(std::floor(box.x * sx)), top = static_cast<int>(std::floor(box.y * sy));
  const int right = static_cast<int>(std::ceil(box.br().x * sx)), bottom = static_cast<int>(std::ceil(box.br().y * sy));
  // The clone lets the full picture's memory go; a plain crop would keep it alive.
  return {picture(box).clone(), cv::Rect(left, top, std::max(1, right - left), std::max(1, bottom - top))};
}

cv::Rect InpaintWindow(const cv::Mat& mask, double radius) {
  if (mask.empty()) return {};
  const cv::Rect box = cv::boundingRect(mask);
  if (box.empty()) return {};
  const int range = std::clamp(cvRound(radius), 1, 100);
  const int grow = range + 1;
  // Radius 10 gives grow = 11: marked columns 100..104 need window columns 89..115, cut at the
  // photo's edges below.
  const cv::Rect window(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow);
  return window & cv::Rect(0, 0, mask.cols, mask.rows);
}

bool InpaintMarked(cv::Mat& photo, const cv::Mat& mask, double radius, QString* error) {
  if (photo.size() != mask.size() || mask.type() != CV_8UC1) {
    if (error) *error = QStringLiteral("mask does not match the photo");
    return false;
  }
  const cv::Rect window = InpaintWindow(mask, radius);
  if (window.empty()) return true;  // nothing marked
  try {
    cv::Mat filled;
    // As grow is at least 2, the window is thinner than 2 pixels only when the photo itself is one
    // pixel wide or high.
    if (window.width >= 2 && window.height >= 2) {
      cv::inpaint(photo(window), mask(window), filled, radius, cv::INPAINT_TELEA);
    } else {
      // OpenCV's Telea reads outside a picture one pixel high or wide (and crashes): such a
      // picture is inpainted with two copies of itself and of its mask on each side, then cut back.
      const int padY = window.height < 2 ? 2 : 0, padX = window.width < 2 ? 2 : 0;
      cv::Mat paddedPhoto, paddedMask;
      cv::copyMakeBorder(photo(window), paddedPhoto, padY, padY, padX, padX, cv::BORDER_REPLICATE);
      cv::copyMakeBorder(mask(window), paddedMask, padY, padY, padX, padX, cv::BORDER_REPLICATE);
      cv::inpaint(paddedPhoto, paddedMask, filled, radius, cv::INPAINT_TELEA);
      filled = filled(cv::Rect(padX, padY, window.width, window.height)).clone();
    }
    // Copied back only once inpainting has succeeded, so an exception above leaves photo as it
    // was.
    filled.copyTo(photo(window));
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return false;
  }
  return true;
}

cv::Rect FillWindow(const cv::Mat& mask, RemoveMethod method) {
  if (method == RemoveMethod::Telea || mask.empty()) return InpaintWindow(mask, kInpaintRadius);
  const cv::Rect box = cv::boundingRect(mask);
  if (box.empty()) return {};
  const int m = kFineInpaintMarginPx;
  return cv::Rect(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m) & cv::Rect(0, 0, mask.cols, mask.rows);
}

// The radius here has to match the one in FillWindow, or the window no longer fits what Telea
// reads. A third method would run Telea here but get the fine margin there, so both functions need
// a case for it.
bool FillMarked(cv::Mat& photo, const cv::Mat& mask, RemoveMethod method, QString* error) {
  return method == RemoveMethod::Fine ? InpaintFine(photo, mask, error) : InpaintMarked(photo, mask, kInpaintRadius, error);
}

}  // namespace watermark
