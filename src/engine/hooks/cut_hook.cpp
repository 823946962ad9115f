#include "engine/hooks/cut_hook.h"

namespace {

const AVRational kMicros{1, 1000000};

}  // namespace

CutHook::CutHook(MCConverter* c, std::vector<MCTimeRange> r, int frames)
    : MCHookBase(c), ranges(std::move(r)), maxFrames(frames) {
  if (ranges.empty()) ranges.push_back(MCTimeRange{0, INT64_MAX});
}

MCHookDecision CutHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.curState == kStateInit) {
    // A cut starts and ends on pictures, which copied packets cannot; a job that keeps the source's
    // format and writes all of it may still copy what needs no cutting.
    const bool whole = ranges.size() == 1 && ranges[0].startUs <= 0 && ranges[0].endUs == INT64_MAX && maxFrames <= 0;
    if (!(whole && ctx.param.keepSourceFormat)) ctx.param.allowStreamCopy = 0;
    ctx.param.normalizeTimestamps = ranges.size() == 1 && ranges[0].startUs == 0;
  }
  MCHookDecision d;
  if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && ctx.curIndex >= 0) d = AfterDecode(ctx);
  else if (ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && ctx.curIndex >= 0) BeforeEncode(ctx);
  else if (ctx.curState == kStateFlush && segmentIndex < static_cast<int>(ranges.size())) d = EarlyEnd(ctx);

  int prev = d.action == MCHookDecision::kGoOn ? ctx.prevState : d.prevState;
  int cur = d.action == MCHookDecision::kGoOn ? ctx.curState : d.curState;
  // Starting a range is not interrupted by the stop check: the machine must stand at a range start.
  if (prev == kStateInit && cur == kStateDeMux) {
    ctx.Apply(d);
    return StartRange(ctx);
  }
  return Checked(d);
}

MCHookDecision CutHook::AfterDecode(MCStateContext& ctx) {
  int t = ctx.curIndex;
  int64_t tUs = FrameTimeUs(ctx);
  bool limit = maxFrames > 0 && frameCount >= maxFrames;
  // A range ends before its end time: the next range's first frame takes that output time.
  bool past = tUs != AV_NOPTS_VALUE && tUs >= segEndUs;
  if (tUs != AV_NOPTS_VALUE && tUs >= segStartUs && !past && !limit) {
    if (t == kSlotVideo) ++frameCount;
    return MCHookDecision::GoOn();
  }
  if ((past || limit) && !finished[t]) {
    finished[t] = true;
    ++finishedCount;
  }
  if (finishedCount < kTypeCount) return MCHookDecision::SkipFrame();
  if (segmentIndex < static_cast<int>(ranges.size())) return MCHookDecision::SkipFrame(kStateInit, kStateDeMux);
  // The last range is over. The drain that follows still brings out pictures the decoder held back
  // (reordering, frame threads); they lie past the end as well and must not start the drain again,
  // or the encoders would never be flushed.
  if (lastRangeOver) return MCHookDecision::SkipFrame();
  lastRangeOver = true;
  return MCHookDecision::SkipFrame(kStateDeMux, kStateFlush);
}

void CutHook::BeforeEncode(MCStateContext& ctx) {
  int t = ctx.curIndex;
  positionUs = ShiftOntoOutput(ctx, outputOffsetUs - segStartUs);
  if (t == kSlotSubtitle) {
    maxPts[t] = std::max(maxPts[t], ctx.subtitle.pts);
  } else if ((t == kSlotVideo || t == kSlotAudio) && ctx.slots[t].encoder) {
    maxPts[t] = std::max(maxPts[t], ctx.frame->pts);
    // Audio reports the end of what is written so far.
    if (t == kSlotAudio) positionUs = av_rescale_q(maxPts[t], ctx.slots[t].encoder->Context()->time_base, kMicros);
  }
  if (maxFrames > 0) ReportOutput(frameCount, maxFrames);
  ReportOutput(positionUs, totalUs);
}

MCHookDecision CutHook::EarlyEnd(MCStateContext& ctx) {
  // The input ended inside a range with ranges left: drain the decoders, then start the next range.
  if (ctx.prevState == kStateDeMux || ctx.prevState == kStateEnCode) {
    MCHookDecision d;
    if (DrainNextDecoder(ctx, drainIndex, d)) return d;
    return MCHookDecision::GoTo(kStateInit, kStateDeMux);
  }
  // The drained decoder reported its end; the next read (at end of input) moves to the next slot.
  if (ctx.prevState == kStateDeCode) return MCHookDecision::GoTo(kStateFlush, kStateDeMux);
  return MCHookDecision::GoOn();
}

void CutHook::ResolveRanges(MCStateContext& ctx) {
  rangesResolved = true;
  int64_t durationUs = InputDurationUs(ctx);
  totalUs = 0;
  for (auto& r : ranges) {
    if (durationUs != AV_NOPTS_VALUE) {
      // A range past the end of the input ends there, so that the next range follows without a gap.
      if (r.endUs == INT64_MAX || r.endUs > durationUs) r.endUs = durationUs;
    }
    if (r.startUs > r.endUs) r.startUs = r.endUs;
    int64_t len = r.endUs - r.startUs;
    if (len > 0 && totalUs <= INT64_MAX - len) totalUs += len;
  }
  // A zero-length job must not divide by zero in the progress reports.
  if (totalUs <= 0) totalUs = 1;
  displayName = Utf8ToUtf16(ctx.inputPath);
}

MCHookDecision CutHook::StartRange(MCStateContext& ctx) {
  AVFormatContext* in = ctx.demuxer ? ctx.demuxer->Context() : nullptr;
  if (!in) return MCHookDecision::GoTo(kStateInit, kStateError);
  if (segmentIndex >= static_cast<int>(ranges.size())) return MCHookDecision::GoTo(kStateDeMux, kStateFlush);
  if (!rangesResolved) ResolveRanges(ctx);
  drainIndex = -1;
  finishedCount = 0;
  frameCount = 0;
  for (int t = 0; t < kTypeCount; ++t) {
    MCStreamSlot& s = ctx.slots[t];
    if (s.decoder) s.decoder->Flush();
    finished[t] = s.out == nullptr;
    if (finished[t]) ++finishedCount;
  }
  // A range without a known end (the container's duration is unknown) ended where its output did.
  if (segEndUs == INT64_MAX) outputOffsetUs = std::max(outputOffsetUs, positionUs);
  else if (segEndUs > segStartUs) outputOffsetUs += segEndUs - segStartUs;
  const MCTimeRange& r = ranges[segmentIndex];
  segStartUs = r.startUs;
  segEndUs = r.endUs;
  if (!ctx.param.normalizeTimestamps) {
    segStartUs = AddClamped(segStartUs, ctx.startTimeUs);
    if (segEndUs != INT64_MAX) segEndUs = AddClamped(segEndUs, ctx.startTimeUs);
  }
  // A freshly opened input already stands at its start; seeking there could only fail.
  bool atStart = segmentIndex == 0 && (ctx.param.normalizeTimestamps ? segStartUs <= 0 : segStartUs <= ctx.startTimeUs);
  bool seeked = atStart || SeekToDecodeFrom(ctx, segStartUs);
  bool convertersOk = true;
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  MCStreamSlot& a = ctx.slots[kSlotAudio];
  if (ctx.videoConverter && v.encoder && v.in) {
    AVRational etb = v.encoder->Context()->time_base;
    int64_t start = av_rescale_q(outputOffsetUs + segStartUs, kMicros, etb) - maxPts[kSlotVideo];
    start = av_rescale_q(start, etb, v.in->time_base);
    convertersOk = ctx.videoConverter->Init(v.decoder->Context(), v.encoder->Context(), start) >= 0;
  }
  if (ctx.audioConverter && a.encoder && a.decoder) {
    AVRational etb = a.encoder->Context()->time_base;
    int rate = a.decoder->Context()->sample_rate > 0 ? a.decoder->Context()->sample_rate : 44100;
    int64_t start = av_rescale_q(outputOffsetUs + segStartUs, kMicros, etb) - maxPts[kSlotAudio];
    start = av_rescale_q(start, etb, AVRational{1, rate});
    if (ctx.audioConverter->Init(a.decoder->Context(), a.encoder->Context(), start) < 0) convertersOk = false;
  }
  if ((!seeked || !convertersOk) && in->pb) avio_seek(in->pb, 0, SEEK_SET);
  ++segmentIndex;
  return MCHookDecision::GoOn();
}
