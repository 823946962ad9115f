#pragma once
// The removal marks of one photo and what the remove task does with them: a one-channel mask at
// the photo's full resolution, and Telea inpainting of the masked pixels.
//
// Coordinates are pixels of the photo as the user sees it (upright, EXIF orientation applied).
// Marks are replayed in the order the user made them: an eraser pass clears only what was marked
// before it, later marks cover it again.
#include <QPoint>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <vector>

namespace watermark {

// The tool in use when a mark was made; one `operations` entry per mouse press. Mask is an
// imported black-and-white picture.
enum class MarkTool : int { Move = 0, Rectangle = 1, Pen = 2, Eraser = 3, Mask = 4 };

// Corners are inclusive, as the rectangle tool records them.
struct MarkRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const MarkRect&) const = default;
};

// An imported mask: its white pixels (255; the rest 0) stretched over `area` of the photo. Only the
// part of the picture that holds white pixels is kept; the pixels are shared between copies.
struct MarkMask {
  cv::Mat pixels;  // CV_8UC1, 0 or 255
  cv::Rect area;   // photo pixels
};

struct MarkSet {
  std::vector<std::vector<QPoint>> strokes;  // points sampled while the pen moved
  std::vector<int> strokeWidths;             // pen width when each stroke began
  std::vector<MarkRect> rects;
  std::vector<std::vector<MarkRect>> eraseGroups;  // one group per eraser drag
  std::vector<MarkMask> masks;
  std::vector<int> operations;                     // MarkTool values, in order

  void AddRect(const MarkRect& rect);
  void AddStroke(std::vector<QPoint> points, int width);
  void AddEraseGroup(std::vector<MarkRect> squares);
  void AddMask(MarkMask mask);
  // True when some operation is a rectangle, pen, eraser or mask.
  bool HasWork() const;
};

// A mask picture read from a file: white (255) where a pixel is brighter than mid-grey once laid
// over black, so fully transparent pixels are black; 0 elsewhere. Read as photos are (any file
// name, upright, the pixel limit applies). Empty with a reason when it cannot be read.
cv::Mat ReadMaskFile(const QString& path, QString* error);

// A black-and-white picture of any size stretched over a photo of size photo and cut to its white
// pixels. The area is empty when the picture has no white pixel.
MarkMask MaskOver(const cv::Mat& picture, QSize photo);

// Telea radius used by the remove task.
constexpr double kInpaintRadius = 10.0;

// The marks rebuilt as a mask of rows x cols (0 = keep, 255 = fill in). Operations beyond the
// recorded marks of their kind and move entries are skipped; a stroke width below 1 draws 1.
cv::Mat BuildMask(const MarkSet& marks, int rows, int cols);

// The marks carried to a photo of another size the way apply-to-all carries them: x divided by
// from.width / to.width and y by from.height / to.height, truncated; stroke widths are multiplied
// by the mean of the two ratios, rounded, at least 1, so a stroke still covers what it covered.
// A mask's area scales the same way (its far edges too, so a mask over the whole photo stays over
// the whole photo). Unchanged when either size is empty.
MarkSet ScaleMarks(const MarkSet& marks, QSize from, QSize to);

// A stroke width carried from a photo of size from to one of size to, as ScaleMarks does it.
int ScaleStrokeWidth(int width, QSize from, QSize to);

// Telea consults only pixels within its range (the radius rounded and clamped to 1..100) of the
// mask, so inpainting the mask's bounding box grown by range + 1 pixels gives exactly the pixels
// that inpainting the whole photo gives. Empty when the mask has no marked pixel.
cv::Rect InpaintWindow(const cv::Mat& mask, double radius);

// Fills the masked pixels of photo (8-bit, 1 or 3 channels, same size as mask) in place, working
// only inside InpaintWindow. False with a reason when OpenCV refuses the input; photo is then
// unchanged.
bool InpaintMarked(cv::Mat& photo, const cv::Mat& mask, double radius, QString* error = nullptr);

// How the remove task fills marked pixels: Telea (radius kInpaintRadius, the default) or the
// finer, slower filling that copies texture from around the mark (fine_inpaint.h).
enum class RemoveMethod { Telea, Fine };

// InpaintMarked or InpaintFine, by method; the same contract.
bool FillMarked(cv::Mat& photo, const cv::Mat& mask, RemoveMethod method, QString* error = nullptr);
// The part of the photo FillMarked reads and writes for method: filling any rectangle holding it
// gives the pixels filling the whole photo gives. Empty when the mask has no marked pixel.
cv::Rect FillWindow(const cv::Mat& mask, RemoveMethod method);

}  // namespace watermark
