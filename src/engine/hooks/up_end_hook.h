#pragma once
// Steers the machine for MCConverter::Convert with reverse set: decodes the input in chunks from
// its end towards its start, keeps each chunk's frames in memory and hands them out backwards.
#include <vector>

#include "engine/hooks/hook_base.h"

// Decoded frames of one slot, handed out last-in first-out on a rising timeline.
class MCReverseFrameList {
 public:
  // Takes a reference of frame; audio samples are reversed in place first.
  int Push(AVFrame* frame, bool audio);
  // Moves the most recently pushed frame into out with pts (largest pts ever pushed) - (its pts).
  // AVERROR_EOF when empty.
  int Pop(AVFrame* out);
  bool Empty() const { return frames.empty(); }
  size_t Size() const { return frames.size(); }

 private:
  std::vector<FramePtr> frames;
  int64_t maxPts = INT64_MIN;
};

class UpEndHook : public MCHookBase {
 public:
  explicit UpEndHook(MCConverter* converter) : MCHookBase(converter) {}
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

 private:
  MCHookDecision StartChunk(MCStateContext& ctx);
  MCHookDecision AfterDecode(MCStateContext& ctx);
  MCHookDecision HandOut(MCStateContext& ctx);
  void MarkFinished(int t);

  int64_t chunkEndUs = INT64_MAX;   // frames at or after this time belong to later chunks
  int64_t earliestUs = INT64_MAX;   // earliest frame time kept in this chunk
  int64_t stepBackUs = 0;           // how far before chunkEndUs the seek goes
  int64_t seekTargetUs = INT64_MAX; // where this chunk's decoding began (INT64_MAX: the start)
  int64_t keptInChunk = 0;
  bool finished[kTypeCount] = {};
  int finishedCount = 0;
  int drainIndex = -1;
  bool done = false;
  MCReverseFrameList video, audio;
};
