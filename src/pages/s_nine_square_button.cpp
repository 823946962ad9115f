#include "pages/s_nine_square_button.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace pages {

namespace {

const QColor kBackgroundColour(244, 246, 250);
const QColor kGridColour(204, 210, 222);
const QColor kMarkerColour(50, 94, 251);
constexpr int kMarkerMarginPx = 3;

// Row or column of a coordinate: a third of the size each, the last one taking the remainder.
// A control under three pixels has cells of one pixel rather than a division by zero.
int Third(int coordinate, int size) { return std::clamp(coordinate / std::max(1, size / 3), 0, 2); }

}  // namespace

SNineSquareButton::SNineSquareButton(QWidget* parent) : QWidget(parent) {
  setProperty("id", kEventNinePosChange);
  setCursor(Qt::PointingHandCursor);
}

void SNineSquareButton::SetCell(int cell) {
  if (cell < 0 || cell > 8 || cell == cell_) return;
  cell_ = cell;
  update();
}

void SNineSquareButton::SetSelectedSkin(const QPixmap& skin) {
  selectedSkin_ = skin;
  update();
}

void SNineSquareButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackgroundColour);
  const int cw = width() / 3, ch = height() / 3;
  painter.setPen(kGridColour);
  for (int k = 1; k < 3; ++k) {
    painter.drawLine(k * cw, 0, k * cw, height());
    painter.drawLine(0, k * ch, width(), k * ch);
  }
  const QRect cell((cell_ % 3) * cw, (cell_ / 3) * ch, cw, ch);
  if (!selectedSkin_.isNull()) {
    const QSize s = selectedSkin_.size().boundedTo(cell.size());
    painter.drawPixmap(QRect(cell.center() - QPoint(s.width() / 2, s.height() / 2), s), selectedSkin_);
  } else {
    painter.fillRect(cell.adjusted(kMarkerMarginPx, kMarkerMarginPx, -kMarkerMarginPx, -kMarkerMarginPx),
                     kMarkerColour);
  }
}

void SNineSquareButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPoint p = e->position().toPoint();
  cell_ = Third(p.y(), height()) * 3 + Third(p.x(), width());
  update();
  emit NinePosChanged(cell_);
}

}  // namespace pages
