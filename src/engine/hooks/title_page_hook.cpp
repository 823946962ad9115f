#include "engine/hooks/title_page_hook.h"

#include "engine/states/state_init.h"

namespace {

const AVRational kMicros{1, 1000000};

}  // namespace

MCHookDecision TitlePageHook::Fail(MCStateContext& ctx, int code, const char* where) {
  if (ctx.error.text.empty()) SetError(ctx.error, code, where);
  return MCHookDecision::SkipFrame(kStateError, kStateEnd);
}

MCHookDecision TitlePageHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.curState == kStateInit) {
    ctx.param.allowStreamCopy = 0;
    // Each pass moves its own input by that input's start time.
    ctx.param.normalizeTimestamps = false;
    if (ctx.prevState == kStateError) displayName = Utf8ToUtf16(ctx.inputPath);
  }
  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux && pass < 2) return StartPass(ctx);
  int t = ctx.curIndex;
  if (pass == 1) {
    if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && t >= 0) return Checked(TitleAfterDecode(ctx));
    if (ctx.curState == kStateFlush) return Checked(TitleSourceEnded(ctx));
    // The encoder took the title picture and wants more: the main input follows.
    if (letThrough && ctx.prevState == kStateEnCode && ctx.curState == kStateConvert && t == kSlotVideo)
      return StartPass(ctx);
  }
  if (ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && t >= 0) BeforeEncode(ctx);
  return Checked(MCHookDecision::GoOn());
}

MCHookDecision TitlePageHook::StartPass(MCStateContext& ctx) {
  ++pass;
  const MCTitlePageParam& tp = ctx.param.titlePage;
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  MCStreamSlot& a = ctx.slots[kSlotAudio];
  if (!v.out || !v.encoder || !ctx.videoConverter)
    return Fail(ctx, AVERROR_STREAM_NOT_FOUND, "TitlePageHook::StartPass");
  if (pass == 1) {
    int64_t d = InputDurationUs(ctx);
    totalUs = (d == AV_NOPTS_VALUE ? 0 : d) + std::max<int64_t>(0, tp.titleDurationUs);
    if (totalUs <= 0) totalUs = 1;
    mainStartUs = ctx.startTimeUs;
    kept = MakeFrame();
    if (!kept) return Fail(ctx, AVERROR(ENOMEM), "TitlePageHook::StateInit");
  }
  std::string source = pass == 1 && !tp.titleSource.empty() ? tp.titleSource : ctx.inputPath;
  int rc = StateInit::ReopenInput(ctx, source);
  if (rc < 0) {
    if (ctx.demuxer && !ctx.demuxer->error.text.empty()) return MCHookDecision::GoTo(kStateInit, kStateError);
    return Fail(ctx, rc, "TitlePageHook::StartPass");
  }
  // A title source without a picture cannot give a title: fail instead of skipping the main input.
  if (!v.in || !v.decoder) return Fail(ctx, AVERROR_STREAM_NOT_FOUND, "TitlePageHook::StartPass");
  MCVideoSettings& s = static_cast<MCImageConvertBase*>(ctx.videoConverter.get())->Settings();
  // The source's own display rotation is set, never added: a title taken from the input itself
  // turns as the input does.
  s.inputRotation = ctx.videoSettings.inputRotation;
  if (pass == 1) {
    s.keepAspect = tp.titleKeepAspect;
    s.rotate = tp.titleRotate;
    titleAtUs = ctx.startTimeUs + std::max<int64_t>(0, tp.titleTimeUs);
    if (titleAtUs > ctx.startTimeUs && !SeekToDecodeFrom(ctx, titleAtUs))
      return MCHookDecision::GoTo(kStateInit, kStateError);
    // The converter starts when the title picture is known (LetThrough).
    drainIndex = -1;
    return Checked(MCHookDecision::GoTo(kStateInit, kStateDeMux));
  }
  s.keepAspect = ctx.param.video.keepAspect;
  s.rotate = ctx.param.video.rotate;
  mainStartUs = ctx.startTimeUs;
  // The kept title picture stands at -duration: the converter repeats it for every frame slot up to
  // the main input's first picture, and the shift below lays those on 0 .. duration.
  int64_t start = av_rescale_q(mainStartUs - tp.titleDurationUs, kMicros, v.in->time_base);
  if (ctx.videoConverter->Init(v.decoder->Context(), v.encoder->Context(), start) < 0)
    return MCHookDecision::GoTo(kStateInit, kStateError);
  if (ctx.audioConverter && a.encoder && a.decoder && a.in) {
    int rate = a.decoder->Context()->sample_rate > 0 ? a.decoder->Context()->sample_rate : 44100;
    int64_t astart = av_rescale(mainStartUs - tp.titleDurationUs, rate, 1000000);
    if (ctx.audioConverter->Init(a.decoder->Context(), a.encoder->Context(), astart) < 0)
      return MCHookDecision::GoTo(kStateInit, kStateError);
  }
  return Checked(MCHookDecision::GoTo(kStateInit, kStateDeMux));
}

MCHookDecision TitlePageHook::LetThrough(MCStateContext& ctx, AVFrame* picture) {
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  // Started at the picture's own time, the converter hands it out at once, without repeats.
  int64_t start = picture->pts != AV_NOPTS_VALUE ? picture->pts : 0;
  if (picture->pts == AV_NOPTS_VALUE) picture->pts = 0;
  if (ctx.videoConverter->Init(v.decoder->Context(), v.encoder->Context(), start) < 0)
    return MCHookDecision::GoTo(kStateDeCode, kStateError);
  letThrough = true;
  return MCHookDecision::GoOn();
}

MCHookDecision TitlePageHook::TitleAfterDecode(MCStateContext& ctx) {
  int t = ctx.curIndex;
  // Only one picture of the title source is written; its sound and subtitles are not.
  if (t != kSlotVideo || letThrough) return MCHookDecision::SkipFrame();
  int64_t tUs = FrameTimeUs(ctx);
  if (tUs != AV_NOPTS_VALUE && tUs < titleAtUs) {
    av_frame_unref(kept.get());
    av_frame_move_ref(kept.get(), ctx.frame.get());
    return MCHookDecision::SkipFrame();
  }
  return LetThrough(ctx, ctx.frame.get());
}

MCHookDecision TitlePageHook::TitleSourceEnded(MCStateContext& ctx) {
  if (letThrough) return MCHookDecision::GoOn();
  // Drain the video decoder first: its last pictures may be the title.
  if (ctx.prevState == kStateDeCode) return MCHookDecision::GoTo(kStateFlush, kStateDeMux);
  if (drainIndex < kSlotVideo) {
    drainIndex = kSlotVideo;
    MCStreamSlot& v = ctx.slots[kSlotVideo];
    ctx.curIndex = kSlotVideo;
    av_packet_unref(ctx.packet.get());
    ctx.packet->stream_index = v.in ? v.in->index : -1;
    return MCHookDecision::GoTo(kStateFlush, kStateDeCode);
  }
  if (!keptSent && kept && kept->buf[0]) {
    keptSent = true;
    av_frame_unref(ctx.frame.get());
    av_frame_move_ref(ctx.frame.get(), kept.get());
    ctx.curIndex = kSlotVideo;
    MCHookDecision d = LetThrough(ctx, ctx.frame.get());
    if (d.action != MCHookDecision::kGoOn) return d;
    return MCHookDecision::GoTo(kStateDeCode, kStateConvert);
  }
  return Fail(ctx, AVERROR_STREAM_NOT_FOUND, "TitlePageHook::StatePrepare");
}

void TitlePageHook::BeforeEncode(MCStateContext& ctx) {
  int64_t positionUs = 0;
  if (pass == 1) {
    if (ctx.curIndex == kSlotVideo) ctx.frame->pts = 0;
  } else {
    positionUs = ShiftOntoOutput(ctx, ctx.param.titlePage.titleDurationUs - mainStartUs);
  }
  if (Throttle(ctx)) ReportOutput(positionUs, totalUs);
}
