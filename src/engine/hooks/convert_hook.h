#pragma once
// Steers the machine for MCConverter::Convert: reports progress and, when the speed is raised,
// drops the pictures that would share an output frame slot.
#include "engine/hooks/hook_base.h"

class ConvertHook : public MCHookBase {
 public:
  explicit ConvertHook(MCConverter* converter) : MCHookBase(converter) {}
  MCHookDecision StatePrepare(MCStateContext& ctx) override;

 protected:
  // The part of StatePrepare that PadAudioConvertHook shares; does not apply the stop check.
  MCHookDecision Steer(MCStateContext& ctx);

 private:
  void Start(MCStateContext& ctx);

  int64_t slotUs = 0;           // input time one output picture covers (0: no video)
  int64_t lastSlot = INT64_MIN;  // slot of the last picture kept
  double speed = 1.0;
};
