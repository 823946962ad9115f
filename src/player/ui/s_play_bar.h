#pragma once
// SPlayBar: the seek bar under the preview. A rounded rail with the played part, a value thumb and,
// when both marker skins are set, a start and an end marker with the part between them shown.
// The user sets the value by clicking the rail or dragging the thumb, and moves the markers by
// dragging them; while the mouse hovers, the media time under it is written at the top-left.
//
// Listening for seeks: PosNotify(kPlayBarPosition, value) is raised whenever the user changed the
// value, also during drags, and once more when any drag is released (at the release point, after
// the drag has ended). A page seeks on the notifications raised while IsDragging() is false: one
// per click on the rail, one per drag at its release point, none for the steps of a drag.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdint>

class QPainter;

namespace player {

// Notification code of a position the user changed.
inline constexpr int kPlayBarPosition = 3;

class SPlayBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int minimum READ Minimum WRITE SetMinimum)
  Q_PROPERTY(int maximum READ Maximum WRITE SetMaximum)
  Q_PROPERTY(int value READ Value WRITE SetValue)
  Q_PROPERTY(int startpoint READ StartPoint WRITE SetStartPoint)
  Q_PROPERTY(int endpoint READ EndPoint WRITE SetEndPoint)
  Q_PROPERTY(int buttonwidth READ ButtonWidth WRITE SetButtonWidth)
  // Skins: an image (resource or file path) or a colour name; empty for none.
  Q_PROPERTY(QString startthumb READ StartThumb WRITE SetStartThumb)
  Q_PROPERTY(QString endthumb READ EndThumb WRITE SetEndThumb)
  Q_PROPERTY(QString playSkin READ PlaySkin WRITE SetPlaySkin)
  // Colours of the drawn parts, set from the style sheet.
  Q_PROPERTY(QColor railColor READ RailColour WRITE SetRailColour)
  Q_PROPERTY(QColor rangeColor READ RangeColour WRITE SetRangeColour)
  Q_PROPERTY(QColor thumbColor READ ThumbColour WRITE SetThumbColour)
  Q_PROPERTY(QColor thumbBorderColor READ ThumbBorderColour WRITE SetThumbBorderColour)

 public:
  enum class Thumb { None, Value, Start, End };

  explicit SPlayBar(QWidget* parent = nullptr);

  // Sets an attribute by name from layout text: the integer ones ("startpoint", "endpoint",
  // "buttonwidth", "minimum", "maximum", "value") take decimal or "0x" hexadecimal text, the others
  // are set as the widget's properties. False for an unknown name or unreadable text; nothing
  // changes then.
  bool SetAttribute(const QString& name, const QString& value);

  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  int Value() const { return value_; }
  void SetMinimum(int minimum) { SetRange(minimum, std::max(minimum, max_)); }
  void SetMaximum(int maximum) { SetRange(std::min(min_, maximum), maximum); }
  void SetRange(int minimum, int maximum);
  // Clamped to the range; raises no notification (only the user's changes do).
  void SetValue(int value);
  int Range() const { return max_ - min_; }

  int StartPoint() const { return startPoint_; }
  int EndPoint() const { return endPoint_; }
  void SetStartPoint(int point);
  void SetEndPoint(int point);
  int ButtonWidth() const { return buttonWidthPx_; }
  void SetButtonWidth(int widthPx);

  QString StartThumb() const { return startSkin_.name; }
  QString EndThumb() const { return endSkin_.name; }
  QString PlaySkin() const { return playSkin_.name; }
  void SetStartThumb(const QString& skin);
  void SetEndThumb(const QString& skin);
  void SetPlaySkin(const QString& skin);
  bool MarkersShown() const { return startSkin_.IsSet() && endSkin_.IsSet(); }

  // Media duration for the hover time; negative (INT64_MIN included) when unknown.
  void SetDurationUs(int64_t durationUs);
  int64_t DurationUs() const { return durationUs_; }

  // The playback moved: value = range x fraction. Ignored for a negative fraction and while the
  // user drags anything, so playback never pulls a thumb from under the mouse.
  void SetFraction(double fraction);

  bool IsDragging() const { return dragging_ != Thumb::None; }
  Thumb Dragged() const { return dragging_; }
  bool IsHovering() const { return hovering_; }
  // The time text drawn while hovering and nothing is dragged; empty otherwise.
  QString HoverText() const;
  // The rail in widget pixels: its left edge is the minimum, its right edge the maximum.
  QRect RailRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QColor RailColour() const { return railColour_; }
  QColor RangeColour() const { return rangeColour_; }
  QColor ThumbColour() const { return thumbColour_; }
  QColor ThumbBorderColour() const { return thumbBorderColour_; }
  void SetRailColour(const QColor& c);
  void SetRangeColour(const QColor& c);
  void SetThumbColour(const QColor& c);
  void SetThumbBorderColour(const QColor& c);

 signals:
  // code is kPlayBarPosition; see the top of this file for when to seek.
  void PosNotify(int code, int value);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  enum class ThumbState { Normal, Hover, Pushed };
  struct Skin {
    QString name;
    QColor colour;  // valid for a colour skin
    QPixmap image;  // non-null for an image skin
    bool IsSet() const { return colour.isValid() || !image.isNull(); }
  };
  static Skin MakeSkin(const QString& name);
  void SetColour(QColor& slot, const QColor& c);

  int RailCentreY() const;
  int XOf(int value) const;
  int ValueAt(int xPx) const;
  QRect MarkerRect(Thumb which) const;
  Thumb HitAt(QPoint p) const;
  void DragTo(int xPx);
  void Notify();
  void PaintMarker(QPainter& p, Thumb which, ThumbState state) const;

  int min_ = 0, max_ = 10000, value_ = 0;
  int startPoint_ = 0, endPoint_ = 10000;
  int buttonWidthPx_ = 0;
  int64_t durationUs_ = INT64_MIN;
  Skin startSkin_, endSkin_, playSkin_;
  QColor railColour_, rangeColour_, thumbColour_, thumbBorderColour_;
  Thumb dragging_ = Thumb::None;
  int grabOffsetPx_ = 0;  // press point minus the grabbed thumb's x: the thumb does not jump
  int lastDragXPx_ = 0;
  bool hovering_ = false;
  bool overValueThumb_ = false;
  int hoverXPx_ = 0;
};

}  // namespace player
