#include "player/audio_device.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "player/player_rules.h"

namespace player {

namespace {

// SDL's audio subsystem keeps its table of open devices in globals that its open and close do not
// lock; players open and close on their own threads (a closing player is reaped in the background
// while the next one opens), so every call into it goes through this one lock. The audio callback
// never takes it, so closing or pausing (which wait for the callback) cannot deadlock.
std::mutex& SdlAudioMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

AudioDevice::~AudioDevice() { Close(); }

void AudioDevice::Close() {
  std::lock_guard<std::mutex> lock(SdlAudioMutex());
  CloseLocked();
}

void AudioDevice::CloseLocked() {
  if (device_) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlStarted_ = false;
}

void AudioDevice::Pause(bool paused) {
  std::lock_guard<std::mutex> lock(SdlAudioMutex());
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

int AudioDevice::Open(const AVChannelLayout& wantedLayoutIn, int wantedRate, Callback callback, void* opaque,
                      AudioParams* out) {
  static const int kNextRates[] = {0, 44100, 48000, 96000, 192000};
  std::lock_guard<std::mutex> lock(SdlAudioMutex());
  if (!sdlStarted_) {
    // SDL's audio starts its event subsystem, which would otherwise take SIGINT and SIGTERM over
    // and turn them into quit events nobody reads: the program could no longer be stopped.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      std::fprintf(stderr, "SDL audio: %s\n", SDL_GetError());
      return -1;
    }
    sdlStarted_ = true;
  }
  AVChannelLayout wantedLayout{};
  av_channel_layout_copy(&wantedLayout, &wantedLayoutIn);
  int wantedChannels = wantedLayout.nb_channels;
  if (const char* env = std::getenv("SDL_AUDIO_CHANNELS")) {
    wantedChannels = std::atoi(env);
    av_channel_layout_uninit(&wantedLayout);
    av_channel_layout_default(&wantedLayout, wantedChannels);
  }
  if (wantedLayout.order != AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_uninit(&wantedLayout);
    av_channel_layout_default(&wantedLayout, wantedChannels);
  }
  wantedChannels = wantedLayout.nb_channels;
  if (wantedRate <= 0 || wantedChannels <= 0) {
    av_channel_layout_uninit(&wantedLayout);
    return -1;
  }
  int nextRateIdx = static_cast<int>(sizeof kNextRates / sizeof kNextRates[0]) - 1;
  while (nextRateIdx && kNextRates[nextRateIdx] >= wantedRate) nextRateIdx--;

  SDL_AudioSpec wanted{}, obtained{};
  wanted.channels = static_cast<Uint8>(wantedChannels);
  wanted.freq = wantedRate;
  wanted.format = AUDIO_S16SYS;
  wanted.silence = 0;
  wanted.samples = static_cast<Uint16>(AudioBufferSamples(wanted.freq));
  wanted.callback = callback;
  wanted.userdata = opaque;
  while (!(device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                                         SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE))) {
    std::fprintf(stderr, "SDL_OpenAudio (%d channels, %d Hz): %s\n", wanted.channels, wanted.freq, SDL_GetError());
    wanted.channels = static_cast<Uint8>(NextChannelCount(wanted.channels));
    if (!wanted.channels) {
      wanted.freq = kNextRates[nextRateIdx--];
      wanted.channels = static_cast<Uint8>(wantedChannels);
      if (!wanted.freq) {
        av_channel_layout_uninit(&wantedLayout);
        return -1;
      }
    }
    wanted.samples = static_cast<Uint16>(AudioBufferSamples(wanted.freq));
  }
  av_channel_layout_uninit(&wantedLayout);
  if (obtained.format != AUDIO_S16SYS) {
    CloseLocked();
    return -1;
  }
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, obtained.channels);
  if (layout.order != AV_CHANNEL_ORDER_NATIVE || obtained.channels <= 0) {
    CloseLocked();
    return -1;
  }
  out->fmt = AV_SAMPLE_FMT_S16;
  out->freq = obtained.freq;
  av_channel_layout_uninit(&out->chLayout);
  out->chLayout = layout;
  out->frameSize = av_samples_get_buffer_size(nullptr, obtained.channels, 1, out->fmt, 1);
  out->bytesPerSec = av_samples_get_buffer_size(nullptr, obtained.channels, out->freq, out->fmt, 1);
  if (out->bytesPerSec <= 0 || out->frameSize <= 0) {
    CloseLocked();
    return -1;
  }
  return static_cast<int>(obtained.size);
}

}  // namespace player
