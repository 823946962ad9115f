/*
 * Plays an input backwards by working through it in chunks, from its end to its start. StartChunk
 * seeks to shortly before the chunk's end, AfterDecode keeps the decoded frames that lie before
 * that end, and HandOut sends them to conversion last first. The earliest kept time then becomes
 * the end of the next chunk. A chunk is handed out once all slots count as finished, which happens
 * when their frames pass its end or the input runs out. The flag done is set after the chunk that
 * reached the input's start, and the normal drain follows.
 */
#include "engine/hooks/up_end_hook.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

const AVRational kMicros{1, 1000000};
// One chunk's decoded pictures must fit in this much memory (counted as 3 bytes per pixel).
constexpr int64_t kChunkMemoryBytes = 1LL << 30;
// A seek that lands at or after the chunk end keeps nothing: step back further, doubling from here.
constexpr int64_t kFirstStepBackUs = 100;
// The first retry goes from 100 us to 1 s, since max(2 * 100, 1000000) is taken; later ones go to
// 2 s, 4 s and so on.
constexpr int64_t kRetryStepBackUs = 1000000;

// Swaps samples in place from both ends towards the middle. Planar sound is reversed per channel;
// packed sound moves whole sample frames, so left and right stay in their places. For packed
// 16-bit stereo the unit is 4 bytes. A unit above 64 bytes leaves the frame as it was.
void ReverseSamples(AVFrame* f) {
  int n = f->nb_samples;
  int channels = f->ch_layout.nb_channels;
  auto fmt = static_cast<AVSampleFormat>(f->format);
  int bytes = av_get_bytes_per_sample(fmt);
  if (n < 2 || channels < 1 || bytes < 1) return;
  bool planar = av_sample_fmt_is_planar(fmt);
  int planes = planar ? channels : 1;
  int unit = planar ? bytes : bytes * channels;  // one sample (planar) or one sample frame (packed)
  uint8_t tmp[64];
  if (unit > static_cast<int>(sizeof(tmp))) return;
  for (int p = 0; p < planes; ++p) {
    uint8_t* d = f->extended_data[p];
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
      std::memcpy(tmp, d + i * unit, unit);
      std::memcpy(d + i * unit, d + j * unit, unit);
      std::memcpy(d + j * unit, tmp, unit);
    }
  }
}

}  // namespace

int MCReverseFrameList::Push(AVFrame* frame, bool isAudio) {
  FramePtr copy = MakeFrame();
  if (!copy) return AVERROR(ENOMEM);
  int rc = av_frame_ref(copy.get(), frame);
  if (rc < 0) return rc;
  if (isAudio) {
    // av_frame_ref shares the data with the decoder's frame, so sound needs its own copy before it
    // is reversed in place. Pictures are not changed and stay shared.
    rc = av_frame_make_writable(copy.get());
    if (rc < 0) return rc;
    ReverseSamples(copy.get());
  }
  if (copy->pts != AV_NOPTS_VALUE) maxPts = std::max(maxPts, copy->pts);
  frames.push_back(std::move(copy));
  return 0;
}

int MCReverseFrameList::Pop(AVFrame* out) {
  if (frames.empty()) return AVERROR_EOF;
  FramePtr f = std::move(frames.back());
  frames.pop_back();
  av_frame_unref(out);
  av_frame_move_ref(out, f.get());
  // Mirrors the time around the largest pts seen: with 0, 1, 2, 3 kept, 3 leaves first as 0 and 0
  // leaves last as 3. maxPts is not reset between chunks, so earlier parts of the input continue
  // the same output timeline.
  if (out->pts != AV_NOPTS_VALUE && maxPts != INT64_MIN) out->pts = maxPts - out->pts;
  return 0;
}

void UpEndHook::MarkFinished(int t) {
  // A slot may pass the chunk end with many frames but must count once, as finishedCount is
  // compared with kTypeCount.
  if (finished[t]) return;
  finished[t] = true;
  ++finishedCount;
}

MCHookDecision UpEndHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.curState == kStateInit) {
    ctx.param.allowStreamCopy = 0;
    ctx.param.normalizeTimestamps = false;
    if (ctx.prevState == kStateError) displayName = Utf8ToUtf16(ctx.inputPath);
  }
  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux) return StartChunk(ctx);
  if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && ctx.curIndex >= 0) {
    // Once everything is handed out, what the final drain still decodes was written already.
    if (done) return Checked(MCHookDecision::SkipFrame());
    return AfterDecode(ctx);
  }
  if (ctx.curState == kStateFlush && !done) {
    // The input ended inside the chunk: drain the decoders, then every slot counts as finished.
    if (ctx.prevState == kStateDeCode) return Checked(MCHookDecision::GoTo(kStateFlush, kStateDeMux));
    MCHookDecision d;
    if (DrainNextDecoder(ctx, drainIndex, d)) return Checked(d);
    for (int t = 0; t < kTypeCount; ++t) MarkFinished(t);
    return Checked(HandOut(ctx));
  }
  // While kept frames remain, each return to decoding is turned into handing out the next one, so
  // no packet is decoded in between.
  if (ctx.curState == kStateDeCode && finishedCount >= kTypeCount && !done) return Checked(HandOut(ctx));
  if (ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && ctx.curIndex >= 0 && Throttle(ctx)) {
    int t = ctx.curIndex;
    const MCEnCoderBase* enc = ctx.slots[t].encoder.get();
    if (enc && t != kSlotSubtitle) {
      int64_t us = av_rescale_q(ctx.frame->pts, enc->Context()->time_base, kMicros);
      int64_t total = InputDurationUs(ctx);
      // Multiplying by speed turns output time back into input time: at speed 2, 5 s written
      // counts as 10 s of the input's duration.
      ReportOutput(static_cast<int64_t>(us * ctx.param.video.speed), total == AV_NOPTS_VALUE ? 1 : total);
    }
  }
  return Checked(MCHookDecision::GoOn());
}

MCHookDecision UpEndHook::StartChunk(MCStateContext& ctx) {
  if (chunkEndUs == INT64_MAX) {
    int64_t d = InputDurationUs(ctx);
    chunkEndUs = d == AV_NOPTS_VALUE ? INT64_MAX : AddClamped(ctx.startTimeUs, d);
    stepBackUs = kFirstStepBackUs;
  } else if (keptInChunk > 0) {
    // The chunk end is exclusive, so a frame kept in the previous chunk cannot be kept again in
    // this one.
    chunkEndUs = earliestUs;
    stepBackUs = kFirstStepBackUs;
  } else {
    // The last seek landed at or after the chunk end and kept nothing: go back further.
    stepBackUs = std::max(stepBackUs * 2, kRetryStepBackUs);
  }
  earliestUs = chunkEndUs;
  keptInChunk = 0;
  drainIndex = -1;
  finishedCount = 0;
  for (int t = 0; t < kTypeCount; ++t) {
    MCStreamSlot& s = ctx.slots[t];
    if (s.decoder) s.decoder->Flush();
    // Slots that produce nothing start as finished; otherwise the count could not reach kTypeCount
    // before the end of input.
    finished[t] = !s.out || !s.decoder;
    if (finished[t]) ++finishedCount;
  }
  int64_t target = chunkEndUs == INT64_MAX ? INT64_MAX : AddClamped(chunkEndUs, -stepBackUs);
  // HandOut recognises the last chunk by a target at the start time, so the step back is clamped
  // to it.
  if (target != INT64_MAX && target < ctx.startTimeUs) target = ctx.startTimeUs;
  if (target != INT64_MAX && !SeekWithRetries(ctx, target)) return MCHookDecision::GoTo(kStateInit, kStateError);
  seekTargetUs = target;
  return MCHookDecision::GoTo(kStateInit, kStateDeMux);
}

MCHookDecision UpEndHook::AfterDecode(MCStateContext& ctx) {
  int t = ctx.curIndex;
  int64_t tUs = FrameTimeUs(ctx);
  if (t == kSlotSubtitle || (t != kSlotVideo && t != kSlotAudio)) return MCHookDecision::SkipFrame();
  if (tUs == AV_NOPTS_VALUE || tUs >= chunkEndUs) {
    // A frame without a time is dropped but says nothing about the chunk end, so its slot stays
    // open.
    if (tUs != AV_NOPTS_VALUE) MarkFinished(t);
    // The last slot to finish sends the machine to decoding, where StatePrepare begins the
    // hand-out.
    if (finishedCount >= kTypeCount) return MCHookDecision::SkipFrame(kStateConvert, kStateDeCode);
    return MCHookDecision::SkipFrame();
  }
  MCReverseFrameList& list = t == kSlotVideo ? video : audio;
  int rc = list.Push(ctx.frame.get(), t == kSlotAudio);
  if (rc < 0) {
    SetError(ctx.error, rc, "UpEndHook::StatePrepare");
    return MCHookDecision::GoTo(kStateError, kStateEnd);
  }
  ++keptInChunk;
  if (tUs < earliestUs) {
    earliestUs = tUs;
    const MCStreamSlot& v = ctx.slots[kSlotVideo];
    if (v.in && v.encoder) {
      AVRational rate = av_guess_frame_rate(ctx.demuxer->Context(), v.in, nullptr);
      if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
      int64_t span = chunkEndUs == INT64_MAX ? 0 : AddClamped(chunkEndUs, -earliestUs);
      int64_t frames = av_rescale_q(span, kMicros, av_inv_q(rate));
      int64_t pixels = static_cast<int64_t>(v.encoder->Context()->width) * v.encoder->Context()->height * 3;
      // The chunk's size is estimated from its time span, before all its pictures are held. At
      // 1920x1080 a picture counts as 6220800 bytes, so 172 fit and a span of 173 frames is
      // refused. Dividing the limit avoids overflow in frames * pixels.
      if (frames > 0 && pixels > 0 && frames > kChunkMemoryBytes / pixels) {
        SetError(ctx.error, AVERROR(ENOMEM), "UpEndHook::StatePrepare");
        return MCHookDecision::SkipFrame(kStateError, kStateEnd);
      }
    }
  }
  return MCHookDecision::SkipFrame();
}

MCHookDecision UpEndHook::HandOut(MCStateContext& ctx) {
  AVFrame* f = ctx.frame.get();
  // One frame leaves per call: all of the chunk's sound first, then its pictures, both from the
  // back of their lists.
  if (audio.Pop(f) == 0) {
    ctx.curIndex = kSlotAudio;
    return MCHookDecision::GoTo(kStateDeCode, kStateConvert);
  }
  if (video.Pop(f) == 0) {
    ctx.curIndex = kSlotVideo;
    return MCHookDecision::GoTo(kStateDeCode, kStateConvert);
  }
  // A chunk that began at the start of the input was the last one.
  bool atStart = seekTargetUs == INT64_MAX || seekTargetUs <= ctx.startTimeUs;
  // Both lists are empty here, so the next chunk starts without frames left over from this one.
  if (!atStart) return StartChunk(ctx);
  done = true;
  return MCHookDecision::GoTo(kStateDeMux, kStateFlush);
}
