#pragma once
// State 0 of MCConverter::PadAudio: as StateInit, and an input without sound gets an audio output
// fed from a 16-bit PCM decoder (44100 Hz, stereo) into which the hook injects silence.
#include "engine/states/state_init.h"

// The format of the injected silence.
constexpr int kPadSampleRate = 44100;
constexpr int kPadChannels = 2;
constexpr int kPadFrameSamples = 1024;

class StateInitPadAudio : public StateInit {
 protected:
  int OpenStreams(MCStateContext& ctx) override;

 private:
  static int AddSilentTrack(MCStateContext& ctx);
};
