#pragma once
// SDlgPlayer: the one preview player of the program. It owns the player session (the opened file,
// its threads and the refresh thread) and the VideoView the pictures go to, and turns what the
// player threads report into signals on the UI thread. Every notification carries the generation
// of the open it belongs to; one from a file that has been closed since is dropped, so a page
// never hears about an earlier file.
//
// All operations run on the UI thread. Opening starts the player's own threads and returns at
// once; closing joins them (a few milliseconds).
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/player_session.h"

namespace player {

class VideoView;

class SDlgPlayer : public QObject {
  Q_OBJECT
 public:
  explicit SDlgPlayer(QObject* parent = nullptr);
  ~SDlgPlayer() override;

  // The drawing widget. Owned by the player; the host control may parent it and must hand it
  // back (ReleaseView) before it is destroyed itself.
  VideoView* View() const { return view_; }
  void ReleaseView();

  // Closes what is open and opens pathUtf8; playback starts by itself. False when the file could
  // not be opened: the player is closed and PlayerFailed("初始化播放器失败") was emitted.
  bool Open(const std::string& pathUtf8);
  // Stops and frees the open file; SeekDone is emitted when a seek was still pending.
  void Close();
  bool IsOpen() const;

  // Microseconds; INT64_MIN when unknown, while nothing is open, and (Position) while the start
  // of playback or a seek has not shown its first picture.
  int64_t Duration() const;
  int64_t Position() const;
  void TogglePause();
  bool IsPaused() const;
  void Step();
  // 0 when requested, -1 when nothing is open or another seek is still pending.
  int SeekTo(int64_t positionUs);
  int SeekBy(int64_t offsetUs);
  void SetVolume(int percent);
  void VideoSize(int* width, int* height) const;
  // The open file's pictures are shown through chain as well (empty: as decoded); the picture on
  // screen is redrawn at once. A later Open starts without it.
  void SetPreviewFilter(const FilterGraphBuilder& chain);
  // The open file's pictures have plan's blend undone as the export does (null: as decoded); the
  // picture on screen is decoded again at once. A later Open starts without it.
  void SetPreviewUnblend(std::shared_ptr<const MCUnblendPlan> plan);
  bool SeekPending() const { return pendingSeekUs_.load() == INT64_MIN; }
  // Pictures shown and dropped by the open file; zeros when nothing is open.
  VideoContorl::Stats Stats() const;
  uint64_t Generation() const { return session_->Generation(); }

 signals:
  void FileReady();      // 1026: the opened file's streams are open
  void SeekRequested();  // 1027: a seek was requested
  void SeekDone();       // 1028: a seek or the start of playback shows its first picture
  // The player failed and has been closed; text says why.
  void PlayerFailed(const QString& text);
  // Playback goes on, but not as the user expects (the file ends early, no sound device); text
  // says what, and the view shows it too. "No sound" comes once per player, not per file.
  void Notice(const QString& text);

 private:
  // Player threads: queues the event for the UI thread.
  void OnPlayerEvent(uint64_t generation, int event, const std::string& text);
  // UI thread.
  void HandleEvent(uint64_t generation, int event, const QString& text);
  int RequestSeek(int (VideoContorl::*seek)(int64_t), int64_t us);
  void ShowNotice(const QString& text);

  QPointer<VideoView> view_;
  std::unique_ptr<PlayerSession> session_;
  // INT64_MIN while the start of playback or a seek has not finished, 0 otherwise. Set before the
  // request reaches the player, so a fast completion can never be overwritten by it.
  std::atomic<int64_t> pendingSeekUs_{0};
  bool noSoundTold_ = false;
};

}  // namespace player
