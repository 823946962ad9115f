#include "pages/busy_cue.h"

#include <QEvent>

namespace pages {

namespace {
int g_delayMs = BusyCue::kBusyCueDelayMs;
constexpr int kDotStepMs = 300;
}  // namespace

void BusyCue::SetDelayMsForTests(int ms) { g_delayMs = ms; }

BusyCue::BusyCue(QWidget* area) : QLabel(area) {
  setObjectName("busy_cue");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAlignment(Qt::AlignCenter);
  // Light text on a dark badge: readable over any photo or video frame.
  // Declarations without a selector: they hold whatever name the owner gives the cue.
  setStyleSheet(QStringLiteral("background: rgba(20, 24, 32, 200); color: #FFFFFF;"
                               " border-radius: 8px; padding: 10px 18px; font-size: 14px;"));
  hide();
  delay_.setSingleShot(true);
  connect(&delay_, &QTimer::timeout, this, &BusyCue::Appear);
  dots_.setInterval(kDotStepMs);
  connect(&dots_, &QTimer::timeout, this, &BusyCue::Step);
  area->installEventFilter(this);
}

void BusyCue::Begin(const QString& text) {
  text_ = text;
  if (isVisible()) Step();
  if (waiting_) return;
  waiting_ = true;
  step_ = 0;
  if (g_delayMs <= 0) {
    Appear();
  } else {
    delay_.start(g_delayMs);
  }
}

void BusyCue::End() {
  waiting_ = false;
  delay_.stop();
  dots_.stop();
  hide();
}

void BusyCue::Appear() {
  if (!waiting_) return;
  Step();
  show();
  raise();
  dots_.start();
}

void BusyCue::Step() {
  // A fixed width for every step, so the badge does not jitter as the dots move.
  const int dots = step_++ % 4;
  setText(text_ + QString(dots, QChar(0x00B7)) + QString(3 - dots, QChar(0x2002)));
  Place();
}

void BusyCue::Place() {
  adjustSize();
  if (QWidget* area = parentWidget()) move((area->width() - width()) / 2, (area->height() - height()) / 2);
}

bool BusyCue::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize && isVisible()) Place();
  return QLabel::eventFilter(watched, e);
}

}  // namespace pages
