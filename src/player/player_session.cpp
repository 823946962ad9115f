#include "player/player_session.h"

extern "C" {
#include <libavutil/time.h>
}

namespace player {

PlayerSession::PlayerSession(IVideoOutput* output, Listener listener)
    : output_(output), listener_(std::move(listener)) {}

PlayerSession::~PlayerSession() { Close(); }

uint64_t PlayerSession::Open(const std::string& path) {
  Close();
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
  if (refresh_.joinable()) refresh_.join();
  stop_ = false;
  if (player_) player_->Close();
  player_.reset();
  // Anything still queued for the closed file is now stale.
  ++generation_;
}

void PlayerSession::RefreshLoop() {
  VideoContorl* player = player_.get();
  double remaining = 0.0;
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
    if (player->WantsRefresh()) player->Refresh(&remaining);
  }
}

}  // namespace player
