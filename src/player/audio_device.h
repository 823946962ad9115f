#pragma once
// The SDL audio device the player sounds through, opened with rate and channel fallbacks. Signed
// 16-bit samples in native byte order; the device pulls them through the callback.
#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace player {

struct AudioParams {
  int freq = 0;
  AVChannelLayout chLayout{};
  AVSampleFormat fmt = AV_SAMPLE_FMT_S16;
  int frameSize = 0;
  int bytesPerSec = 0;
};

class AudioDevice {
 public:
  using Callback = void (*)(void* opaque, Uint8* stream, int len);
  AudioDevice() = default;
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens a device for wantedLayout at wantedRate; returns the device buffer size in bytes, <0 when
  // no rate and channel count work. out receives what the device really takes.
  int Open(const AVChannelLayout& wantedLayout, int wantedRate, Callback callback, void* opaque, AudioParams* out);
  void Pause(bool paused);
  void Close();
  bool IsOpen() const { return device_ != 0; }

 private:
  void CloseLocked();

  SDL_AudioDeviceID device_ = 0;
  bool sdlStarted_ = false;
};

}  // namespace player
