#pragma once
// One player for its owner: opens a file into a fresh VideoContorl, runs the refresh thread that
// shows its pictures, and tags every notification with the generation of the open it belongs to,
// so an owner can drop what a closed file still reports.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "player/video_contorl.h"

namespace player {

class PlayerSession {
 public:
  // listener runs on the player's threads; it must only queue.
  using Listener = std::function<void(uint64_t generation, int event, const std::string& text)>;
  PlayerSession(IVideoOutput* output, Listener listener);
  ~PlayerSession();
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  // Closes what is open and opens path. Returns the new generation, 0 when the file cannot be opened.
  uint64_t Open(const std::string& path);
  // Silences and stops the open player at once; its threads are joined on a thread of the
  // session's own, so the caller (the UI thread) never waits for a decoder or the sound device.
  void Close();
  // Waits until every closed player has been freed (tests, and the destructor).
  void WaitClosed();
  // The open player, null when none. Valid until the next Open or Close on the owner's thread.
  VideoContorl* Player() const { return player_.get(); }
  uint64_t Generation() const { return generation_.load(); }
  // Called with each shown picture (refresh thread); set before Open.
  std::function<void(double ptsS, double audioClockS)> pictureShown;

 private:
  void RefreshLoop();
  void ReapLoop();

  IVideoOutput* output_;
  Listener listener_;
  std::unique_ptr<VideoContorl> player_;
  std::thread refresh_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> generation_{0};

  std::mutex reapMutex_;
  std::condition_variable reapCond_;
  std::deque<std::unique_ptr<VideoContorl>> toReap_;
  bool reaping_ = false;
  bool reaperStop_ = false;
  std::thread reaper_;
};

}  // namespace player
