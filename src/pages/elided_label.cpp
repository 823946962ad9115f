/*
 * Keeps the whole text in full_ and cuts from it afresh each time, so words lost to a narrow width
 * come back when the label widens.
 */
#include "pages/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace pages {

ElidedLabel::ElidedLabel(const QString& full, QWidget* parent) : QLabel(parent) { SetFullText(full); }

void ElidedLabel::SetFullText(const QString& full) {
  full_ = full;
  setToolTip(full_);
  Elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  Elide();
}

void ElidedLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) Elide();
}

void ElidedLabel::Elide() {
  QString line = full_;
  // The label shows one line, so "a\nb" appears as "a b"; the tool tip keeps the break.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int width = std::max(0, contentsRect().width() - 2 * margin());
  const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, width);
  if (shown != text()) setText(shown);
}

}  // namespace pages
