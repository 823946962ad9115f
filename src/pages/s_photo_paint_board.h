#pragma once
// SPhotoPaintBoard ("painter"): the photo of the remove page on a board that pans and zooms, and
// the marks the user paints, boxes and erases on it, kept in photo pixels by PaintBoardState. The
// widget fills the preview area; the board rectangle is where the photo is drawn inside it.
//
// What is shown is what the export removes: the marks are drawn from the same mask the remove
// task builds, replayed in the order they were made; the before/after preview is the photo
// cleaned by the task's own routine.
#include <QImage>
#include <QPoint>
#include <QThreadPool>
#include <QWidget>

#include <opencv2/core.hpp>

#include <vector>

#include "watermark/paint_board_state.h"

namespace pages {

class BusyCue;

class SPhotoPaintBoard : public QWidget {
  Q_OBJECT
 public:
  explicit SPhotoPaintBoard(QWidget* parent = nullptr);

  watermark::PaintBoardState& State() { return state_; }
  const watermark::PaintBoardState& State() const { return state_; }

  void SetTool(watermark::MarkTool tool);
  watermark::MarkTool Tool() const { return tool_; }
  void SetPenWidth(int width);      // 1..10
  void SetEraserSize(int size);     // 1..10
  int PenWidth() const { return penWidth_; }
  int EraserSize() const { return eraserSize_; }
  // The cursor resource the eraser shows ("circleS1" .. "circleS10"); empty for other tools.
  QString CursorName() const;

  // Shows file i's photo (path read upright, as the remove task reads it). False with a reason
  // when the photo cannot be read; the board then shows the reason and stays usable. A large
  // photo is read on a worker: shown at once at the board's size when it is a JPEG, else after a
  // busy cue; a failure found by the worker is shown the same way later.
  // thumbnail, when of the photo's shape, stands in while a large photo that is no JPEG is read.
  bool ShowFile(int i, const QString& path, QString* reason, const QImage& thumbnail = QImage());
  // The full photo has been read (always so for small photos once ShowFile returned).
  bool PhotoLoaded() const { return !photo_.empty(); }
  // The picture on the board now: the display copy, a quick one while the photo is read, or null.
  const QImage& Shown() const { return shown_; }
  void ZoomIn();
  void ZoomOut();
  void ActualSize();
  void FitToWindow();
  void Undo();
  // An imported mask picture (ReadMaskFile), stretched over the shown photo as one mark. False
  // when no photo is shown or the picture has no white pixel.
  bool ImportMask(const cv::Mat& picture);

  // How the preview and the export fill the marks.
  void SetRemoveMethod(watermark::RemoveMethod method);
  watermark::RemoveMethod RemoveMethod() const { return method_; }
  // Semi-transparent marks given back from under the marked areas (a one-colour mark estimated on
  // this photo alone) instead of filled; what cannot be given back is filled as above.
  void SetUnblend(bool on);
  bool Unblend() const { return unblend_; }
  // Rectangles found by detection (photo pixels), added to the shown photo as drawn ones (each
  // undoable). False when no photo is shown or none was added.
  bool AddFoundMarks(const std::vector<QRect>& areasPx);
  // The before/after preview: the photo cleaned of its marks exactly as the export writes it.
  // The fine fill is computed on a worker with a busy cue (the marks stay shown meanwhile), and so
  // is anything asked for while a large photo is still being read.
  void SetCleanedPreview(bool on);
  bool CleanedPreviewShown() const { return showCleaned_; }
  // The cleaned picture is on screen (not still being computed).
  bool CleanedPreviewReady() const;
  // The current photo with its marks removed, at full resolution (what the export writes).
  QImage CleanedPhoto() const;

 signals:
  // Marks or the view changed (the page updates its undo button).
  void Changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void Finish(QPoint p);
  void EraseAt(QPoint p);
  void RebuildOverlay();
  void UpdateCursor();
  void AfterChange();
  void ShowFailure(int i, const QString& path);
  void StartCleaning();

  struct LoadedPhoto {
    cv::Mat photo;
    QImage display;
    QString error;
  };

  watermark::PaintBoardState state_;
  watermark::MarkTool tool_ = watermark::MarkTool::Move;
  int penWidth_ = 1;
  int eraserSize_ = 1;

  cv::Mat photo_;        // the photo as the task decodes it (BGR, upright)
  QImage shown_;         // the photo for display, at most kPreviewMaxSidePx on its longer side
  QImage standIn_;       // drawn in the photo's place while shown_ is null
  QImage overlay_;       // the marks' mask tinted, at shown_'s size
  QImage cleaned_;       // the before/after preview at shown_'s size
  QString failure_;      // why the photo could not be shown
  bool showCleaned_ = false;
  BusyCue* busy_;
  quint64 loadGeneration_ = 0;   // the photo being read; results for older ones are dropped
  quint64 cleanGeneration_ = 0;  // the cleaned picture being computed; likewise
  watermark::RemoveMethod method_ = watermark::RemoveMethod::Telea;
  bool unblend_ = false;

  bool pressed_ = false;
  QPoint pressPoint_;
  QPoint lastPoint_;
  std::vector<QPoint> stroke_;                    // photo pixels
  std::vector<watermark::MarkRect> eraseSquares_;  // photo pixels
  // The board's workers (photo reading, the fine preview); last, so that it is gone first: the
  // board waits for what runs rather than leave it running past the program's end.
  QThreadPool pool_;
};

}  // namespace pages
