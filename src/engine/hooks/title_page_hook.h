#pragma once
// Steers the machine for MCConverter::AddTitlePage in two passes: pass 1 takes one picture from the
// title source and writes it as the first frame; pass 2 writes the main input after it. The video
// converter holds that picture over the title's duration.
#include "engine/hooks/hook_base.h"

class TitlePageHook : public MCHookBase {
 public:
  explicit TitlePageHook(MCConverter* converter) : MCHookBase(converter) {}
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

 private:
  MCHookDecision StartPass(MCStateContext& ctx);
  MCHookDecision TitleAfterDecode(MCStateContext& ctx);
  MCHookDecision TitleSourceEnded(MCStateContext& ctx);
  MCHookDecision LetThrough(MCStateContext& ctx, AVFrame* picture);
  MCHookDecision Fail(MCStateContext& ctx, int code, const char* where);
  void BeforeEncode(MCStateContext& ctx);

  int pass = 0;
  FramePtr kept;             // the latest picture before the title time
  bool letThrough = false;   // the title picture went to conversion
  bool keptSent = false;
  int drainIndex = -1;
  int64_t titleAtUs = 0;     // title time on the source's own timeline
  int64_t mainStartUs = 0;   // the main input's start time
  int64_t totalUs = 1;
};
