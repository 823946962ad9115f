/*
 * Splits a player's life over three threads: the owner opens and closes, a refresh thread draws,
 * and a reaper thread frees closed players. Close stops the refresh thread, moves the player into
 * toReap_ and advances the generation, which makes its remaining events stale. reapMutex_ guards
 * the queue and the reaper's flags; player_ belongs to the owner's thread and is read by the
 * refresh thread only while that runs.
 */
#include "player/player_session.h"

extern "C" {
#include <libavutil/time.h>
}

namespace player {

PlayerSession::PlayerSession(IVideoOutput* output, Listener listener)
    : output_(output), listener_(std::move(listener)) {}

PlayerSession::~PlayerSession() {
  Close();
  WaitClosed();
  {
    std::lock_guard<std::mutex> lock(reapMutex_);
    reaperStop_ = true;
  }
  reapCond_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

void PlayerSession::ReapLoop() {
  std::unique_lock<std::mutex> lock(reapMutex_);
  for (;;) {
    reapCond_.wait(lock, [&] { return reaperStop_ || !toReap_.empty(); });
    // A stop request counts only once the queue is empty, so players still waiting are freed
    // first.
    if (toReap_.empty()) return;
    std::unique_ptr<VideoContorl> player = std::move(toReap_.front());
    toReap_.pop_front();
    reaping_ = true;
    // The lock is released while the player's threads are joined, or Close on the owner's thread
    // would wait for them too.
    lock.unlock();
    player->Close();
    player.reset();
    lock.lock();
    reaping_ = false;
    reapCond_.notify_all();
  }
}

void PlayerSession::WaitClosed() {
  std::unique_lock<std::mutex> lock(reapMutex_);
  reapCond_.wait(lock, [&] { return toReap_.empty() && !reaping_; });
}

uint64_t PlayerSession::Open(const std::string& path) {
  Close();
  // Taken before the player exists, so events raised during its Open carry it already. Close
  // advances the number as well: the first Open returns 2.
  const uint64_t generation = ++generation_;
  auto player = std::make_unique<VideoContorl>(
      [this, generation](int event, const std::string& text) {
        if (listener_) listener_(generation, event, text);
      },
      output_);
  player->pictureShown = pictureShown;
  if (player->Open(path) < 0) return 0;
  player_ = std::move(player);
  stop_ = false;
  refresh_ = std::thread([this] { RefreshLoop(); });
  return generation;
}

void PlayerSession::Close() {
  stop_ = true;
  if (player_) player_->Wake();
  // Must finish before player_ is moved away, because RefreshLoop holds a raw pointer to it.
  if (refresh_.joinable()) refresh_.join();
  stop_ = false;
  if (player_) {
    player_->BeginClose();
    std::lock_guard<std::mutex> lock(reapMutex_);
    if (!reaper_.joinable()) reaper_ = std::thread([this] { ReapLoop(); });
    toReap_.push_back(std::move(player_));
  }
  reapCond_.notify_all();
  // Anything still queued for the closed file is now stale.
  ++generation_;
}

void PlayerSession::RefreshLoop() {
  VideoContorl* player = player_.get();
  double remaining = 0.0;
  // No real area has size -1, so the first pass with an output forces a refresh.
  int lastW = -1, lastH = -1;
  while (!stop_) {
    if (remaining > 0.0) av_usleep(static_cast<unsigned>(remaining * 1000000.0));
    remaining = kRefreshRateS;
    if (output_) {
      int w = 0, h = 0;
      output_->AreaSize(&w, &h);
      if (w != lastW || h != lastH) {
        lastW = w;
        lastH = h;
        player->ForceRefresh();
      }
    }
    if (player->WantsRefresh())
      player->Refresh(&remaining);
    else
      player->WaitForRefresh(0.25);
  }
}

}  // namespace player
