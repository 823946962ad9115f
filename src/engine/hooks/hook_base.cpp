/*
 * Gives hooks their shared means to time, report and steer a step of the state machine. The
 * helpers work on the slot in ctx.curIndex and on the frame, subtitle or packet held in the
 * context, converting between their time bases and microseconds. A drain spans several steps, so
 * the caller keeps drainIndex between calls.
 */
#include "engine/hooks/hook_base.h"

#include <chrono>
#include <thread>

namespace {

const AVRational kMicros{1, 1000000};
constexpr int kSeekAttempts = 10;
constexpr auto kSeekRetryPause = std::chrono::milliseconds(100);

}  // namespace

MCHookDecision MCHookBase::Checked(MCHookDecision d) const {
  if (converter && !converter->IsRunning()) return MCHookDecision::Stop();
  return d;
}

bool MCHookBase::Throttle(const MCStateContext& ctx) {
  // The countdown starts at 0, so the first call reports at once; with progressInterval 2 the next
  // two calls return false and the fourth reports.
  if (--countdown >= 0) return false;
  countdown = ctx.param.progressInterval;
  return true;
}

void MCHookBase::ReportInput(int64_t done, int64_t total) {
  if (converter) converter->ReportInput(displayName, done, total);
}

void MCHookBase::ReportOutput(int64_t done, int64_t total) {
  if (converter) converter->ReportOutput(displayName, done, total);
}

int64_t MCHookBase::FrameTimeUs(const MCStateContext& ctx) {
  int t = ctx.curIndex;
  const AVFrame* f = ctx.frame.get();
  if (t == kSlotSubtitle) return ctx.subtitle.pts;
  if (!f || f->pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  if (t == kSlotVideo && ctx.slots[kSlotVideo].in)
    return av_rescale_q(f->pts, ctx.slots[kSlotVideo].in->time_base, kMicros);
  if (t == kSlotAudio) {
    const MCDeCoderBase* dec = ctx.slots[kSlotAudio].decoder.get();
    int rate = dec && dec->Context()->sample_rate > 0 ? dec->Context()->sample_rate : f->sample_rate;
    // Audio pts count samples here: 24000 at 48000 Hz gives 500000 us.
    if (rate > 0) return av_rescale_q(f->pts, AVRational{1, rate}, kMicros);
  }
  return AV_NOPTS_VALUE;
}

bool MCHookBase::DrainNextDecoder(MCStateContext& ctx, int& drainIndex, MCHookDecision& d) {
  for (int t = drainIndex + 1; t < kDrainedSlots; ++t) {
    const MCStreamSlot& s = ctx.slots[t];
    if (!s.encoder || !s.decoder) continue;
    drainIndex = t;
    ctx.curIndex = t;
    // Unref also resets stream_index, so the index has to be set after it.
    av_packet_unref(ctx.packet.get());
    ctx.packet->stream_index = s.in ? s.in->index : -1;
    d = MCHookDecision::GoTo(kStateFlush, kStateDeCode);
    return true;
  }
  return false;
}

bool MCHookBase::SeekWithRetries(MCStateContext& ctx, int64_t us) {
  MCErrorInfo before = ctx.demuxer->error;
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSeekRetryPause);
    if (ctx.demuxer->SeekStream(-1, us) >= 0) {
      ctx.demuxer->error = before;  // a retried seek that worked is no failure
      return true;
    }
    // Looked at only after a failed attempt, so a stop ends the retries but one seek is still
    // tried.
    if (!ctx.running) break;
  }
  return false;
}

bool MCHookBase::SeekToDecodeFrom(MCStateContext& ctx, int64_t us) {
  return SeekWithRetries(ctx, AddClamped(us, -ctx.demuxer->SeekSlackUs()));
}

int64_t MCHookBase::InputDurationUs(const MCStateContext& ctx) {
  const AVFormatContext* in = ctx.demuxer ? ctx.demuxer->Context() : nullptr;
  // The container's duration is already in microseconds, and AV_NOPTS_VALUE is negative, so the
  // test catches it too.
  return in && in->duration > 0 ? in->duration : AV_NOPTS_VALUE;
}

int64_t MCHookBase::FileDurationUs(const std::string& path) {
  MCDeMuxerBase d;
  if (d.InitDeMuxer(path.c_str(), nullptr) != 0) return AV_NOPTS_VALUE;
  const AVFormatContext* in = d.Context();
  return in && in->duration > 0 ? in->duration : AV_NOPTS_VALUE;
}

int64_t MCHookBase::ShiftOntoOutput(MCStateContext& ctx, int64_t shiftUs) {
  int t = ctx.curIndex;
  AVFrame* f = ctx.frame.get();
  const MCEnCoderBase* enc = t >= 0 ? ctx.slots[t].encoder.get() : nullptr;
  if (t == kSlotSubtitle) {
    ctx.subtitle.pts += shiftUs;
    return ctx.subtitle.pts;
  }
  if (!enc || !enc->Context() || f->pts == AV_NOPTS_VALUE) return 0;
  AVRational tb = enc->Context()->time_base;
  int64_t us = av_rescale_q(f->pts, tb, kMicros);
  // Audio leaves with its time unshifted and its pts untouched. For video with time base 1/25, pts
  // 50 is 2000000 us; a shift of -1000000 makes it pts 25.
  if (t != kSlotVideo) return us;
  us += shiftUs;
  f->pts = av_rescale_q(us, kMicros, tb);
  return us;
}

int64_t MCHookBase::AddClamped(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both terms have the same sign, so the sign of b tells which end was
  // passed.
  return b > 0 ? INT64_MAX : INT64_MIN;
}
