#pragma once
// VideoView: the widget the player's refresh thread draws into. The refresh thread asks for the
// area size and hands over finished pictures (already scaled and letterboxed); the widget keeps
// only the newest one and paints it on the UI thread. Nothing here ever waits for the UI thread.
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/video_output.h"

class QLabel;

namespace player {

class VideoView : public QWidget, public IVideoOutput {
  Q_OBJECT
 public:
  explicit VideoView(QWidget* parent = nullptr);

  // Any thread: the size last seen on the UI thread, 0 x 0 while the widget is hidden.
  void AreaSize(int* width, int* height) override;
  // Any thread: keeps image (null clears to black) and asks the UI thread for one repaint.
  void Present(std::shared_ptr<const VideoImage> image) override;

  // The picture the next paint shows; null when the area is black.
  std::shared_ptr<const VideoImage> Latest() const;

  // UI thread. A one-line notice in a corner of the picture ("player_notice"), gone after
  // kNoticeMs or at the next call; empty text removes it at once. It takes no mouse input.
  void ShowNotice(const QString& text);
  static constexpr int kNoticeMs = 8000;

 signals:
  // A key pressed while the view has the focus; the page that owns the player takes it.
  void KeyPressed(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void StoreSize(bool shown);

  std::atomic<uint64_t> packedSize_{0};  // width in the high half, height in the low half
  mutable std::mutex mutex_;
  std::shared_ptr<const VideoImage> latest_;
  std::atomic<bool> repaintQueued_{false};
  QLabel* notice_ = nullptr;
  QTimer noticeTimer_;
};

}  // namespace player
