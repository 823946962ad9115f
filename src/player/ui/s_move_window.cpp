/*
 * Keeps one rectangle in two forms, box_ in source units and windowRect_ in control pixels, tied
 * together by area_, the letterboxed place of the picture. Layout changes run from box_ to
 * windowRect_ through Relayout; drawing and dragging compute new pixels first and derive box_ from
 * them. A press is not always handled by the control that receives it: it goes to the store's
 * current control, which dragging_ remembers so that later moves and the release reach it in its
 * own coordinates. Painting reads only the pixel form, so area_ and windowRect_ must be up to date
 * before update().
 */
#include "player/ui/s_move_window.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "player/ui/move_window_store.h"

namespace player {

namespace {

const QColor kFillColour(50, 94, 251, 74);
const QColor kOutlineColour(50, 94, 251);
const QColor kHandleColour(50, 94, 251);

// On failure out may already be partly filled: "3,x" with count 2 writes 3 and then returns false.
// Callers must therefore not use out unless the result is true.
bool ParseInts(const QString& value, int count, int* out) {
  const QStringList parts = value.split(QLatin1Char(','));
  if (parts.size() != count) return false;
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    out[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  return true;
}

// Only "0" and "false" in any case mean false; every other text, "no" included, counts as true.
bool ParseBool(const QString& value) {
  const QString v = value.trimmed().toLower();
  return v != QLatin1String("0") && v != QLatin1String("false");
}

Qt::CursorShape Shape(MWCursor cursor) {
  switch (cursor) {
    case MWCursor::SizeVer: return Qt::SizeVerCursor;
    case MWCursor::SizeHor: return Qt::SizeHorCursor;
    case MWCursor::SizeFDiag: return Qt::SizeFDiagCursor;
    case MWCursor::SizeBDiag: return Qt::SizeBDiagCursor;
    case MWCursor::Move: return Qt::SizeAllCursor;
    case MWCursor::Arrow: break;
  }
  return Qt::ArrowCursor;
}

// Matches exactly the mark Relayout stores when the picture has no area. A rectangle that merely
// lies beyond the area is not recognised by this test.
bool IsOutside(const MWRect& r) { return r == MWRect{-1, -1, -1, -1}; }

// A distance in control pixels as source units, rounded towards zero either way.
int ScaleDelta(int delta, int src, int area) {
  // The product is formed in 64 bits because delta times src can exceed an int. With src 1920 and
  // area 960, a delta of 5 gives 10; with src 100 and area 300, -2 gives 0.
  return area > 0 ? static_cast<int>(static_cast<long long>(delta) * src / area) : 0;
}

}  // namespace

SMoveWindow::SMoveWindow(QWidget* parent) : QWidget(parent) {
  // Without tracking, moves would arrive only while a button is held and the hover cursor would
  // not change.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

bool SMoveWindow::SetAttribute(const QString& name, const QString& value) {
  // The name is lowercased first, so the keys compared below have to be written in lower case to
  // match.
  const QString key = name.toLower();
  int v[4];
  if (key == QLatin1String("srcvideo")) {
    if (!ParseInts(value, 2, v)) return false;
    if (v[0] >= 0 && v[1] >= 0) SetSourceSize(v[0], v[1]);
  } else if (key == QLatin1String("ratio")) {
    if (!ParseInts(value, 2, v)) return false;
    if (v[0] < 0 || v[1] < 0) {
      ratioW_ = 0;
      ratioH_ = 1;
    } else {
      ratioW_ = v[0];
      ratioH_ = v[1];
    }
  } else if (key == QLatin1String("realminsize")) {
    if (!ParseInts(value, 2, v)) return false;
    if (v[0] >= 0 && v[1] >= 0) {
      minW_ = v[0];
      minH_ = v[1];
    }
  } else if (key == QLatin1String("movewindow")) {
    if (!ParseInts(value, 4, v)) return false;
    // Order matters: "srcvideo" resets the rectangle and sets the limits for this one. With the
    // initial 100x100 source, "0,0,640,360" is left unapplied by SetBox, although the attribute
    // still returns true.
    SetBox({v[0], v[1], v[2], v[3]});
  } else if (key == QLatin1String("resize")) {
    resize_ = ParseBool(value);
  } else if (key == QLatin1String("clickcreate")) {
    clickCreate_ = ParseBool(value);
  } else if (key == QLatin1String("isneedrcetbg")) {
    needRectBg_ = ParseBool(value);
  } else if (key == QLatin1String("frameonly")) {
    frameOnly_ = ParseBool(value);
  } else if (key == QLatin1String("needactsize")) {
    needActSize_ = ParseBool(value);
  } else if (key == QLatin1String("isalreadyclickcreate")) {
    alreadyClickCreate_ = ParseBool(value);
  } else if (key == QLatin1String("strickskin")) {
    borderSkin_ = QPixmap(value);
  } else if (key == QLatin1String("lefttop") || key == QLatin1String("righttop") ||
             key == QLatin1String("leftbottom") || key == QLatin1String("rightbottom")) {
    handleSkin_ = QPixmap(value);
  } else {
    return false;
  }
  update();
  return true;
}

void SMoveWindow::SetSourceSize(int width, int height) {
  srcW_ = std::max(width, 0);
  srcH_ = std::max(height, 0);
  box_ = {0, 0, srcW_, srcH_};
  Relayout();
}

void SMoveWindow::SetBox(const MWBox& box) {
  // Touching the far edge is allowed: in a source 1920 wide, x 1280 with w 640 passes and x 1281
  // does not. A rejected box leaves the earlier one in place.
  if (box.x < 0 || box.y < 0 || box.w < 0 || box.h < 0 || box.x + box.w > srcW_ || box.y + box.h > srcH_) return;
  box_ = box;
  Relayout();
}

MWBox SMoveWindow::RectInArea() const {
  return IsValid() && !IsOutside(windowRect_) ? RelativeToArea(windowRect_, area_) : MWBox{};
}

// Derives the pixels from box_ and leaves box_ alone, so repeated resizing of the control adds up
// no rounding errors in the source rectangle.
void SMoveWindow::Relayout() {
  area_ = VideoArea(width(), height(), srcW_, srcH_);
  const MWRect r = area_.Width() > 0 ? SourceToControl(box_, area_, srcW_, srcH_) : MWRect{-1, -1, -1, -1};
  windowRect_ = r;
  update();
}

void SMoveWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Relayout();
}

// The reverse of Relayout, used while a new rectangle is drawn, when there is no earlier box whose
// exact numbers need keeping.
void SMoveWindow::ApplyWindowRect(const MWRect& rect) {
  windowRect_ = rect;
  box_ = ControlToSource(rect, area_, srcW_, srcH_);
  update();
}

MWResizeRules SMoveWindow::Rules() const {
  MWResizeRules rules;
  if (srcW_ > 0 && srcH_ > 0) {
    // Minimum sizes are held in source units but Resized works in control pixels. A minimum of 100
    // in a source 1920 wide, shown 960 wide, becomes 50; an unset one becomes 1.
    rules.minW = std::max(1, static_cast<int>(static_cast<long long>(minW_) * area_.Width() / srcW_));
    rules.minH = std::max(1, static_cast<int>(static_cast<long long>(minH_) * area_.Height() / srcH_));
  }
  rules.ratioW = ratioW_;
  rules.ratioH = ratioH_;
  return rules;
}

void SMoveWindow::ShowCursorFor(int code) { setCursor(Shape(CursorFor(code))); }

int SMoveWindow::HitAt(QPoint p) const {
  if (drag_ == Drag::Fixed) return kHitNone;
  return HitCode(windowRect_, p.x(), p.y(), resize_, handleRadiusPx_);
}

bool SMoveWindow::OnHandle(int x, int y) const {
  if (!resize_ || handleRadiusPx_ <= 0 || drag_ == Drag::Fixed || !IsValid() || IsOutside(windowRect_)) return false;
  const int code = HitCode(windowRect_, x, y, true, handleRadiusPx_);
  return code == kHitTopLeft || code == kHitTopRight || code == kHitBottomLeft || code == kHitBottomRight;
}

void SMoveWindow::SetDrag(Drag drag) {
  drag_ = drag;
  // Fixing the rectangle in mid-move also ends the move, since DragTo does nothing more once
  // hitCode_ is kHitNone.
  if (drag_ == Drag::Fixed) {
    hitCode_ = kHitNone;
    unsetCursor();
  }
}

// ---- Mouse ----

void SMoveWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  MoveWindowStore& store = MoveWindowStore::Instance();
  SMoveWindow* current = store.Current();
  // With nothing drawn yet, the press starts a new rectangle. A press outside the picture area
  // leaves creating_ false, so the moves that follow draw nothing.
  if (!current || current->IsPending()) {
    SMoveWindow* target = current ? current : this;
    target->setFocus();
    dragging_ = target;
    const QPoint p = target->mapFromGlobal(e->globalPosition().toPoint());
    if (target->area_.Contains(p.x(), p.y())) {
      target->creating_ = true;
      target->dragStart_ = p;
    }
    return;
  }
  // Mapped through global coordinates, because the control under the mouse need not be the current
  // one and its local point would be wrong there.
  const QPoint p = current->mapFromGlobal(e->globalPosition().toPoint());
  const int other = store.HitTest(p.x(), p.y());
  // Selecting ends the press: dragging_ is cleared, so moving the newly chosen rectangle takes a
  // second press.
  if (other >= 0) {
    store.Select(other);
    SMoveWindow* chosen = store.Current();
    chosen->setFocus();
    dragging_ = nullptr;
    emit chosen->CurrentChanged(other);
    return;
  }
  current->Press(p);
  // Read after Press, which sets hitCode_ on a hit. A miss or a fixed rectangle leaves it at
  // kHitNone and no drag follows.
  dragging_ = current->hitCode_ != kHitNone ? current : nullptr;
}

void SMoveWindow::Press(QPoint p) {
  if (drag_ == Drag::Fixed) {
    // Selected by the press, kept where it is.
    if (windowRect_.Contains(p.x(), p.y())) emit ChangeStarted(box_.x, box_.y, box_.w, box_.h);
    return;
  }
  const int code = HitAt(p);
  if (code == kHitNone) return;
  hitCode_ = code;
  dragStart_ = p;
  // Both forms are saved before any change. Each DragTo step starts from them and not from the
  // previous step, so rounding does not build up during a drag.
  rectAtDragStart_ = windowRect_;
  boxAtDragStart_ = box_;
  emit ChangeStarted(box_.x, box_.y, box_.w, box_.h);
  ShowCursorFor(code);
}

void SMoveWindow::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_ && (e->buttons() & Qt::LeftButton)) {
    dragging_->DragTo(dragging_->mapFromGlobal(e->globalPosition().toPoint()));
    // The cursor is set on this control, which received the press and gets the mouse events, even
    // when another one is being dragged.
    ShowCursorFor(dragging_->hitCode_);
    return;
  }
  // Hovering: the cursor for what a press on the current rectangle would do.
  SMoveWindow* current = MoveWindowStore::Instance().Current();
  if (!current) current = this;
  const QPoint p = current->mapFromGlobal(e->globalPosition().toPoint());
  ShowCursorFor(current->IsValid() ? current->HitAt(p) : kHitNone);
}

void SMoveWindow::DragTo(QPoint p) {
  if (creating_) {
    // No PosChanged is sent while drawing; listeners hear of the new rectangle once, through
    // Created.
    ApplyWindowRect(Spanned(dragStart_.x(), dragStart_.y(), p.x(), p.y(), area_));
    return;
  }
  if (hitCode_ == kHitNone) return;
  if (hitCode_ == kHitMove) {
    // The size in source units stays; the offset is converted, so an axis not moved does not drift
    // by rounding, and against the area's edges the position snaps to the source's edges.
    const MWRect moved = Moved(rectAtDragStart_, p.x() - dragStart_.x(), p.y() - dragStart_.y(), area_);
    const MWBox& start = boxAtDragStart_;
    MWBox box{start.x + ScaleDelta(moved.left - rectAtDragStart_.left, srcW_, area_.Width()),
              start.y + ScaleDelta(moved.top - rectAtDragStart_.top, srcH_, area_.Height()), start.w, start.h};
    if (moved.left <= area_.left) box.x = 0;
    if (moved.top <= area_.top) box.y = 0;
    // Checked after left and top, so for a rectangle touching both sides the right and bottom
    // edges decide.
    if (moved.right >= area_.right) box.x = srcW_ - box.w;
    if (moved.bottom >= area_.bottom) box.y = srcH_ - box.h;
    // The inner max keeps the upper bound from falling below 0, as std::clamp requires ordered
    // bounds.
    box.x = std::clamp(box.x, 0, std::max(0, srcW_ - box.w));
    box.y = std::clamp(box.y, 0, std::max(0, srcH_ - box.h));
    windowRect_ = moved;
    box_ = box;
    update();
  } else {
    const MWRect r = Resized(rectAtDragStart_, hitCode_, p.x(), p.y(), area_, Rules());
    if (r.Width() <= 0 || r.Height() <= 0) return;
    // Edges the drag did not move keep their source position exactly.
    const MWBox converted = ControlToSource(r, area_, srcW_, srcH_);
    const MWBox& start = boxAtDragStart_;
    const int left = r.left == rectAtDragStart_.left ? start.x : converted.x;
    const int top = r.top == rectAtDragStart_.top ? start.y : converted.y;
    const int right = r.right == rectAtDragStart_.right ? start.x + start.w : converted.x + converted.w;
    const int bottom = r.bottom == rectAtDragStart_.bottom ? start.y + start.h : converted.y + converted.h;
    windowRect_ = r;
    // In an enlarged picture two nearby edges can land on the same source pixel; the size is then
    // raised to 1 so the box is not empty.
    box_ = {left, top, std::max(1, right - left), std::max(1, bottom - top)};
    update();
  }
  emit PosChanged(box_.x, box_.y, box_.w, box_.h);
}

void SMoveWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(e);
  SMoveWindow* target = dragging_;
  // Cleared before Release emits its signals, so their slots find no drag in progress on this
  // control.
  dragging_ = nullptr;
  target->Release(target->mapFromGlobal(e->globalPosition().toPoint()));
}

void SMoveWindow::Release(QPoint p) {
  if (creating_) {
    creating_ = false;
    if (p == dragStart_) return;  // a click draws nothing; the control stays pending
    ApplyWindowRect(Spanned(dragStart_.x(), dragStart_.y(), p.x(), p.y(), area_));
    // Both flags change before Created is emitted, so a slot already finds IsValid() true and can
    // read RectInArea().
    clickCreate_ = false;
    drawn_ = true;
    const MWBox rel = RelativeToArea(windowRect_, area_);
    emit Created(rel.x, rel.y, rel.w, rel.h);
    return;
  }
  if (hitCode_ != kHitNone) {
    // Applies the release point even if no move reported it, so a drag of an unmoved rectangle
    // still sends PosChanged.
    DragTo(p);
    hitCode_ = kHitNone;
  }
}

// ---- Painting ----

void SMoveWindow::paintEvent(QPaintEvent*) {
  // A pending control stays invisible until the drawing starts, although Relayout has given it a
  // rectangle.
  if (clickCreate_ && !creating_ && !drawn_) return;
  if (area_.Width() <= 0 || IsOutside(windowRect_)) return;
  QPainter painter(this);
  const QRect r(windowRect_.left, windowRect_.top, windowRect_.Width(), windowRect_.Height());
  // The skin reaches one pixel beyond the rectangle on each side; at the control's edge it is
  // squeezed into what remains, not cut.
  if (!borderSkin_.isNull()) painter.drawPixmap(r.adjusted(-1, -1, 1, 1).intersected(rect()), borderSkin_);
  if (needRectBg_) {
    painter.fillRect(r, kFillColour);
  } else if (frameOnly_ && borderSkin_.isNull()) {
    // Without its tint the rectangle would vanish: keep a thin dashed frame in view.
    QPen pen(kOutlineColour, 1, Qt::DashLine);
    painter.setPen(pen);
    // QRect drawn with a 1 px pen covers one pixel more than its width and height, hence the -1.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
  }
  if (!handleSkin_.isNull()) {
    const QSize s = handleSkin_.size();
    // QRect::right() is left + width - 1, so for left 100 and width 50 it is 149; the +1 centres
    // the handle on the real corner at 150.
    for (const QPoint corner : {r.topLeft(), QPoint(r.right() + 1, r.top()), QPoint(r.left(), r.bottom() + 1),
                                QPoint(r.right() + 1, r.bottom() + 1)}) {
      const QRect handle(corner - QPoint(s.width() / 2, s.height() / 2), s);
      painter.fillRect(handle, kHandleColour);
      painter.drawPixmap(handle, handleSkin_);
    }
  }
}

}  // namespace player
