#pragma once
// Media made at test time for the player tests, and a video output that records what it is shown.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/player_session.h"
#include "test_support.h"

namespace playertest {

// ffmpeg -v error -y ARGS; true on success.
bool Ffmpeg(const std::vector<std::string>& args);

// The fixture files, made once per test program in one scratch folder.
struct Media {
  std::string av;          // 6 s 160x120 25 fps, picture luma = 16 + frame number x 1.4, with a sine
  std::string audioOnly;   // 6 s AAC
  std::string mp3Cover;    // 6 s MP3 with a cover picture
  std::string shortVideo;  // 2 s of picture, 6 s of sound
  std::string rotatedSub;  // 160x120 blue picture turned 90 degrees, with a text subtitle
  std::string subPastEnd;  // 2 s of picture, a text subtitle from 1 s to 30 s
  std::string bitmapSubPastEnd;  // 2 s of blue picture, a white bitmap subtitle from 1 s to 31 s
  std::string truncated;   // the first half of an MP4 whose index is at the end
  std::string cutOff;      // the first half of an 8 s MP4 (picture and sound) whose index is at the front
  std::string oneKeyFrame; // 6 s 640x480 25 fps, one key frame; a ramp box in the middle as in av
};
const Media& Fixtures();

// Frame number of a picture of Media::av, read from the middle of the image.
double RampFrame(const player::VideoImage& image);

class RecordingOutput : public player::IVideoOutput {
 public:
  RecordingOutput(int w = 320, int h = 240) : w_(w), h_(h) {}
  void AreaSize(int* w, int* h) override {
    *w = w_;
    *h = h_;
  }
  void Present(std::shared_ptr<const player::VideoImage> image) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = image ? std::make_shared<player::VideoImage>(*image) : nullptr;
    ++count_;
    history_.push_back(last_);
    if (history_.size() > 400) history_.erase(history_.begin());
  }
  std::shared_ptr<const player::VideoImage> Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // The picture presented as number n (1 = the first), null when it is no longer kept.
  std::shared_ptr<const player::VideoImage> Nth(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    int first = count_ - static_cast<int>(history_.size()) + 1;
    if (n < first || n > count_) return nullptr;
    return history_[n - first];
  }

 private:
  int w_, h_;
  std::mutex mutex_;
  std::shared_ptr<const player::VideoImage> last_;
  int count_ = 0;
  std::vector<std::shared_ptr<const player::VideoImage>> history_;
};

// Collects the events of a session.
class EventLog {
 public:
  player::PlayerSession::Listener Listener();
  int Count(int event);
  std::string LastText(int event);
  // Waits until pred holds, calling tick between checks (the page's timer calls Position()).
  static bool WaitUntil(const std::function<bool()>& pred, int timeoutMs, const std::function<void()>& tick = {});

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> events_;
};

int ThreadCount();

}  // namespace playertest
