#pragma once
// SMoveWindow: one selection rectangle laid over a displayed picture (a video frame or a photo).
// The control covers the whole picture area; the rectangle is kept in the picture's own pixels
// (source units) and drawn, moved and resized in control pixels through the letterboxed area.
// The controls of every file live in MoveWindowStore; a mouse press on any of them acts on the
// store's current rectangle of the current file, as the topmost control receives the mouse.
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <algorithm>

#include "player/move_geometry.h"

namespace player {

// Event ids the pages route by.
inline constexpr int kEventMoveWindowPosChange = 30220923;
inline constexpr int kEventMoveWindowChange = 30220924;
inline constexpr int kEventCMCreated = 30221009;
inline constexpr int kEventChangeFinished = 30221010;

class SMoveWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SMoveWindow(QWidget* parent = nullptr);

  // Sets one attribute as the layouts name it ("srcvideo", "movewindow", "ratio", "realminsize",
  // "resize", "clickcreate", "isneedrcetbg", "needActSize", "isalreadyclickcreate", "strickskin",
  // "lefttop", "righttop", "leftbottom", "rightbottom"). False for a value list of the wrong length
  // or an unknown name; nothing changes then.
  bool SetAttribute(const QString& name, const QString& value);

  // The picture's size; resets the rectangle to the whole picture.
  void SetSourceSize(int width, int height);
  int SourceWidth() const { return srcW_; }
  int SourceHeight() const { return srcH_; }
  // The rectangle in source units; one outside the source is not applied.
  void SetBox(const MWBox& box);
  MWBox Box() const { return box_; }
  // The rectangle relative to the picture area in control pixels; empty while not valid.
  MWBox RectInArea() const;
  MWRect Area() const { return area_; }
  MWRect WindowRect() const { return windowRect_; }
  // Not a click-create control, or one whose rectangle has been drawn.
  bool IsValid() const { return !clickCreate_ || drawn_; }
  bool IsPending() const { return clickCreate_ && !drawn_; }
  bool Resizable() const { return resize_; }
  // Dots of this radius drawn on the corners (by the control or a layer below it) resize from the
  // corner when grabbed, their inner half included. 0: no dots.
  void SetHandleRadius(int radiusPx) { handleRadiusPx_ = std::max(radiusPx, 0); }
  bool OnHandle(int x, int y) const;
  // A fixed rectangle is selected by a press but neither moves nor resizes (its place is chosen
  // elsewhere, as a nine-position watermark's).
  enum class Drag { Free, Fixed };
  void SetDrag(Drag drag);
  bool IsFixed() const { return drag_ == Drag::Fixed; }

 signals:
  // After every move or resize step, in source units.
  void PosChanged(int x, int y, int w, int h);
  // A press selected another rectangle of the file: its index in the store.
  void CurrentChanged(int index);
  // A click-create rectangle was drawn: control pixels relative to the picture area.
  void Created(int x, int y, int w, int h);
  // A move or resize begins: the rectangle before it, in source units. A fixed rectangle sends it
  // on a press too, though nothing will change.
  void ChangeStarted(int x, int y, int w, int h);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class MoveWindowStore;
  void Relayout();
  void ApplyWindowRect(const MWRect& rect);
  void Press(QPoint p);
  void DragTo(QPoint p);
  int HitAt(QPoint p) const;
  void Release(QPoint p);
  void ShowCursorFor(int code);
  MWResizeRules Rules() const;

  int srcW_ = 100, srcH_ = 100;
  MWBox box_{0, 0, 100, 100};
  int minW_ = 0, minH_ = 0;  // source units; 0 unset
  int ratioW_ = 0, ratioH_ = 0;
  bool resize_ = true;
  int handleRadiusPx_ = 0;
  Drag drag_ = Drag::Free;
  bool clickCreate_ = false;
  bool drawn_ = false;
  bool creating_ = false;
  bool needRectBg_ = true;
  bool frameOnly_ = false;  // without the tint, a dashed frame (the removal preview)
  bool needActSize_ = false;
  bool alreadyClickCreate_ = false;
  MWRect area_;
  MWRect windowRect_;
  int hitCode_ = kHitNone;
  QPoint dragStart_;
  MWRect rectAtDragStart_;
  MWBox boxAtDragStart_;
  QPixmap borderSkin_, handleSkin_;
  SMoveWindow* dragging_ = nullptr;  // the store's current control a press of this control acts on
};

}  // namespace player
