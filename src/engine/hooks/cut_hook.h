#pragma once
// Steers the machine for MCConverter::Cut: keeps the given time ranges of the input, in order, and
// lays them one after another on the output timeline.
#include <string>
#include <vector>

#include "engine/mc_state_context.h"

class CutHook : public IStateMachineHook {
 public:
  // converter may be null (no progress, no stop check). An empty ranges list keeps the whole input.
  CutHook(MCConverter* converter, std::vector<MCTimeRange> ranges, int maxFrames);
  int StatePrepare(MCStateContext& ctx) override;

 private:
  int StartRange(MCStateContext& ctx);
  void StopCheck(MCStateContext& ctx);

  std::vector<MCTimeRange> ranges;
  MCConverter* converter;
  int maxFrames;
  int64_t outputOffsetUs = 0;
  int64_t segStartUs = 0, segEndUs = 0;
  int64_t totalUs = 0;
  int64_t maxPts[kTypeCount] = {};
  std::u16string displayName;
  int segmentIndex = 0;
  int finishedCount = 0;
  bool finished[kTypeCount] = {};
  int drainIndex = -1;
  int frameCount = 0;
  bool rangesResolved = false;
};
