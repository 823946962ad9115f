#pragma once
// SPageVideoMangage: the video area shared by the two video pages: the player area "Realwnd"
// with the player's picture, the play bar "bar", the times "nowtime" and "duration" and the three
// buttons under the picture. It attaches the player when the area announces itself (1393), moves
// the bar and the times on a 50 ms timer, seeks from the bar and the buttons, and loads the file
// a page selects after probing it.
//
// The pages build on it: PlayerArea() takes the watermark layer and the selection boxes as
// children (they lie over the picture), DurationRecord() and FrameSize() describe the loaded file.
// Everything runs on the UI thread.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/translated_text.h"

class QLabel;
class QPushButton;
class QWidget;

namespace player {
class SDlgPlayer;
class SPlayBar;
class SRealWnd2;
}  // namespace player

namespace pages {

class BusyCue;

inline constexpr platform::UiText kTipVideoError{QT_TRANSLATE_NOOP("Kelvora", "视频出错，不能播放")};
inline constexpr platform::UiText kCaptionVideoError{QT_TRANSLATE_NOOP("Kelvora", "视频错误")};
inline constexpr platform::UiText kCaptionPlayerError{QT_TRANSLATE_NOOP("Kelvora", "播放器出错")};

// Control ids of the video area.
enum VideoAreaIds : int {
  kIdVideoBack10 = 2101027,     // "video_btn_forward": 10 seconds back
  kIdVideoPlay = 2101028,       // "video_btn_play"
  kIdVideoForward10 = 2101029,  // "video_btn_backforward": 10 seconds forward
  kIdVideoBar = 65654,
  kIdVideoNowTime = 65655,
  kIdVideoDuration = 65656,
};

// The loaded file's duration as the pages' time limits use it.
struct VideoDurationRecord {
  int64_t seconds = 0;
  int hours = 0, minutes = 0, secs = 0;
};

class SPageVideoMangage : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimerIntervalMs = 50;
  static constexpr int64_t kSkipUs = 10000000;

  // Builds the video area into area (the main window's "videoPage") and becomes its child.
  explicit SPageVideoMangage(QWidget* area);
  ~SPageVideoMangage() override;

  // Probes path and opens it; playback starts. A file that cannot be probed shows
  // "视频出错，不能播放" and leaves the player as it was: false then.
  bool LoadFile(const QString& path);
  // Closes the player (a page is left): no picture, no sound.
  void ClosePlayer();
  // Play (true) or pause (false); false when nothing is open. At the end of the file, play
  // starts again from the beginning.
  bool Play(bool play);

  const VideoDurationRecord& DurationRecord() const { return duration_; }
  QSize FrameSize() const { return frameSize_; }
  const QString& CurrentPath() const { return path_; }
  // "Realwnd": exists from construction; children added to it lie over the picture.
  QWidget* PlayerArea() const;
  player::SDlgPlayer* Player() const { return player_.get(); }
  // The player area announced itself and the timer runs.
  bool Attached() const { return attached_; }
  player::SPlayBar* Bar() const { return bar_; }
  // Keys pressed on the picture go to target (the current page's window).
  void SetKeyTarget(QWidget* target) { keyTarget_ = target; }

  // "HH:MM:SS" of a microsecond value, each field written with "%d%d".
  static QString TimeText(int64_t us);

 private:
  void Build(QWidget* area);
  void OnPlayerArea(player::SRealWnd2* control, int setParent);
  void OnTimer();
  void OnBar(int code, int value);
  void OnSeekDone();
  void OnPlayerFailed(const QString& text);
  void OnKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat);
  void Skip(int64_t offsetUs);
  bool AtEnd() const;
  void SyncPlayButton();
  void Tip(const QString& caption, const QString& text);

  std::unique_ptr<player::SDlgPlayer> player_;
  std::vector<player::SRealWnd2*> areas_;  // registered controls, each once
  QPointer<player::SRealWnd2> realWnd_;  // the area built here
  player::SRealWnd2* current_ = nullptr;
  bool attached_ = false;
  QTimer timer_;
  player::SPlayBar* bar_ = nullptr;
  QLabel* nowTime_ = nullptr;
  BusyCue* busy_ = nullptr;  // over the picture while it waits for a seek or the first picture
  QLabel* durationText_ = nullptr;
  QPushButton* back10_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* forward10_ = nullptr;
  QPointer<QWidget> keyTarget_;

  QString path_;
  VideoDurationRecord duration_;
  QSize frameSize_;
  int64_t deferredSeekUs_ = -1;  // a bar seek refused while another was pending
};

}  // namespace pages
