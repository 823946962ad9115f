#pragma once
// SRealWnd2 ("Realwnd"): the control over the video preview that holds the player's picture. The
// player's view is its bottom child and fills it; the watermark layer and the selection boxes are
// added as children above the view, so they lie over the video and take the mouse. The view
// follows the control: it is placed on first show, resized with it, shown and hidden with it.
#include <QPointer>
#include <QString>
#include <QWidget>

namespace player {

class SDlgPlayer;
class VideoView;

// Message number of a control announcing its player area.
inline constexpr unsigned kMsgPlayerAreaCreated = 1393;

class SRealWnd2 : public QWidget {
  Q_OBJECT
 public:
  // player: the program's player; only a control of class "playdlg" takes its view.
  SRealWnd2(SDlgPlayer* player, const QString& wndClass, bool setParent, QWidget* parent = nullptr);
  ~SRealWnd2() override;

  QString WndClass() const { return wndClass_; }
  bool SetParentFlag() const { return setParent_; }
  SDlgPlayer* Player() const { return player_; }
  // The view placed in this control; null until the first show, and for other classes.
  VideoView* Window() const { return window_; }
  // Places the view now (it normally happens on the first show). Returns the view or null.
  VideoView* CreateWindow();

 signals:
  // 1393: the player area exists now. setParent is 1 for the area the page manager attaches.
  void PlayerAreaCreated(player::SRealWnd2* control, int setParent);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QPointer<SDlgPlayer> player_;
  QString wndClass_;
  bool setParent_;
  QPointer<VideoView> window_;
  bool created_ = false;
};

}  // namespace player
