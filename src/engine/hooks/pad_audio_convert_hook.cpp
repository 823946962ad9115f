/*
 * Feeds silent audio into a conversion whose output has a sound track but whose input has none.
 * When demuxing begins, StatePrepare decides whether to pad and builds one silent packet; Inject
 * then sends references to it to the decoder, stamped with a running sample position. Silence goes
 * out while it lags behind the demuxed input, and again at the end of input until the input's
 * length is covered.
 */
#include "engine/hooks/pad_audio_convert_hook.h"

#include <cstring>

#include "engine/states/state_init_pad_audio.h"

namespace {

int64_t SamplesToUs(int64_t samples) { return av_rescale(samples, 1000000, kPadSampleRate); }

}  // namespace

MCHookDecision PadAudioConvertHook::Inject(MCStateContext& ctx) {
  AVPacket* pkt = ctx.packet.get();
  av_packet_unref(pkt);
  // The reference shares the one silent buffer; only the timestamps set below differ from packet
  // to packet.
  int rc = av_packet_ref(pkt, silence.get());
  if (rc < 0) {
    SetError(error, rc, "PadAudioConvertHook::StatePrepare");
    return MCHookDecision::GoTo(kStateDeMux, kStateError);
  }
  pkt->pts = pkt->dts = positionSamples;
  pkt->duration = kPadFrameSamples;
  positionSamples += kPadFrameSamples;
  ctx.curIndex = kSlotAudio;
  return MCHookDecision::GoTo(kStateDeMux, kStateDeCode);
}

MCHookDecision PadAudioConvertHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux) {
    const MCStreamSlot& a = ctx.slots[kSlotAudio];
    padding = a.out && a.decoder && !a.in;
    if (padding && !silence) {
      silence = MakePacket();
      int bytes = kPadFrameSamples * kPadChannels * 2;  // 16-bit samples
      if (!silence || av_new_packet(silence.get(), bytes) < 0) {
        SetError(ctx.error, AVERROR(ENOMEM), "PadAudioConvertHook::StatePrepare");
        return MCHookDecision::GoTo(kStateInit, kStateError);
      }
      std::memset(silence->data, 0, bytes);
    }
  }
  // Steer decides first; silence goes in only when it has no step of its own to force.
  MCHookDecision d = Steer(ctx);
  if (d.action == MCHookDecision::kGoOn && padding) {
    // Sample position and demux position compared in one unit, microseconds.
    if (ctx.curState == kStateDeMux && ctx.prevState != kStateInit && ctx.lastDemuxDtsUs != AV_NOPTS_VALUE &&
        SamplesToUs(positionSamples) <= ctx.lastDemuxDtsUs)
      d = Inject(ctx);
    // At the end of input the silence runs on to the input's length before the drain.
    if (ctx.curState == kStateFlush && ctx.prevState == kStateDeMux && !ended) {
      int64_t endUs = InputDurationUs(ctx);
      // With both times unknown endUs becomes AV_NOPTS_VALUE, the lowest int64_t, so no silence is
      // added.
      if (endUs == AV_NOPTS_VALUE || endUs < ctx.lastDemuxDtsUs) endUs = ctx.lastDemuxDtsUs;
      if (SamplesToUs(positionSamples) < endUs) d = Inject(ctx);
      else ended = true;
    }
  }
  if (ctx.curState == kStateEnd && ctx.error.text.empty() && !error.text.empty()) ctx.error = error;
  return Checked(d);
}
