#pragma once
// Steers the machine for MCConverter::Cut: keeps the given time ranges of the input, in order, and
// lays them one after another on the output timeline.
#include <vector>

#include "engine/hooks/hook_base.h"

class CutHook : public MCHookBase {
 public:
  // converter may be null (no progress, no stop check). An empty ranges list keeps the whole input.
  CutHook(MCConverter* converter, std::vector<MCTimeRange> ranges, int maxFrames);
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

  // Output time written by the finished ranges plus the current one so far (segmenting adds these).
  int64_t PositionUs() const { return positionUs; }
  int64_t TotalUs() const { return totalUs; }

 private:
  MCHookDecision AfterDecode(MCStateContext& ctx);
  void BeforeEncode(MCStateContext& ctx);
  MCHookDecision EarlyEnd(MCStateContext& ctx);
  MCHookDecision StartRange(MCStateContext& ctx);
  void ResolveRanges(MCStateContext& ctx);

  std::vector<MCTimeRange> ranges;
  int maxFrames;
  int64_t outputOffsetUs = 0;
  int64_t segStartUs = 0, segEndUs = 0;
  int64_t totalUs = 0;
  int64_t positionUs = 0;
  int64_t maxPts[kTypeCount] = {};
  int segmentIndex = 0;
  int finishedCount = 0;
  bool finished[kTypeCount] = {};
  int drainIndex = -1;
  int frameCount = 0;
  bool rangesResolved = false;
  bool lastRangeOver = false;  // the final drain has started
};
