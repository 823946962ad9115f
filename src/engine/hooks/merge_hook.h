#pragma once
// Steers the machine for MCConverter::Merge: writes the inputs one after another, each once and in
// order, with a 0.1 s gap between them.
#include <string>
#include <vector>

#include "engine/hooks/hook_base.h"

class MergeHook : public MCHookBase {
 public:
  // The machine was built on inputs[firstIndex]; that input is written first, then the others in
  // list order.
  MergeHook(MCConverter* converter, std::vector<std::string> inputs, int firstIndex);
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

 private:
  void StartInput(MCStateContext& ctx);
  MCHookDecision EndOfInput(MCStateContext& ctx);
  MCHookDecision OpenNext(MCStateContext& ctx);
  void BeforeEncode(MCStateContext& ctx);
  // Restarts the converters for the current input: silenceUs of silence before its sound;
  // firstPictureUs (input timeline) for the very first input, else the held picture fills the gap.
  MCHookDecision StartConverters(MCStateContext& ctx, int64_t silenceUs, int64_t firstPictureUs);

  std::vector<std::string> order;  // inputs in the order they are written
  size_t current = 0;
  int64_t offsetUs = 0;            // where the current input starts on the output timeline
  int64_t inputStartUs = 0;        // the current input's own start time
  int64_t inputDurationUs = 0;
  int64_t lastFrameEndUs = 0;      // end of the latest frame on the input timeline (any slot)
  int64_t maxPts[kTypeCount] = {}; // per slot, the largest pts handed to the encoder
  int64_t audioEndUs = 0;          // end of the sound written so far, output timeline
  int64_t totalUs = 0;
  int drainIndex = -1;
  bool started = false;
};
