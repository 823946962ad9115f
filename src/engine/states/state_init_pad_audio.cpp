/*
 * Runs the normal stream opening and then, if audio is enabled but the audio slot has no input,
 * gives that slot an output stream, a decoder and an encoder of its own. AddSilentTrack describes
 * a PCM stream, derives the output parameters from it and adds the muxer stream. The decoder is
 * opened before the encoder because the encoder is set up from the decoder's context.
 */
#include "engine/states/state_init_pad_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

int StateInitPadAudio::OpenStreams(MCStateContext& ctx) {
  int rc = StateInit::OpenStreams(ctx);
  if (rc != 0) return rc;
  if (ctx.slots[kSlotAudio].in || !ctx.param.enableAudio) return 0;
  return AddSilentTrack(ctx);
}

int StateInitPadAudio::AddSilentTrack(MCStateContext& ctx) {
  MCDefaultCodecs defaults = ctx.muxer->DefaultCodecs();
  int codec = ctx.param.codecOverride[kSlotAudio] ? ctx.param.codecOverride[kSlotAudio] : defaults.audio;
  if (codec == 0) return 0;  // the container takes no sound
  // The output parameters are built as for a real input stream of that format; the stream lives in
  // a throw-away context so that no packet of the real input can ever be taken for it.
  InputFormatPtr fake(avformat_alloc_context());
  if (!fake) return AVERROR(ENOMEM);
  AVStream* pcm = avformat_new_stream(fake.get(), nullptr);
  if (!pcm) return AVERROR(ENOMEM);
  pcm->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  pcm->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  pcm->codecpar->sample_rate = kPadSampleRate;
  pcm->codecpar->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&pcm->codecpar->ch_layout, kPadChannels);
  // One tick is one sample, so a frame of kPadFrameSamples lasts 1024 ticks.
  pcm->time_base = AVRational{1, kPadSampleRate};

  CodecParametersPtr params;
  AVRational tb{1, kPadSampleRate};
  AVDict options;
  int rc = BuildOutputParameters(fake.get(), pcm, static_cast<AVCodecID>(codec), ctx.param, params, tb, options);
  if (rc != 0) return rc;
  int index = ctx.muxer->AddStream(params.get(), &tb);
  if (index < 0) return index;
  MCStreamSlot& slot = ctx.slots[kSlotAudio];
  slot.out = ctx.muxer->Context()->streams[index];
  slot.decoder = std::make_unique<MCDeCoderBase>();
  rc = slot.decoder->InitDeCoder(pcm->codecpar, 1, kPadSampleRate, nullptr);
  if (rc < 0) return rc;
  if (ctx.param.useHwEncoder) slot.encoder = std::make_unique<MCEnCoderHw>();
  else slot.encoder = std::make_unique<MCEnCoderBase>();
  // Must be set before InitEnCoder, which receives the options; appending keeps flags that are
  // already there.
  if (ctx.muxer->Context()->oformat->flags & AVFMT_GLOBALHEADER) options.Set("flags", "+global_header", AV_DICT_APPEND);
  rc = slot.encoder->InitEnCoder(params.get(), tb.num, tb.den, options.addr(), slot.decoder->Context());
  if (rc < 0) return rc;
  // Opening the encoder settles values such as its extradata, so the stream takes its final
  // parameters from the open encoder.
  return avcodec_parameters_from_context(slot.out->codecpar, slot.encoder->Context());
}
