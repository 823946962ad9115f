#include "engine/hooks/merge_hook.h"

#include "engine/states/state_init.h"

namespace {

const AVRational kMicros{1, 1000000};
// Silence and a held picture between two inputs, so that they do not run into each other.
constexpr int64_t kGapUs = 100000;

}  // namespace

MergeHook::MergeHook(MCConverter* c, std::vector<std::string> inputs, int firstIndex) : MCHookBase(c) {
  if (firstIndex > 0 && firstIndex < static_cast<int>(inputs.size())) order.push_back(inputs[firstIndex]);
  for (int i = 0; i < static_cast<int>(inputs.size()); ++i)
    if (i != firstIndex || firstIndex <= 0 || firstIndex >= static_cast<int>(inputs.size())) order.push_back(inputs[i]);
}

MCHookDecision MergeHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.curState == kStateInit) {
    ctx.param.allowStreamCopy = 0;
    ctx.param.normalizeTimestamps = false;  // each input is moved by its own start time instead
  }
  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux && !started) {
    started = true;
    displayName = Utf8ToUtf16(order.empty() ? ctx.inputPath : order.back());
    StartInput(ctx);
    totalUs = inputDurationUs;
    for (size_t i = 1; i < order.size(); ++i) {
      int64_t d = FileDurationUs(order[i]);
      if (d != AV_NOPTS_VALUE) totalUs = AddClamped(totalUs, AddClamped(d, kGapUs));
    }
    if (totalUs <= 0) totalUs = 1;
    // Timestamps are not normalised: the converters start at this input's own start time.
    MCHookDecision d = StartConverters(ctx, 0, inputStartUs);
    if (d.action != MCHookDecision::kGoOn) return d;
  }
  int t = ctx.curIndex;
  if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && t >= 0) {
    int64_t tUs = FrameTimeUs(ctx);
    if (tUs != AV_NOPTS_VALUE) {
      int64_t durUs = 0;
      const AVFrame* f = ctx.frame.get();
      if (t == kSlotAudio && f->sample_rate > 0) durUs = av_rescale(f->nb_samples, 1000000, f->sample_rate);
      else if (t == kSlotVideo && f->pkt_duration > 0 && ctx.slots[t].in)
        durUs = av_rescale_q(f->pkt_duration, ctx.slots[t].in->time_base, kMicros);
      lastFrameEndUs = std::max(lastFrameEndUs, AddClamped(tUs, durUs));
    }
  }
  if (ctx.prevState == kStateDeMux && t >= 0 && Throttle(ctx))
    ReportInput(AddClamped(AddClamped(ctx.lastDemuxDtsUs, -inputStartUs), offsetUs), totalUs);
  if (ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && t >= 0) BeforeEncode(ctx);
  if (ctx.curState == kStateFlush && current + 1 < order.size()) return EndOfInput(ctx);
  return Checked(MCHookDecision::GoOn());
}

void MergeHook::StartInput(MCStateContext& ctx) {
  inputStartUs = ctx.startTimeUs;
  int64_t d = InputDurationUs(ctx);
  inputDurationUs = d == AV_NOPTS_VALUE ? 0 : d;
  lastFrameEndUs = inputStartUs;
  drainIndex = -1;
}

void MergeHook::BeforeEncode(MCStateContext& ctx) {
  int t = ctx.curIndex;
  int64_t positionUs = ShiftOntoOutput(ctx, offsetUs - inputStartUs);
  AVFrame* f = ctx.frame.get();
  if (t == kSlotVideo && ctx.slots[t].encoder) maxPts[t] = std::max(maxPts[t], f->pts);
  if (t == kSlotAudio && f->sample_rate > 0)
    audioEndUs = std::max(audioEndUs, positionUs + av_rescale(f->nb_samples, 1000000, f->sample_rate));
  if (Throttle(ctx)) ReportOutput(positionUs, totalUs > 0 ? totalUs : 1);
}

MCHookDecision MergeHook::EndOfInput(MCStateContext& ctx) {
  // Drain this input's decoders through the machine, then open the next input.
  if (ctx.prevState == kStateDeMux || ctx.prevState == kStateEnCode) {
    MCHookDecision d;
    if (DrainNextDecoder(ctx, drainIndex, d)) return d;
    return OpenNext(ctx);
  }
  if (ctx.prevState == kStateDeCode) return MCHookDecision::GoTo(kStateFlush, kStateDeMux);
  return MCHookDecision::GoOn();
}

MCHookDecision MergeHook::OpenNext(MCStateContext& ctx) {
  int64_t lengthUs = std::max(AddClamped(lastFrameEndUs, -inputStartUs), inputDurationUs);
  if (ctx.lastDemuxDtsUs != AV_NOPTS_VALUE)
    lengthUs = std::max(lengthUs, AddClamped(ctx.lastDemuxDtsUs, -inputStartUs));
  offsetUs = AddClamped(offsetUs, AddClamped(lengthUs, kGapUs));
  ++current;
  int rc = StateInit::ReopenInput(ctx, order[current]);
  if (rc < 0) {
    if (ctx.demuxer && ctx.demuxer->error.text.empty()) SetError(ctx.demuxer->error, rc, "MergeHook::OpenNext");
    if (!ctx.demuxer) SetError(ctx.error, rc, "MergeHook::OpenNext");
    return MCHookDecision::GoTo(kStateFlush, kStateError);
  }
  // Sound the converter still holds comes out before the silence.
  const int64_t heldUs = ctx.audioConverter ? ctx.audioConverter->HeldBackUs() : 0;
  StartInput(ctx);
  MCHookDecision d = StartConverters(ctx, std::max<int64_t>(0, offsetUs - audioEndUs - heldUs), AV_NOPTS_VALUE);
  if (d.action != MCHookDecision::kGoOn) return d;
  ReportInput(offsetUs, totalUs);
  return Checked(MCHookDecision::GoTo(kStateFlush, kStateDeMux));
}

MCHookDecision MergeHook::StartConverters(MCStateContext& ctx, int64_t silenceUs, int64_t firstPictureUs) {
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  MCStreamSlot& a = ctx.slots[kSlotAudio];
  if (ctx.videoConverter && v.encoder && v.decoder && v.in) {
    AVRational etb = v.encoder->Context()->time_base;
    int64_t start;
    if (firstPictureUs != AV_NOPTS_VALUE) {
      start = av_rescale_q(firstPictureUs, kMicros, v.in->time_base);
    } else {
      // The kept pictures move to where the last one was written, on the new input's timeline, so
      // the gap is filled by holding that picture.
      start = maxPts[kSlotVideo] - av_rescale_q(offsetUs - inputStartUs, kMicros, etb);
      start = av_rescale_q(start, etb, v.in->time_base);
    }
    if (ctx.videoConverter->Init(v.decoder->Context(), v.encoder->Context(), start) < 0)
      return MCHookDecision::GoTo(kStateFlush, kStateError);
  }
  if (ctx.audioConverter && a.encoder && a.decoder && a.in) {
    int rate = a.decoder->Context()->sample_rate > 0 ? a.decoder->Context()->sample_rate : 44100;
    // The gap's silence ends where this input starts (its earliest stream), so a sound that starts
    // later than the picture keeps that distance: the hole up to its first frame is filled too.
    // Counting the silence from the input's start instead would swallow that lead-in.
    const int64_t silence = av_rescale(silenceUs, rate, 1000000);
    int64_t start = av_rescale(inputStartUs, rate, 1000000) - silence;
    if (start == -1) start = -2;  // -1 tells Init "no start"; a sample earlier is inaudible
    int rc = ctx.audioConverter->Init(a.decoder->Context(), a.encoder->Context(), start);
    if (rc >= 0) rc = ctx.audioConverter->AddSilence(silence);
    if (rc < 0) return MCHookDecision::GoTo(kStateFlush, kStateError);
  }
  return MCHookDecision::GoOn();
}
