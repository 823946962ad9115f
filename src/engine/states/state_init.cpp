/*
 * Sets up a whole conversion job and decides which state runs next. The input is opened first,
 * then a stream is chosen for each slot, an output codec is picked per slot, and each enabled slot
 * becomes either a packet copy or a decoder and encoder pair. Everything passes through
 * MCStateContext: the steps read and also rewrite its param and videoSettings, so their order
 * matters. Stream parameters, side data and tags must be complete before the header is written,
 * and the converters are built after it. ReopenInput later reuses the stream choice and decoder
 * steps to swap inputs while the output stays open.
 */
#include "engine/states/state_init.h"

#include <cmath>
#include <cstring>

#include "engine/media_probe.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace {

// Microseconds, the unit in which FFmpeg gives a container's start_time, so stream start times
// rescaled to it compare directly with startTimeUs.
const AVRational kMicros{1, 1000000};

}  // namespace

// Negative codes mean failure from here on. Positive codes from the helpers are turned negative
// first, because the choice of the next state tests only for rc below zero.
int StateInit::StateHandle(MCStateContext& ctx) {
  ctx.muxer = std::make_unique<MCMuxerBase>();
  ctx.demuxer = std::make_unique<MCDeMuxerBase>();
  // Assigns only the MCVideoParam part of videoSettings. The derived fields, such as inputRotation
  // and subtitleSource, are filled by later steps and are not touched by this copy.
  static_cast<MCVideoParam&>(ctx.videoSettings) = ctx.param.video;
  int rc = OpenStreams(ctx);
  if (rc > 0) rc = -rc;
  if (rc == 0) {
    // Has to come before the header, since a muxer takes frame size and block alignment from the
    // stream parameters when it writes it.
    FixAmvAudioFrames(ctx);
    AVDict headOptions;
    rc = ctx.muxer->WriteHead(headOptions.addr());
    if (rc > 0) rc = AVERROR_UNKNOWN;
  }
  if (rc == 0) rc = CreateConverters(ctx);
  next = rc < 0 ? kStateError : kStateDeMux;
  if (rc >= 0) {
    ctx.frame = MakeFrame();
    if (!ctx.frame) {
      SetError(ctx.error, AVERROR(ENOMEM), "StateInit::StateHandle");
      next = kStateError;
      return AVERROR(ENOMEM);
    }
  }
  return rc;
}

// Runs the steps in dependency order: codecs depend on the chosen streams, and the side data steps
// need each slot's out and streamCopy, which OpenSlot sets. The first nonzero code ends it.
int StateInit::OpenStreams(MCStateContext& ctx) {
  int rc = OpenInputAndOutput(ctx);
  if (rc != 0) return rc;
  ChooseInputStreams(ctx);
  int codecs[kTypeCount] = {};
  ChooseOutputCodecs(ctx, codecs);
  AVFormatContext* in = ctx.demuxer->Context();
  // The container's start is only the first candidate; OpenSlot lowers startTimeUs whenever a
  // stream begins earlier.
  if (in->start_time != AV_NOPTS_VALUE) ctx.startTimeUs = in->start_time;
  const MCConvertParam& p = ctx.param;
  const int types[] = {kSlotVideo, kSlotAudio, kSlotSubtitle};
  const bool enabled[] = {p.enableVideo, p.enableAudio, p.enableSubtitle};
  for (int i = 0; i < 3; ++i) {
    int t = types[i];
    // Codec 0 is AV_CODEC_ID_NONE: the container has no default for this kind, or the subtitles
    // are to be burned in. Such a slot keeps its in but gets no out.
    if (!ctx.slots[t].in || codecs[t] == 0 || !enabled[i]) continue;
    rc = OpenSlot(ctx, t, codecs[t]);
    if (rc != 0) return rc;
  }
  KeepDisplayMatrix(ctx);
  if (p.keepSourceFormat) KeepHdrSideData(ctx);
  ApplyMetadata(ctx);
  return 0;
}

int StateInit::OpenInputAndOutput(MCStateContext& ctx) {
  int rc = ctx.demuxer->InitDeMuxer(ctx.inputPath.c_str(), nullptr);
  if (rc != 0) return rc;
  const std::string& format = ctx.param.format;
  return ctx.muxer->InitOutputFmt(ctx.outputPath.c_str(), format.empty() ? nullptr : format.c_str(),
                                  ctx.param.nameTaken);
}

// A negative index means the input has no stream of that kind, and the slot's in is then left as
// it was.
void StateInit::ChooseInputStreams(MCStateContext& ctx) {
  AVFormatContext* in = ctx.demuxer->Context();
  const MCDeMuxerBase& d = *ctx.demuxer;
  if (d.videoIndex >= 0) ctx.slots[kSlotVideo].in = in->streams[d.videoIndex];
  if (d.audioIndex >= 0) ctx.slots[kSlotAudio].in = in->streams[d.audioIndex];
  if (d.subtitleIndex >= 0) ctx.slots[kSlotSubtitle].in = in->streams[d.subtitleIndex];
}

// Later choices win: container defaults first, then the source's own codecs if the job keeps its
// format, and last the explicit overrides, where 0 means no override.
void StateInit::ChooseOutputCodecs(MCStateContext& ctx, int (&codecs)[kTypeCount]) {
  const MCConvertParam& p = ctx.param;
  MCDefaultCodecs defaults = ctx.muxer->DefaultCodecs();
  codecs[kSlotVideo] = defaults.video;
  codecs[kSlotAudio] = defaults.audio;
  AVStream* sub = ctx.slots[kSlotSubtitle].in;
  if (sub && p.enableSubtitle) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(sub->codecpar->codec_id);
    codecs[kSlotSubtitle] = d && (d->props & AV_CODEC_PROP_TEXT_SUB) ? defaults.textSubtitle : defaults.bitmapSubtitle;
    // Subtitles kept as a stream would no longer match a turned or cropped picture: burn them in.
    if (p.video.rotate != 0 || p.video.cropX != -1) {
      // Zero keeps OpenStreams from making a subtitle stream. The non-empty subtitleSource set
      // next also makes CanCopy refuse to copy the video, because burning in needs decoded
      // pictures.
      codecs[kSlotSubtitle] = 0;
      ctx.videoSettings.subtitleSource = ctx.inputPath;
    }
  }
  if (p.keepSourceFormat) KeepSourceCodecs(ctx, codecs);
  for (int t = 0; t < kTypeCount; ++t)
    if (p.codecOverride[t]) codecs[t] = p.codecOverride[t];
}

void StateInit::KeepSourceCodecs(MCStateContext& ctx, int (&codecs)[kTypeCount]) {
  const AVOutputFormat* of = ctx.muxer->Context()->oformat;
  for (int t : {kSlotVideo, kSlotAudio}) {
    const AVStream* is = ctx.slots[t].in;
    if (!is) continue;
    const AVCodecID id = is->codecpar->codec_id;
    // Pictures only in the two codecs whose encoders keep depth and colour; sound in any codec we
    // can also encode (a partial range is re-encoded).
    if (t == kSlotVideo && id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) continue;
    // avformat_query_codec answers 1 for yes, 0 for no and a negative code when the container
    // cannot tell. Only a clear yes replaces the default codec.
    if (!avcodec_find_encoder(id) || avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL) != 1) continue;
    codecs[t] = id;
  }
}

// Writes the result into ctx.param, so it must run before BuildOutputParameters reads the size
// from there.
void StateInit::ResolveOutputVideoSize(MCStateContext& ctx) {
  MCConvertParam& p = ctx.param;
  AVFormatContext* in = ctx.demuxer->Context();
  AVStream* is = ctx.slots[kSlotVideo].in;
  // A slide show at 1/5 picture per second gives 1 < 5 and switches normalisation off, which also
  // makes CreateConverters use a subtitle shift of 0.
  AVRational r = av_guess_frame_rate(in, is, nullptr);
  // Rates below one picture per second are cover pictures and slide shows: their timestamps are
  // meaningful as they stand.
  if (r.num < r.den) p.normalizeTimestamps = false;
  ctx.videoSettings.inputRotation = MCStreamRotationDegrees(is);
  // The job's size counts only if both sides are given; with one missing, both are computed from
  // the input.
  if (p.width >= 1 && p.height >= 1) return;
  AVRational sar = is->codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  double w = is->codecpar->width * av_q2d(sar);  // display width of the stored picture
  double h = is->codecpar->height;
  // The size is the bounding box of the picture after the stream's rotation plus the job's. For
  // 1920x1080 and 90 degrees in total, cos is about 0 and sin is 1, so height becomes 1920 and
  // width 1080. Rotations of 90 and 270 add up to a full turn and give 1920x1080 again.
  double a = (ctx.videoSettings.inputRotation + p.video.rotate) * M_PI / 180.0;
  p.height = static_cast<int>(std::fabs(std::cos(a) * h) + std::fabs(std::sin(a) * w));
  p.width = static_cast<int>(std::fabs(std::sin(a) * h) + std::fabs(std::cos(a) * w));
}

// Packets can be copied only if the output parameters equal the input's and no setting alters
// picture or sound. A new setting that changes either must be added to these conditions, or copied
// streams will ignore it.
bool StateInit::CanCopy(MCStateContext& ctx, int t, const AVCodecParameters* out, AVRational outTimeBase) {
  const MCConvertParam& p = ctx.param;
  if (!p.allowStreamCopy) return false;
  AVStream* is = ctx.slots[t].in;
  const AVCodecParameters* ip = is->codecpar;
  // A cover picture is no packet of the stream: it is decoded from the stream's attached picture.
  if (is->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
  if (t == kSlotVideo) {
    const MCVideoParam& v = p.video;
    // The time base this input would get from a job with default parameters. If the real output
    // time base differs, the job changes the timing and the packets cannot be kept.
    AVRational itb = OutputVideoTimeBase(ctx.demuxer->Context(), is, MCConvertParam{});
    return out->codec_id == ip->codec_id && out->width == ip->width && out->height == ip->height &&
           av_cmp_q(outTimeBase, itb) == 0 && v.speed == 1 && v.contrast == 1 && v.saturation == 1 &&
           v.brightness == 0 && v.redBalance == 0 && v.greenBalance == 0 && v.blueBalance == 0 && !v.logoEnabled &&
           !v.forceVideoEncode && v.cropX == -1 && v.rotate == 0 && v.subtitleFile.empty() &&
           ctx.videoSettings.subtitleSource.empty() && v.filterGraph.Empty() && !v.reverse;
  }
  // Volume, speed, reverse and the music file live in the video block but affect sound too, so
  // they are checked here as well.
  if (t == kSlotAudio) {
    return out->codec_id == ip->codec_id && out->sample_rate == ip->sample_rate &&
           !av_channel_layout_compare(&out->ch_layout, &ip->ch_layout) && p.video.musicFile.empty() &&
           p.video.volume == 1 && p.video.speed == 1 && !p.video.reverse;
  }
  // Whatever is neither video nor audio, subtitles included, is always re-encoded.
  return false;
}

int StateInit::OpenSlot(MCStateContext& ctx, int t, int codec) {
  if (t == kSlotVideo) ResolveOutputVideoSize(ctx);
  AVFormatContext* in = ctx.demuxer->Context();
  MCStreamSlot& slot = ctx.slots[t];
  AVStream* is = slot.in;
  CodecParametersPtr params;
  AVRational tb{1, 25};
  AVDict options;
  int rc = BuildOutputParameters(in, is, static_cast<AVCodecID>(codec), ctx.param, params, tb, options);
  if (rc != 0) return rc;
  if (t == kSlotVideo && (params->width < 2 || params->height < 2)) return AVERROR_INVALIDDATA;
  int index = ctx.muxer->AddStream(params.get(), &tb);
  if (index < 0) return index;
  slot.out = ctx.muxer->Context()->streams[index];
  bool copy = CanCopy(ctx, t, params.get(), tb);
  // Stays true even when the copy goes through OpenTranscodedSlot, so such a slot has a decoder
  // and an encoder yet still counts as copied for the display matrix, the HDR data and the
  // bit-stream filter.
  slot.streamCopy = copy;
  bool h26x = is->codecpar->codec_id == AV_CODEC_ID_H264 || is->codecpar->codec_id == AV_CODEC_ID_HEVC;
  // A copied H.264/HEVC stream into a container without global headers goes through the decoder
  // path's copy encoder, which keeps the in-band parameter sets.
  if (copy && ((ctx.muxer->Context()->oformat->flags & AVFMT_GLOBALHEADER) || !h26x)) rc = OpenCopiedSlot(ctx, t);
  else rc = OpenTranscodedSlot(ctx, t, params.get(), tb, options, copy);
  if (rc < 0) return rc;
  // An unknown start counts as 0 and is stored in the stream, so later code never rescales the
  // AV_NOPTS_VALUE marker as if it were a time.
  if (is->start_time == AV_NOPTS_VALUE) is->start_time = 0;
  // For example, a start of 126000 in a 1/90000 time base is 1400000 microseconds. Keeping the
  // smallest value over all opened slots preserves the offsets between streams.
  int64_t st = av_rescale_q(is->start_time, is->time_base, kMicros);
  if (st < ctx.startTimeUs) ctx.startTimeUs = st;
  return 0;
}

// Fills the output stream from the input's parameters without opening any codec. The detour
// through a temporary context allows block_align to be corrected on the way.
int StateInit::OpenCopiedSlot(MCStateContext& ctx, int t) {
  AVStream* is = ctx.slots[t].in;
  AVStream* os = ctx.slots[t].out;
  CodecContextPtr tmp(avcodec_alloc_context3(nullptr));
  if (!tmp) return AVERROR(ENOMEM);
  int rc = avcodec_parameters_to_context(tmp.get(), is->codecpar);
  if (rc < 0) return rc;
  if (t == kSlotAudio) {
    // Block alignments the demuxers invent for MP3 and AC-3 make some muxers write wrong headers.
    int ba = tmp->block_align;
    if ((is->codecpar->codec_id == AV_CODEC_ID_MP3 && (ba == 1 || ba == 576 || ba == 1152)) ||
        is->codecpar->codec_id == AV_CODEC_ID_AC3)
      tmp->block_align = 0;
  }
  rc = avcodec_parameters_from_context(os->codecpar, tmp.get());
  if (rc < 0) return rc;
  // The tag belongs to the input's container and may be invalid in the output's; 0 lets the muxer
  // choose its own.
  os->codecpar->codec_tag = 0;
  return 0;
}

// Replaces the slot's decoder with a new one for the current slot.in, so it serves both the first
// input and ReopenInput.
int StateInit::OpenDecoder(MCStateContext& ctx, int t) {
  MCStreamSlot& slot = ctx.slots[t];
  AVStream* is = slot.in;
  slot.decoder = std::make_unique<MCDeCoderBase>();
  // Pictures decode on frame threads beside the job's thread, as many as FFmpeg picks for the
  // machine; every place that needs all pictures out drains the decoder first.
  if (t == kSlotVideo) slot.decoder->threadCount = kVideoDecoderThreads;
  int rc = slot.decoder->InitDeCoder(is->codecpar, is->time_base.num, is->time_base.den, nullptr);
  if (rc < 0) return rc;
  // The video converter is later initialised from this context, so the guessed frame rate has to
  // be stored in it.
  if (t == kSlotVideo) slot.decoder->Context()->framerate = av_guess_frame_rate(ctx.demuxer->Context(), is, nullptr);
  return 0;
}

int StateInit::OpenTranscodedSlot(MCStateContext& ctx, int t, const AVCodecParameters* out, AVRational tb,
                                  AVDict& options, bool copy) {
  MCStreamSlot& slot = ctx.slots[t];
  // The decoder comes first because the encoder's InitEnCoder is handed its context.
  int rc = OpenDecoder(ctx, t);
  if (rc < 0) return rc;
  if (copy) slot.encoder = std::make_unique<MCEnCoderStreamCopy>();
  else if (ctx.param.useHwEncoder) slot.encoder = std::make_unique<MCEnCoderHw>();
  else slot.encoder = std::make_unique<MCEnCoderBase>();
  // AV_DICT_APPEND adds to flags already in the options: an existing "+qscale" becomes
  // "+qscale+global_header" instead of being lost.
  if (ctx.muxer->Context()->oformat->flags & AVFMT_GLOBALHEADER) options.Set("flags", "+global_header", AV_DICT_APPEND);
  rc = slot.encoder->InitEnCoder(out, tb.num, tb.den, options.addr(), slot.decoder->Context());
  if (rc < 0) return rc;
  // The stream's parameters are taken again from the initialised encoder, since encoders settle
  // values such as extradata only when they open.
  rc = avcodec_parameters_from_context(slot.out->codecpar, slot.encoder->Context());
  if (rc < 0) return rc;
  if (t == kSlotVideo && !copy) slot.out->time_base = slot.encoder->Context()->time_base;
  return 0;
}

// Only copied pictures need the matrix. For re-encoded ones the rotation has gone into the output
// size and the converter's settings, and a matrix on top would make players turn them twice.
void StateInit::KeepDisplayMatrix(MCStateContext& ctx) {
  const MCStreamSlot& v = ctx.slots[kSlotVideo];
  if (!v.streamCopy || !v.in || !v.out) return;
  size_t size = 0;
  const uint8_t* m = av_stream_get_side_data(v.in, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || !size) return;
  uint8_t* dst = av_stream_new_side_data(v.out, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (dst) std::memcpy(dst, m, size);
}

void StateInit::KeepHdrSideData(MCStateContext& ctx) {
  const MCStreamSlot& v = ctx.slots[kSlotVideo];
  if (!v.in || !v.out || v.streamCopy) return;
  for (AVPacketSideDataType type : {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_PKT_DATA_CONTENT_LIGHT_LEVEL}) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(v.in, type, &size);
    if (!data || !size) continue;
    uint8_t* dst = av_stream_new_side_data(v.out, type, size);
    if (dst) std::memcpy(dst, data, size);
  }
}

// Merges the input's tags into the job's, then writes the result to the output. A non-empty value
// from the job wins, while an empty one is filled from the input. Input keys are raised to upper
// case before an exact lookup, so the job's keys have to be in upper case to match.
void StateInit::ApplyMetadata(MCStateContext& ctx) {
  AVFormatContext* in = ctx.demuxer->Context();
  AVFormatContext* out = ctx.muxer->Context();
  AVStream* ia = ctx.slots[kSlotAudio].in;
  AVStream* oa = ctx.slots[kSlotAudio].out;
  AVDictionary* source = in->metadata;
  // Ogg keeps its tags on the audio stream.
  if (!std::strcmp(in->iformat->name, "ogg") && ia) source = ia->metadata;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(source, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // UTF-8 bytes above 127 would be where char is signed.
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::u16string k = Utf8ToUtf16(key);
    auto it = ctx.param.metadata.find(k);
    if (it != ctx.param.metadata.end() && !it->second.empty()) continue;
    ctx.param.metadata[k] = Utf8ToUtf16(e->value);
  }
  for (const auto& [k, v] : ctx.param.metadata)
    av_dict_set(&out->metadata, Utf16ToUtf8(k).c_str(), Utf16ToUtf8(v).c_str(), 0);
  if (ia && oa) av_dict_copy(&oa->metadata, ia->metadata, AV_DICT_DONT_OVERWRITE);
}

void StateInit::FixAmvAudioFrames(MCStateContext& ctx) {
  // AMV wants exactly one audio frame per video frame, of the matching duration.
  AVFormatContext* out = ctx.muxer->Context();
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  MCStreamSlot& a = ctx.slots[kSlotAudio];
  // A copied audio slot without an encoder also stops here, as there is no encoder whose frame
  // size could be changed.
  if (std::strcmp(out->oformat->name, "amv") || !v.out || !a.out || !a.encoder || !a.encoder->Context()) return;
  AVRational tb = v.out->time_base;
  // Worked through for a 1/16 time base and 22050 Hz: frameUs is 62500, samples is 1378 and the
  // block is 1378 / 2 + 8 = 697 bytes. An odd sample count is rounded up to even first, so no half
  // byte is lost.
  int64_t frameUs = av_rescale(1000000, tb.num, tb.den);
  int64_t samples = av_rescale(a.out->codecpar->sample_rate, frameUs, 1000000);
  // IMA ADPCM: two samples per byte, plus the 8-byte block header.
  int64_t blockAlign = ((samples + 1) & ~1LL) / 2 + 8;
  // Stream parameters and encoder context must carry the same two values, or the header would
  // describe blocks other than those the encoder makes.
  a.out->codecpar->frame_size = static_cast<int>(samples);
  a.out->codecpar->block_align = static_cast<int>(blockAlign);
  a.encoder->Context()->frame_size = static_cast<int>(samples);
  a.encoder->Context()->block_align = static_cast<int>(blockAlign);
}

int StateInit::CreateConverters(MCStateContext& ctx) {
  MCStreamSlot& v = ctx.slots[kSlotVideo];
  MCStreamSlot& a = ctx.slots[kSlotAudio];
  MCStreamSlot& s = ctx.slots[kSlotSubtitle];
  // Subtitles that got no output stream are burned in instead. This must be set before the video
  // converter is constructed from videoSettings below.
  if (v.out && s.in && ctx.param.enableSubtitle && !s.out) ctx.videoSettings.subtitleSource = ctx.inputPath;
  AVFormatContext* out = ctx.muxer->Context();
  for (auto& slot : ctx.slots)
    if (slot.streamCopy && slot.in && slot.out) slot.bsf = MakeAnnexBFilter(out, slot.in->codecpar, slot.out);
  if (v.Transcoded() && v.encoder->Context()) {
    AVCodecContext* enc = v.encoder->Context();
    ctx.videoSettings.gifPalette = enc->codec_id == AV_CODEC_ID_GIF && enc->pix_fmt == AV_PIX_FMT_PAL8;
    // Decoded frames start at 0 when timestamps are normalised; subtitles must move with them.
    ctx.videoSettings.subtitleShiftUs = ctx.param.normalizeTimestamps ? -ctx.startTimeUs : 0;
    auto conv = std::make_unique<MCImageConvertBase>(ctx.videoSettings);
    int rc = conv->Init(v.decoder->Context(), enc, -1);
    // Stored before rc is checked, so that the converter and its error record stay reachable
    // through ctx when Init fails.
    ctx.videoConverter = std::move(conv);
    if (rc < 0) return rc;
  }
  if (a.Transcoded() && a.encoder->Context()) {
    // The audio converter takes the video settings too, because volume, speed and the music file
    // are kept there.
    auto conv = std::make_unique<MCAudioConvertBase>(ctx.videoSettings);
    int rc = conv->Init(a.decoder->Context(), a.encoder->Context(), -1);
    ctx.audioConverter = std::move(conv);
    if (rc < 0) return rc;
  }
  return 0;
}

// Returns 0 or a negative code. Decoders are replaced for the slots that go on, but the converters
// are not initialised for them here.
int StateInit::ReopenInput(MCStateContext& ctx, const std::string& path) {
  ctx.ReleaseInput();
  ctx.demuxer = std::make_unique<MCDeMuxerBase>();
  int rc = ctx.demuxer->InitDeMuxer(path.c_str(), nullptr);
  if (rc != 0) return rc < 0 ? rc : AVERROR_UNKNOWN;
  ChooseInputStreams(ctx);
  AVFormatContext* in = ctx.demuxer->Context();
  // Reset rather than lowered: a smaller start left over from the previous input would otherwise
  // survive the minimum taken below.
  ctx.startTimeUs = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
  for (int t = 0; t < kTypeCount; ++t) {
    MCStreamSlot& slot = ctx.slots[t];
    AVStream* is = slot.in;
    if (!is) continue;
    if (!slot.out || slot.streamCopy) {
      slot.in = nullptr;  // nothing of this input goes to that slot
      continue;
    }
    // A subtitle of the other kind (text or bitmap) cannot go into the stream the first input made.
    if (t == kSlotSubtitle) {
      const AVCodecDescriptor* a = avcodec_descriptor_get(is->codecpar->codec_id);
      const AVCodecDescriptor* b = avcodec_descriptor_get(slot.encoder && slot.encoder->Context()
                                                              ? slot.encoder->Context()->codec_id
                                                              : AV_CODEC_ID_NONE);
      bool textIn = a && (a->props & AV_CODEC_PROP_TEXT_SUB);
      bool textOut = b && (b->props & AV_CODEC_PROP_TEXT_SUB);
      // For example, a text subtitle arriving at a slot whose encoder writes bitmaps is dropped,
      // and the other slots carry on.
      if (textIn != textOut) {
        slot.in = nullptr;
        continue;
      }
    }
    rc = OpenDecoder(ctx, t);
    if (rc < 0) return rc;
    if (is->start_time == AV_NOPTS_VALUE) is->start_time = 0;
    int64_t st = av_rescale_q(is->start_time, is->time_base, kMicros);
    if (st < ctx.startTimeUs) ctx.startTimeUs = st;
  }
  // Tested after the loop, which may have cleared the video slot's in.
  if (ctx.slots[kSlotVideo].in) ctx.videoSettings.inputRotation = MCStreamRotationDegrees(ctx.slots[kSlotVideo].in);
  return 0;
}
