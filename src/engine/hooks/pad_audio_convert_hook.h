#pragma once
// Steers the machine for MCConverter::PadAudio: a plain conversion that, for an input without
// sound, feeds the silent track StateInitPadAudio added, keeping it level with the input.
#include "engine/hooks/convert_hook.h"

class PadAudioConvertHook : public ConvertHook {
 public:
  explicit PadAudioConvertHook(MCConverter* converter) : ConvertHook(converter) {}
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

 private:
  // Puts a reference of the silent packet in flight as the next audio packet.
  MCHookDecision Inject(MCStateContext& ctx);

  PacketPtr silence;
  int64_t positionSamples = 0;  // where the next silent packet starts, 1/44100 s
  bool padding = false;
  bool ended = false;
  MCErrorInfo error;
};
