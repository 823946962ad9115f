#pragma once
// What the paint board of the photo remove page knows, without any widget: one mark set per file
// of the batch with its view (the board rectangle in which the photo is drawn, inside the board's
// parent), the undo list of marks and view changes, and the apply-to-all history that later
// files receive, scaled, when they are first shown or exported.
//
// Coordinates: the board rectangle and board points are pixels of the board's parent (the preview
// area); marks are pixels of the photo as the user sees it (upright). UI thread only.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

#include "watermark/mark_set.h"

namespace watermark {

// One apply-to-all record: the last mark of a photo, with that photo's size.
struct HistoryEntry {
  QSize photo;
  MarkTool kind = MarkTool::Rectangle;  // Rectangle, Pen, Eraser or Mask
  MarkRect rect;
  std::vector<QPoint> points;
  int width = 1;
  std::vector<MarkRect> squares;
  MarkMask mask;
  int lastFileIndex = 0;  // the highest file index known when recorded
};

// The view of one photo on the board.
struct BoardView {
  QSize photo;                 // pixel size of the photo; empty until a photo was shown
  QRect board;                 // where the photo is drawn, in parent pixels
  QSize zoomStep;              // the board size of the last fit to window
  QRect remembered;            // set by a zoom out that hit the minimum; the next zoom in returns to it
  std::vector<QRect> undoRects;  // earlier board rectangles, for undoing pans and zooms
};

// The smallest board a zoom out leaves.
inline constexpr int kMinBoardWidthPx = 32;
inline constexpr int kMinBoardHeightPx = 24;

class PaintBoardState {
 public:
  // Files. AddFiles appends n empty sets (after an import). SelectFile makes file i current; when
  // its photo size differs from the one its view holds (or it was never shown) the view is reset
  // and fitted into parent; then the history entries it has not received are added, scaled.
  void AddFiles(int n);
  void SelectFile(int i, QSize photo, QSize parent);
  // File k left the list: its set goes and history indexes at or above k come down by one.
  void RemoveFile(int k);
  void Clear();  // every set and the history
  int FileCount() const { return static_cast<int>(files_.size()); }
  int Current() const { return current_; }

  const MarkSet& Marks() const;  // of the current file (an empty set without one)
  const MarkSet& MarksOf(int i) const;
  const BoardView& View() const;

  // Board point (parent pixels) to photo pixel: the photo's centre plus the offset from the
  // board's centre divided by the zoom, truncated, clamped to 0..width and 0..height.
  QPoint BoardToPhoto(QPoint boardPoint) const;
  // Photo pixel to board point (the inverse, for drawing).
  QPointF PhotoToBoard(QPointF photoPoint) const;
  // Board pixels per photo pixel; 0 without a photo.
  double Zoom() const;
  // Half the side of the eraser square, in photo pixels, for eraserSize 1..10.
  int EraserHalfSidePx(int eraserSize) const;

  // View changes. Each one carried out saves the board rectangle for undo and records a move
  // operation; a refused one changes and records nothing and returns false.
  void Fit(QSize parent);          // the zoom step becomes the fitted size
  bool ActualSize(QSize parent);   // one board pixel per photo pixel, centred
  bool ZoomIn();
  bool ZoomOut();
  // A pan by the mouse: BeginPan remembers the rectangle, PanTo offsets it from the start by
  // delta, EndPan records it for undo when it moved (a click records nothing).
  void BeginPan();
  void PanTo(QPoint delta);
  void EndPan();
  // Moves the board by delta as part of the view change just made (a zoom about the cursor):
  // nothing more is recorded, and undoing that change puts the board back where it was before.
  void ShiftBoard(QPoint delta);

  // Marks, in photo pixels; each is recorded with its operation. A rectangle whose corners are the
  // same point is not recorded (false).
  bool AddRect(QPoint a, QPoint b);
  void AddStroke(std::vector<QPoint> points, int width);
  void AddEraseGroup(std::vector<MarkRect> squares);
  // An imported mask picture, stretched over the current photo. False when it has no white pixel
  // or no photo is shown: nothing is recorded.
  bool AddMask(const cv::Mat& picture);

  bool CanUndo() const;
  // Reverses the last operation (mark or view change); false when there is none.
  bool Undo();

  // Apply to all: records the current file's most recent mark with its photo size. False when the
  // file has no mark (pans and zooms only): nothing is recorded.
  bool RecordLastMark();
  const std::vector<HistoryEntry>& History() const { return history_; }

  // File i's marks as the export uses them: its own set plus the history entries it has not
  // received that cover it, scaled from each entry's photo size to photo.
  MarkSet MarksForExport(int i, QSize photo) const;

 private:
  struct FileState {
    MarkSet marks;
    BoardView view;
    int historyApplied = 0;
  };
  FileState* CurrentFile();
  const FileState* CurrentFile() const;
  void SaveBoardForUndo(FileState& f);
  static void AddEntry(MarkSet& marks, const HistoryEntry& entry, QSize photo);

  std::vector<FileState> files_;
  int current_ = -1;
  std::vector<HistoryEntry> history_;
  QRect panStart_;
  bool panning_ = false;
};

}  // namespace watermark
