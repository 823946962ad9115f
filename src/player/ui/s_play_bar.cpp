/*
 * Draws a horizontal bar with a value thumb and an optional pair of range markers, and turns
 * presses and drags into integer values. XOf and ValueAt convert between values and pixels over
 * the same RailRect, so painting, hit testing and dragging agree. A press on a thumb or marker
 * starts a drag, DragTo updates the grabbed point and value_ and notifies, and the release ends
 * the drag before the last notification. The setters only store and repaint; PosNotify comes from
 * the mouse handling alone.
 */
#include "player/ui/s_play_bar.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <climits>
#include <cmath>

#include "platform/translated_text.h"
#include "player/play_bar_math.h"

namespace player {

namespace {

constexpr int kThumbRadiusPx = 7;
constexpr int kHaloPx = 4;  // the ring around the thumb while hovered or pushed
constexpr int kRailHeightPx = 4;
constexpr int kRangeBandHeightPx = 10;
constexpr int kMarkerHeightPx = 20;
constexpr int kMarkerTabPx = 5;
constexpr int kMarkerStrokePx = 3;
constexpr int kHoverFontPx = 12;
constexpr int kBarHeightPx = 36;
constexpr int kHoverPaddingPx = 4;
const QColor kHoverBackground(0x1F, 0x25, 0x33);  // the tool tips' colours
const QColor kHoverTextColour(0xFF, 0xFF, 0xFF);

// Decimal, or hexadecimal after "0x"; an optional sign.
bool ParseInt(const QString& text, int* out) {
  QString t = text.trimmed();
  bool negative = false;
  if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
    negative = t.startsWith(QLatin1Char('-'));
    t.remove(0, 1);
  }
  int base = 10;
  // The sign is taken off before the prefix test, so "-0x1F" is read as -31. The base is explicit,
  // so "010" is ten and not octal.
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t.remove(0, 2);
  }
  if (t.isEmpty() || !t.at(0).isLetterOrNumber()) return false;  // no second sign or blank
  bool ok = false;
  qlonglong v = t.toLongLong(&ok, base);
  if (!ok) return false;
  // Negated in 64 bits before the range check, which lets -2147483648 through although its
  // positive half does not fit an int.
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

QFont HoverFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kHoverFontPx);
  return f;
}

}  // namespace

SPlayBar::SPlayBar(QWidget* parent)
    : QWidget(parent),
      playSkin_(MakeSkin(QStringLiteral("#325EFB"))),
      railColour_(0xDC, 0xE1, 0xEC),
      rangeColour_(50, 94, 251, 56),
      thumbColour_(Qt::white),
      thumbBorderColour_(0x32, 0x5E, 0xFB) {
  // Needed for the hover time and the thumb's hover ring, which follow the mouse with no button
  // held.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SPlayBar::Skin SPlayBar::MakeSkin(const QString& name) {
  Skin s;
  s.name = name;
  if (name.isEmpty()) return s;
  // A skin holds a colour or an image, not both: "#325EFB" gives a colour, while a name Qt does
  // not know as a colour is loaded as an image file.
  if (QColor::isValidColorName(name)) {
    s.colour = QColor::fromString(name);
  } else {
    s.image = QPixmap(name);  // an unreadable image leaves the skin unset
  }
  return s;
}

bool SPlayBar::SetAttribute(const QString& name, const QString& value) {
  const QByteArray key = name.toUtf8();
  // The name must match a Qt property exactly, including case. The lookup covers inherited
  // properties as well, so those of QWidget can be set too.
  const int index = metaObject()->indexOfProperty(key.constData());
  if (index < 0) return false;
  const QMetaProperty prop = metaObject()->property(index);
  if (!prop.isWritable()) return false;
  // Integers go through ParseInt to allow hexadecimal and to reject values out of range. Other
  // types rely on Qt's conversion from string, and write() returns false when there is none.
  if (prop.typeId() == QMetaType::Int) {
    int v = 0;
    if (!ParseInt(value, &v)) return false;
    return prop.write(this, v);
  }
  return prop.write(this, value);
}

void SPlayBar::SetRange(int minimum, int maximum) {
  min_ = minimum;
  // A reversed range collapses onto its minimum: 10 to 5 becomes 10 to 10. This keeps min_ <=
  // max_, which std::clamp needs here and in SetValue.
  max_ = std::max(minimum, maximum);
  value_ = std::clamp(value_, min_, max_);
  update();
}

void SPlayBar::SetValue(int value) {
  const int v = std::clamp(value, min_, max_);
  // An unchanged value costs no repaint, which matters when the position is set often. No
  // notification is sent either, so a position fed in by code is not mistaken for a user's seek.
  if (v == value_) return;
  value_ = v;
  update();
}

void SPlayBar::SetStartPoint(int point) {
  startPoint_ = point;
  update();
}

void SPlayBar::SetEndPoint(int point) {
  endPoint_ = point;
  update();
}

void SPlayBar::SetButtonWidth(int widthPx) {
  buttonWidthPx_ = std::max(widthPx, 0);
  update();
}

void SPlayBar::SetStartThumb(const QString& skin) {
  startSkin_ = MakeSkin(skin);
  update();
}

void SPlayBar::SetEndThumb(const QString& skin) {
  endSkin_ = MakeSkin(skin);
  update();
}

void SPlayBar::SetPlaySkin(const QString& skin) {
  playSkin_ = MakeSkin(skin);
  update();
}

void SPlayBar::SetColour(QColor& slot, const QColor& c) {
  // An invalid colour leaves the previous one in use.
  if (c.isValid()) slot = c;
  update();
}

void SPlayBar::SetRailColour(const QColor& c) { SetColour(railColour_, c); }
void SPlayBar::SetRangeColour(const QColor& c) { SetColour(rangeColour_, c); }
void SPlayBar::SetThumbColour(const QColor& c) { SetColour(thumbColour_, c); }
void SPlayBar::SetThumbBorderColour(const QColor& c) { SetColour(thumbBorderColour_, c); }

void SPlayBar::SetDurationUs(int64_t durationUs) {
  durationUs_ = durationUs;
  // The duration shows only in the hover text, so nothing needs repainting while the mouse is
  // elsewhere.
  if (hovering_) update();
}

void SPlayBar::SetFraction(double fraction) {
  // Written as a negated comparison so that NaN is refused too; fraction < 0 would let it pass.
  // During a drag the call is ignored, or playback would pull the thumb away from the mouse.
  if (!(fraction >= 0) || IsDragging()) return;
  const double v = static_cast<double>(Range()) * fraction;
  // The limit is tested before the cast, because converting a double too large for an int is
  // undefined. The fraction is cut, not rounded: a Range() of 1000 and 0.2567 give 256.
  SetValue(v >= INT_MAX ? max_ : static_cast<int>(v));
}

QString SPlayBar::HoverText() const {
  if (!hovering_ || IsDragging()) return {};
  // The time is that of the pointer's place on the rail, not of the current value.
  return platform::TranslatedEngineText(BarTimeText(BarTimeUs(durationUs_, ValueAt(hoverXPx_), max_)));
}

QRect SPlayBar::RailRect() const {
  // Leaves room at both ends for half a thumb with its ring. A button width of 0 gives max(11, 0)
  // = 11, one of 30 gives 15.
  const int inset = std::max(kThumbRadiusPx + kHaloPx, (buttonWidthPx_ + 1) / 2);
  return QRect(inset, RailCentreY() - kRailHeightPx / 2, std::max(width() - 2 * inset, 0), kRailHeightPx);
}

QSize SPlayBar::sizeHint() const { return QSize(480, kBarHeightPx); }

QSize SPlayBar::minimumSizeHint() const { return QSize(80, 2 * (kThumbRadiusPx + kHaloPx)); }

int SPlayBar::RailCentreY() const {
  // Below the hover text when there is room for both; the thumb's ring must not be cut.
  const int textH = QFontMetrics(HoverFont(font())).height();
  const int thumbH = 2 * (kThumbRadiusPx + kHaloPx);
  // With a text 14 px high and a bar of 36, both just fit (14 + 22) and the centre is 14 + 11 =
  // 25, so the ring spans 14 to 36. In a lower bar the rail is centred and may share its space
  // with the text.
  return height() >= textH + thumbH ? textH + (height() - textH) / 2 : height() / 2;
}

int SPlayBar::XOf(int value) const {
  const QRect rail = RailRect();
  return BarPixelOf(value, rail.left(), rail.width(), min_, max_);
}

int SPlayBar::ValueAt(int xPx) const {
  const QRect rail = RailRect();
  return BarValueAt(xPx, rail.left(), rail.width(), min_, max_);
}

// Serves hit testing and image painting alike, so a marker with an image is grabbed exactly where
// it is drawn.
QRect SPlayBar::MarkerRect(Thumb which) const {
  const Skin& skin = which == Thumb::Start ? startSkin_ : endSkin_;
  const int x = XOf(which == Thumb::Start ? startPoint_ : endPoint_);
  const int cy = RailCentreY();
  if (!skin.image.isNull()) {
    const QSize size = skin.image.deviceIndependentSize().toSize();
    return QRect(QPoint(x - size.width() / 2, cy - size.height() / 2), size);
  }
  // A bracket opening towards the range, its upright just outside it; two pixels of slack to grab.
  const int w = kMarkerTabPx + kMarkerStrokePx + 4;
  // For a marker at x = 100 the start bracket covers pixels 95 to 106 and the end bracket 93 to
  // 104, each reaching further towards the range.
  const int left = which == Thumb::Start ? x - kMarkerStrokePx - 2 : x - kMarkerTabPx - 2;
  return QRect(left, cy - kMarkerHeightPx / 2 - 2, w, kMarkerHeightPx + 4);
}

SPlayBar::Thumb SPlayBar::HitAt(QPoint p) const {
  if (MarkersShown()) {
    // Markers are tested before the value thumb, so a marker stays reachable when the thumb lies
    // on it; of two overlapping markers the start one wins.
    if (MarkerRect(Thumb::Start).contains(p)) return Thumb::Start;
    if (MarkerRect(Thumb::End).contains(p)) return Thumb::End;
  }
  const int dx = p.x() - XOf(value_);
  const int dy = p.y() - RailCentreY();
  // Three pixels more than the drawn radius, so a near miss still grabs the thumb instead of
  // making the value jump.
  const int reach = kThumbRadiusPx + 3;
  return dx * dx + dy * dy <= reach * reach ? Thumb::Value : Thumb::None;
}

void SPlayBar::DragTo(int xPx) {
  // Stored before any early return, so a release at the same x is recognised as already handled.
  lastDragXPx_ = xPx;
  // The offset keeps the grabbed point under the mouse. A thumb at 200 grabbed at 204 has offset
  // 4, so a pointer at 214 puts it at 210 and it does not jump on the first move.
  int v = ValueAt(xPx - grabOffsetPx_);
  switch (dragging_) {
    case Thumb::Value: break;
    case Thumb::Start:
      // The markers never cross: the start marker stops just below the end marker.
      v = std::min(v, endPoint_ - 1);
      // With the end marker at 50, a pointer at 70 gives 49. If that limit lies below min_ there
      // is no room left, and the marker stays where it is.
      if (v < min_ || v == startPoint_) return;
      startPoint_ = v;
      break;
    case Thumb::End:
      v = std::max(v, startPoint_ + 1);
      if (v > max_ || v == endPoint_) return;
      endPoint_ = v;
      break;
    case Thumb::None: return;
  }
  if (v == value_ && dragging_ == Thumb::Value) return;
  // Dragging a marker carries the value along, so listeners get the marker's position through the
  // same notification.
  value_ = v;
  update();
  Notify();
}

void SPlayBar::Notify() { emit PosNotify(kPlayBarPosition, value_); }

void SPlayBar::mousePressEvent(QMouseEvent* e) {
  // A further left press during a drag is ignored, so the grabbed thumb and its offset stay as
  // they were.
  if (e->button() != Qt::LeftButton || IsDragging()) return;
  const QPoint p = e->position().toPoint();
  const Thumb hit = HitAt(p);
  if (hit != Thumb::None) {
    dragging_ = hit;
    const int point = hit == Thumb::Start ? startPoint_ : hit == Thumb::End ? endPoint_ : value_;
    // Only the grab is recorded here; nothing is notified until the mouse moves or the button is
    // released.
    grabOffsetPx_ = p.x() - XOf(point);
    lastDragXPx_ = p.x();
    update();
    return;
  }
  // A press beside the thumbs jumps there and notifies at once. dragging_ stays None, so moving on
  // with the button held does not drag, and the release sends no second notification.
  value_ = ValueAt(p.x());
  update();
  Notify();
}

void SPlayBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // While a button is held Qt also delivers moves from outside the widget, so being inside has to
  // be checked.
  hovering_ = rect().contains(p);
  hoverXPx_ = p.x();
  const int dx = p.x() - XOf(value_), dy = p.y() - RailCentreY();
  overValueThumb_ = hovering_ && dx * dx + dy * dy <= kThumbRadiusPx * kThumbRadiusPx;
  if (IsDragging()) DragTo(p.x());
  update();
}

void SPlayBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !IsDragging()) return;
  // The release point counts even when no move reached it (an unmoved press keeps its value), and
  // the drag ends before the last notification so that a listener seeks exactly once, here.
  const int x = e->position().toPoint().x();
  if (x != lastDragXPx_) DragTo(x);
  dragging_ = Thumb::None;
  update();
  Notify();
}

void SPlayBar::enterEvent(QEnterEvent* e) {
  hovering_ = true;
  // Taken from the enter event, so the hover time is right before the first move arrives.
  hoverXPx_ = e->position().toPoint().x();
  update();
}

void SPlayBar::leaveEvent(QEvent*) {
  hovering_ = false;
  overValueThumb_ = false;
  update();
}

void SPlayBar::PaintMarker(QPainter& p, Thumb which, ThumbState state) const {
  const Skin& skin = which == Thumb::Start ? startSkin_ : endSkin_;
  const QRect r = MarkerRect(which);
  if (!skin.image.isNull()) {
    p.drawPixmap(r, skin.image);
    return;
  }
  const int x = XOf(which == Thumb::Start ? startPoint_ : endPoint_);
  const int cy = RailCentreY();
  // The stroke is centred on its path, so the upright is shifted by half its width. For a start
  // marker at x = 100 it runs at 98.5 and covers 97 to 100, its inner edge exactly on the marker's
  // position.
  const qreal upright = which == Thumb::Start ? x - kMarkerStrokePx / 2.0 : x + kMarkerStrokePx / 2.0;
  const qreal tab = which == Thumb::Start ? upright + kMarkerTabPx : upright - kMarkerTabPx;
  // Top and bottom are drawn in by half a stroke, which makes the finished bracket kMarkerHeightPx
  // tall.
  const qreal top = cy - kMarkerHeightPx / 2.0 + kMarkerStrokePx / 2.0;
  const qreal bottom = cy + kMarkerHeightPx / 2.0 - kMarkerStrokePx / 2.0;
  QPainterPath path;
  path.moveTo(tab, top);
  path.lineTo(upright, top);
  path.lineTo(upright, bottom);
  path.lineTo(tab, bottom);
  const QColor colour = state == ThumbState::Hover    ? skin.colour.lighter(115)
                        : state == ThumbState::Pushed ? skin.colour.darker(115)
                                                      : skin.colour;
  // The bracket is an open path; with a brush left set, drawPath would fill its inside.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, kMarkerStrokePx, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

// Painted from back to front: rail, played part, range band, markers, thumb, hover text. Changing
// the order would let the band or the markers cover the thumb.
void SPlayBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect rail = RailRect();
  const int cy = RailCentreY();
  const qreal railRadius = kRailHeightPx / 2.0;

  p.setPen(Qt::NoPen);
  p.setBrush(railColour_);
  p.drawRoundedRect(QRectF(rail), railRadius, railRadius);

  const int valueX = XOf(value_);
  const QRectF played(rail.left(), rail.top(), valueX - rail.left(), kRailHeightPx);
  if (played.width() > 0) {
    if (!playSkin_.image.isNull()) {
      p.drawPixmap(played.toRect(), playSkin_.image);
    } else if (playSkin_.colour.isValid()) {
      p.setBrush(playSkin_.colour);
      p.drawRoundedRect(played, railRadius, railRadius);
    }
  }

  const ThumbState state = dragging_ == Thumb::Value ? ThumbState::Pushed
                           : overValueThumb_         ? ThumbState::Hover
                                                     : ThumbState::Normal;
  if (MarkersShown()) {
    const int startX = XOf(startPoint_), endX = XOf(endPoint_);
    // The band is left out when both markers fall on the same pixel or stand in reverse order,
    // where its width would not be positive.
    if (endX > startX) {
      p.setPen(Qt::NoPen);
      p.setBrush(rangeColour_);
      p.drawRoundedRect(QRectF(startX, cy - kRangeBandHeightPx / 2.0, endX - startX, kRangeBandHeightPx),
                        kRangeBandHeightPx / 2.0, kRangeBandHeightPx / 2.0);
    }
    PaintMarker(p, Thumb::Start, state);
    PaintMarker(p, Thumb::End, state);
  }

  const QPointF centre(valueX, cy);
  if (state != ThumbState::Normal) {
    QColor halo = thumbBorderColour_;
    halo.setAlpha(state == ThumbState::Pushed ? 70 : 40);
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(centre, kThumbRadiusPx + kHaloPx, kThumbRadiusPx + kHaloPx);
  }
  // Pushed: the colours swap, so the grabbed thumb reads as held.
  const bool pushed = state == ThumbState::Pushed;
  p.setPen(QPen(pushed ? thumbColour_ : thumbBorderColour_, 2));
  p.setBrush(pushed ? thumbBorderColour_ : thumbColour_);
  // The 2 px pen adds one pixel outside the path, so a radius of 6 gives a thumb of
  // kThumbRadiusPx.
  p.drawEllipse(centre, kThumbRadiusPx - 1, kThumbRadiusPx - 1);

  const QString text = HoverText();
  if (!text.isEmpty()) {
    // On a label of its own: the bar lies over the dark video pane, where plain dark text was
    // hardly readable, and light text would vanish on a light one.
    p.setFont(HoverFont(font()));
    const QFontMetrics fm(p.font());
    // The label stays at the bar's top left corner and does not follow the pointer; its width is
    // limited to that of the bar.
    const QRect label(0, 0, std::min(width(), fm.horizontalAdvance(text) + 2 * kHoverPaddingPx), fm.height());
    p.setPen(Qt::NoPen);
    p.setBrush(kHoverBackground);
    p.drawRoundedRect(QRectF(label), 3, 3);
    p.setPen(kHoverTextColour);
    p.drawText(label, Qt::AlignCenter, text);
  }
}

}  // namespace player
