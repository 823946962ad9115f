/*
 * Hosts the player's view inside the control. The first show, or an earlier explicit call, moves
 * the view in, sizes it to the control and announces the area by signal. Resizing and handing back
 * in the destructor apply only while the view is still a child here, since another control may
 * have taken it since. Without a view the area is plain black.
 */
#include "player/ui/s_real_wnd2.h"

#include <QPainter>

#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"

namespace player {

namespace {
constexpr int kIdRealWnd = 65651;
}

SRealWnd2::SRealWnd2(SDlgPlayer* player, const QString& wndClass, bool setParent, QWidget* parent)
    : QWidget(parent), player_(player), wndClass_(wndClass), setParent_(setParent) {
  setObjectName("Realwnd");
  setProperty("id", kIdRealWnd);
  setProperty("wndclass", wndClass);
  setProperty("setparent", setParent ? 1 : 0);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

SRealWnd2::~SRealWnd2() {
  // The player outlives the control: its view is handed back, not destroyed with the children.
  if (window_ && window_->parentWidget() == this && player_) player_->ReleaseView();
}

VideoView* SRealWnd2::CreateWindow() {
  if (created_) return window_;
  // Set before the view is looked for, so the signal goes out once even when no view was taken.
  created_ = true;
  if (wndClass_ == QLatin1String("playdlg") && player_ && player_->View()) {
    window_ = player_->View();
    window_->setParent(this);
    window_->setGeometry(rect());
    window_->lower();  // under the watermark layer and the selection boxes
    window_->show();
  }
  emit PlayerAreaCreated(this, setParent_ ? 1 : 0);
  return window_;
}

void SRealWnd2::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void SRealWnd2::resizeEvent(QResizeEvent* e) {
  if (window_ && window_->parentWidget() == this) window_->setGeometry(rect());
  QWidget::resizeEvent(e);
}

void SRealWnd2::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!created_) CreateWindow();
}

}  // namespace player
