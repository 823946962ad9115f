#include "engine/hooks/convert_hook.h"

#include <cmath>

namespace {

const AVRational kMicros{1, 1000000};

// Floor division that also holds for pictures before the start (negative times).
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void ConvertHook::Start(MCStateContext& ctx) {
  displayName = Utf8ToUtf16(ctx.inputPath);
  speed = ctx.param.video.speed > 0 ? ctx.param.video.speed : 1.0;
  const MCStreamSlot& v = ctx.slots[kSlotVideo];
  if (!v.in || !v.out) return;
  // The output keeps the input's frame rate (with the same fall-backs as the encoder: cover pictures
  // and unknown rates get a default), so one output picture covers speed frame durations of input.
  AVRational frame = OutputVideoTimeBase(ctx.demuxer->Context(), v.in, ctx.param);
  slotUs = static_cast<int64_t>(std::llround(av_q2d(frame) * 1e6 * speed));
  if (slotUs <= 0) slotUs = 0;
}

MCHookDecision ConvertHook::Steer(MCStateContext& ctx) {
  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux) Start(ctx);
  int64_t durationUs = InputDurationUs(ctx);
  if (durationUs == AV_NOPTS_VALUE) durationUs = 0;
  int t = ctx.curIndex;

  if (ctx.prevState == kStateDeMux && t >= 0 && Throttle(ctx)) {
    ReportInput(ctx.lastDemuxDtsUs, durationUs);
    if (ctx.curState == kStateMux && ctx.packet->dts != AV_NOPTS_VALUE && ctx.slots[t].out)
      ReportOutput(av_rescale_q(ctx.packet->dts, ctx.slots[t].out->time_base, kMicros), durationUs);
  }

  if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && t == kSlotVideo && slotUs > 0) {
    int64_t tUs = FrameTimeUs(ctx);
    if (tUs != AV_NOPTS_VALUE) {
      // Half a microsecond per second of tolerance for time bases that do not divide evenly.
      int64_t slot = FloorDiv(tUs + 500, slotUs);
      if (slot <= lastSlot) return MCHookDecision::SkipFrame();
      lastSlot = slot;
    }
  }

  if (ctx.prevState == kStateEnCode && ctx.curState == kStateMux && t >= 0 && ctx.slots[t].encoder &&
      ctx.packet->dts != AV_NOPTS_VALUE && Throttle(ctx)) {
    int64_t outUs = av_rescale_q(ctx.packet->dts, ctx.slots[t].encoder->Context()->time_base, kMicros);
    ReportOutput(static_cast<int64_t>(outUs * speed), durationUs);
  }
  return MCHookDecision::GoOn();
}

MCHookDecision ConvertHook::StatePrepare(MCStateContext& ctx) { return Checked(Steer(ctx)); }
