/*
 * Works out the output parameters of a stream, opens an encoder for them and turns frames or
 * subtitles into packets. BuildOutputParameters derives codec parameters, time base and options
 * from the source and the job; an InitEnCoder then loads them into a codec context, and the
 * software and hardware paths bend them to what the encoder accepts before opening it. After that
 * the caller alternates SendFrame and EnCodeFrame, taking packets until EAGAIN before it sends
 * again. Subtitles use the same pair of calls, but wait in the object between them. The last time
 * sent is remembered so that times keep rising.
 */
#include "engine/stages/encoder.h"

#include "engine/ffmpeg_quiet.h"
#include "engine/hdr_metadata.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  // The length test has to come first: size() - n is unsigned and would wrap for a string shorter
  // than the suffix.
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// MPEG-1/2/4 part 2 encoders take at most 16-bit time bases and no rate below 24 fps.
void ReduceMpegTimeBase(AVCodecContext* ctx) {
  av_reduce(&ctx->time_base.num, &ctx->time_base.den, ctx->time_base.num, ctx->time_base.den, 65535);
  // The test is on the rate, the inverse of the time base: 1/25 stays, while 1/15 and 1001/24000
  // (23.976 fps) both become 1/24.
  if (ctx->time_base.num <= 0 || ctx->time_base.den <= 0 || av_q2d(av_inv_q(ctx->time_base)) < 24)
    ctx->time_base = AVRational{1, 24};
}

// present tells a missing crf from a crf of 0, as the return value is 0 for both. atoi drops a
// fraction, so "23.5" counts as 23.
int CrfValue(const AVDict& opts, bool& present) {
  const char* c = opts.Get("crf");
  present = c != nullptr;
  return c ? std::atoi(c) : 0;
}

// The encoder's channel layouts; some 5.1 encoders still list them only in the old mask field.
std::vector<AVChannelLayout> CodecLayouts(const AVCodec* codec) {
  std::vector<AVChannelLayout> out;
  if (codec->ch_layouts) {
    // The list ends at an entry with no channels. These are plain struct copies that still belong
    // to the codec's table, so callers must not uninit them.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) out.push_back(*l);
    return out;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (codec->channel_layouts) {
    for (const uint64_t* m = codec->channel_layouts; *m; ++m) {
      AVChannelLayout l{};
      if (av_channel_layout_from_mask(&l, *m) == 0) out.push_back(l);
    }
  }
#pragma GCC diagnostic pop
  // An empty result means the encoder lists no layouts; the callers have a fallback for that.
  return out;
}

// Fixed lists by encoder name come first, then the encoder's own list, then a general one. The
// result therefore has at least one entry, which FirstNotBelow depends on.
std::vector<int> SupportedRates(const AVCodec* codec) {
  std::string name = codec->name;
  if (name == "libopencore_amrnb") return {8000};
  if (name == "ac3") return {32000, 44100, 48000};
  if (name == "wmav2") return {8000, 11025, 16000, 22050, 44100, 48000};
  if (name == "mp2") return {16000, 22050, 24000, 32000, 44100, 48000};
  std::vector<int> rates;
  if (codec->supported_samplerates)
    for (const int* r = codec->supported_samplerates; *r; ++r) rates.push_back(*r);
  if (rates.empty()) rates = {8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000};
  return rates;
}

// Counts above 8 are left out and duplicates are dropped; encoders without layouts are taken to do
// mono and stereo. The Opus list has no 3 or 4, so a source with 3 channels ends up with 5.
std::vector<int> SupportedChannelCounts(const AVCodec* codec) {
  std::string name = codec->name;
  if (name == "libopencore_amrnb") return {1};
  if (name == "libopus") return {1, 2, 5, 6, 7, 8};
  std::vector<int> counts;
  for (const AVChannelLayout& l : CodecLayouts(codec))
    if (l.nb_channels <= 8 && std::find(counts.begin(), counts.end(), l.nb_channels) == counts.end())
      counts.push_back(l.nb_channels);
  if (counts.empty()) counts = {1, 2};
  return counts;
}

// The list must not be empty, and is taken by value because it gets sorted. From {32000, 44100,
// 48000}, 22050 gives 32000 and 96000 gives the highest, 48000.
int FirstNotBelow(std::vector<int> list, int value) {
  std::sort(list.begin(), list.end());
  for (int v : list)
    if (v >= value) return v;
  return list.back();
}

// Bit rates in kbit/s. The three tables must stay in ascending order, because FirstInList stops at
// the first entry that is large enough.
const int kMp2Mpeg1[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
const int kMp3Mpeg1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kMpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

template <size_t N>
int FirstInList(const int (&list)[N], int64_t k) {
  // 200 in the MP3 table gives 224; anything above the last entry gives the last entry.
  for (int v : list)
    if (v >= k) return v;
  return list[N - 1];
}

template <size_t N>
bool InList(const int (&list)[N], int64_t k) {
  return std::find(std::begin(list), std::end(list), k) != std::end(list);
}

}  // namespace

namespace {

// An encoder may hold a whole GOP of raw pictures: keep that within 1 GiB, and at most x264's own
// default interval of 250 pictures.
constexpr int64_t kGopMemoryBytes = 1LL << 30;
constexpr int kMaxGopFrames = 250;
constexpr int kFallbackGopFrames = 60;
// Without a requested bit rate: 12 bits per pixel and second, ample for every default codec.
constexpr int64_t kDefaultBitsPerPixel = 12;
// MPEG-family encoders have no crf: the level maps onto a quantiser range below it.
constexpr int kMpegQminBelowCrf = 15;
constexpr int kMpeg4QminBelowCrf = 12;
constexpr int kQmaxBelowCrf = 2;
// Theora's global quality runs 0..10 times FF_QP2LAMBDA (118); crf 0..51 maps onto it inverted.
constexpr double kTheoraLambda = 118;
constexpr double kCrfMax = 51;
// An MPEG-2 scene-change threshold no picture reaches: GOPs stay regular and closed.
const char* const kNoSceneCut = "1000000000";

void ChooseGop(AVCodecContext* ctx) {
  // 1920x1080 in YUV 4:2:0 takes 3,110,400 bytes, so 345 pictures fit and the cap of 250 applies;
  // at 3840x2160 only 86 fit. If the size cannot be computed, the divisor 1 leads to the cap as
  // well.
  int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(ctx->pix_fmt), ctx->width, ctx->height, 32);
  int64_t gop = kGopMemoryBytes / (frameBytes > 0 ? frameBytes : 1);
  // Reached when a single picture is larger than the whole memory budget.
  if (gop <= 0) gop = kFallbackGopFrames;
  ctx->gop_size = static_cast<int>(std::min<int64_t>(gop, kMaxGopFrames));
}

// The codec's own rate-control settings; the crf option goes away for codecs that do not know it.
void ApplyRateControl(AVCodecContext* ctx, AVDict& opts) {
  bool hasCrf = false;
  int c = CrfValue(opts, hasCrf);
  bool usesCrf = false;
  switch (ctx->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      // The time base has to be settled first, as the frame rate two lines down is its inverse.
      ReduceMpegTimeBase(ctx);
      ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
      ctx->framerate = av_inv_q(ctx->time_base);
      // The peak equals the target rate and the buffer holds one second of it. Both rely on
      // ApplyVideoDefaults having filled in a bit rate before this call; the buffer field is an
      // int, hence the clamp.
      ctx->rc_max_rate = ctx->bit_rate;
      ctx->rc_min_rate = 0;
      ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(ctx->bit_rate, INT32_MAX));
      ctx->has_b_frames = 0;
      ctx->max_b_frames = 0;
      ctx->mb_decision = FF_MB_DECISION_RD;
      opts.Set("sc_threshold", kNoSceneCut);
      // MPEG-1 and MPEG-2 share the quantiser mapping of the older codecs below.
      [[fallthrough]];
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_FLV1:
      usesCrf = true;
      if (hasCrf) {
        // crf 23 allows quantisers 8 to 21, crf 17 allows 2 to 15. Without a crf the encoder's own
        // range stays.
        ctx->qmin = c - kMpegQminBelowCrf;
        ctx->qmax = c - kQmaxBelowCrf;
      }
      break;
    case AV_CODEC_ID_MPEG4:
      usesCrf = true;
      if (hasCrf) {
        // The range is narrower here than for the codecs above: crf 23 gives 11 to 21.
        ctx->qmin = c - kMpeg4QminBelowCrf;
        ctx->qmax = c - kQmaxBelowCrf;
      }
      ReduceMpegTimeBase(ctx);
      ctx->framerate = av_inv_q(ctx->time_base);
      break;
    case AV_CODEC_ID_THEORA:
      usesCrf = true;
      if (hasCrf) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // crf 17 gives 118 * 34 / 5.1 = 786; crf 51 gives 0 and crf 0 the top value, 1180. The
        // flag above is what makes the encoder use this number.
        ctx->global_quality = static_cast<int>(kTheoraLambda * (kCrfMax - c) / (kCrfMax / 10));
      }
      break;
    case AV_CODEC_ID_H264:
      ctx->max_b_frames = 2;
      ctx->has_b_frames = 1;
      // Only a default: entries of the option dictionary are applied when the codec is opened and
      // win over fields, which is how LikeSourceRate puts its own qcomp in place.
      ctx->qcompress = 0.5f;
      break;
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
      opts.Remove("tune");  // libvpx has no x264 tunings
      break;
    case AV_CODEC_ID_GIF:
      // pal8select is a key between BuildOutputParameters and this function, so it is taken out
      // before the encoder sees the options. The value is read before Remove because the string
      // belongs to the dictionary.
      if (const char* v = opts.Get("pal8select")) {
        bool pal8 = v[0] == '1';
        opts.Remove("pal8select");
        if (pal8) ctx->pix_fmt = AV_PIX_FMT_PAL8;
      }
      break;
    default:
      break;
  }
  // H.264, HEVC, VP8 and VP9 leave usesCrf false: their encoders take crf as an option of their
  // own, so it must survive until the open call.
  if (usesCrf) opts.Remove("crf");
}

void FitPixelFormat(AVCodecContext* ctx, const AVCodec* codec) {
  // An encoder without a list gets the format it was given.
  if (!codec->pix_fmts) return;
  // The JPEG encoder refuses limited-range YUV (a non-standard extension); its full-range forms
  // are what JPEG readers expect, and the video graph converts the range on the way.
  if (codec->id == AV_CODEC_ID_MJPEG) {
    if (ctx->pix_fmt == AV_PIX_FMT_YUV420P) ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    if (ctx->pix_fmt == AV_PIX_FMT_YUV422P) ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
    if (ctx->pix_fmt == AV_PIX_FMT_YUV444P) ctx->pix_fmt = AV_PIX_FMT_YUVJ444P;
  }
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == ctx->pix_fmt) return;
  // An unlisted format is replaced by the encoder's first one, whatever its depth or chroma; a
  // closer choice has to be made earlier, as KeepSourcePicture does.
  ctx->pix_fmt = codec->pix_fmts[0];
}

// Codecs with a fixed list of rates (MPEG-1/2) get the nearest one.
void FitFrameRate(AVCodecContext* ctx, const AVCodec* codec) {
  if (!codec->supported_framerates || !codec->supported_framerates[0].num) return;
  AVRational cur = ctx->framerate;
  const AVRational* below = nullptr;
  const AVRational* above = nullptr;
  for (const AVRational* r = codec->supported_framerates; r->num; ++r) {
    // This compares the fractions term by term. An equal rate written differently, such as 50/2
    // for 25/1, is caught below, where it counts as above with distance 0.
    if (r->num == cur.num && r->den == cur.den) return;
    double v = av_q2d(*r), cv = av_q2d(cur);
    if (v < cv && (!below || v > av_q2d(*below))) below = r;
    if (v >= cv && (!above || v < av_q2d(*above))) above = r;
  }
  const AVRational* pick = above;
  // For 26 fps between 25 and 30000/1001 the distances are 1 and about 3.97, so 25 is picked. A
  // tie goes to the higher rate.
  if (above && below && av_q2d(*above) - av_q2d(cur) > av_q2d(cur) - av_q2d(*below)) pick = below;
  // A rate above the whole list has no upper neighbour and gets the highest entry; one below the
  // list already has its pick in above.
  if (!pick) pick = below;
  if (pick) {
    // Both fields change together, since the time base has to stay the inverse of the frame rate.
    ctx->framerate = *pick;
    ctx->time_base = av_inv_q(*pick);
  }
}

void ApplyVideoDefaults(AVCodecContext* ctx, const AVCodec* codec, AVDict& opts) {
  // The order of these steps matters. The bit rate must be set before ApplyRateControl, which
  // copies it into the peak rate and the buffer. The pixel format is fitted after it because GIF
  // may switch to PAL8 there, and the frame rate comes last because the MPEG cases derive a new
  // one from the time base.
  ChooseGop(ctx);
  ctx->framerate = av_inv_q(ctx->time_base);
  // 1920x1080 gives 24,883,200 bit/s.
  if (ctx->bit_rate == 0) ctx->bit_rate = static_cast<int64_t>(ctx->width) * ctx->height * kDefaultBitsPerPixel;
  ApplyRateControl(ctx, opts);
  FitPixelFormat(ctx, codec);
  FitFrameRate(ctx, codec);
}

void FitSampleFormatAndRate(AVCodecContext* ctx, const AVCodec* codec) {
  // A missing rate would fail every comparison below, so it gets a common value first.
  if (ctx->sample_rate <= 0) ctx->sample_rate = 44100;
  if (codec->sample_fmts) {
    bool listed = false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == ctx->sample_fmt) listed = true;
    // The first format in the list is the fallback. The frames sent later have to be in the format
    // chosen here, not in the one asked for.
    if (!listed) ctx->sample_fmt = codec->sample_fmts[0];
  }
  if (codec->supported_samplerates) {
    bool listed = false;
    for (const int* r = codec->supported_samplerates; *r; ++r)
      if (*r == ctx->sample_rate) listed = true;
    if (!listed) ctx->sample_rate = codec->supported_samplerates[0];
  }
  // This also covers encoders that publish no list. With the general list, 50000 goes up to 88200
  // and 192000 comes down to 96000.
  ctx->sample_rate = FirstNotBelow(SupportedRates(codec), ctx->sample_rate);
}

void FitChannelLayout(AVCodecContext* ctx, const AVCodec* codec) {
  std::vector<AVChannelLayout> layouts = CodecLayouts(codec);
  // A source with no known channel count is treated as mono, then moved up to a count the encoder
  // can take.
  int channels = FirstNotBelow(SupportedChannelCounts(codec), std::max(1, ctx->ch_layout.nb_channels));
  // A layout may own memory, so the old one is released before the new one is written over it.
  av_channel_layout_uninit(&ctx->ch_layout);
  av_channel_layout_default(&ctx->ch_layout, channels);
  // The count decides first (6 channels into a stereo-only encoder give 2, not its first layout,
  // mono); then a listed layout of that count, else the encoder's first.
  if (layouts.empty()) return;
  // The standard layout for this count is kept when the encoder lists it.
  for (const AVChannelLayout& l : layouts)
    if (!av_channel_layout_compare(&l, &ctx->ch_layout)) return;
  const AVChannelLayout* pick = &layouts[0];
  // Same number of channels, but other speaker positions than the standard layout.
  for (const AVChannelLayout& l : layouts)
    if (l.nb_channels == channels) {
      pick = &l;
      break;
    }
  av_channel_layout_uninit(&ctx->ch_layout);
  av_channel_layout_copy(&ctx->ch_layout, pick);
}

void ApplyAudioDefaults(AVCodecContext* ctx, const AVCodec* codec) {
  // This goes first because the PCM rate and the time base below are computed from the fitted rate
  // and format.
  FitSampleFormatAndRate(ctx, codec);
  FitChannelLayout(ctx, codec);
  if (ctx->codec_id == AV_CODEC_ID_AMR_NB) {
    // AMR narrow-band is mono telephone sound and nothing else.
    av_channel_layout_uninit(&ctx->ch_layout);
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_rate = 8000;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The open call would otherwise rebuild ch_layout from these older copies.
  ctx->channel_layout = 0;
  ctx->channels = 0;
#pragma GCC diagnostic pop
  // A compressed stream never needs more than the raw PCM rate.
  int64_t pcmBitRate = 8LL * ctx->sample_rate * ctx->ch_layout.nb_channels * av_get_bytes_per_sample(ctx->sample_fmt);
  // 44100 Hz stereo with 2-byte samples caps the rate at 1,411,200 bit/s. An unknown sample format
  // gives a product of 0, and then no cap is applied.
  if (pcmBitRate > 0 && ctx->bit_rate > pcmBitRate) ctx->bit_rate = pcmBitRate;
  // This replaces the time base passed to InitEnCoder: audio frame times have to count samples at
  // the fitted rate.
  ctx->time_base = AVRational{1, ctx->sample_rate};
}

}  // namespace

void ApplyEncoderDefaults(AVCodecContext* ctx, const AVCodec* codec, AVDict& opts) {
  // Subtitle contexts pass through unchanged.
  if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) ApplyVideoDefaults(ctx, codec, opts);
  else if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) ApplyAudioDefaults(ctx, codec);
}

MCEnCoderBase::~MCEnCoderBase() {
  // A subtitle that was sent last is still owned by this object, whether or not it was encoded.
  if (hasHeld) avsubtitle_free(&heldSubtitle);
}

int MCEnCoderBase::OpenSoftware(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                                const AVCodecContext* decoderContext, const char* where) {
  const AVCodec* codec = nullptr;
  if (parameters) {
    // For MPEG-4 part 2 the xvid encoder is preferred; the lookup by id below is the fallback for
    // it and the normal way for other codecs.
    if (parameters->codec_id == AV_CODEC_ID_MPEG4) codec = avcodec_find_encoder_by_name("libxvid");
    // A build without the xvid library still has FFmpeg's own MPEG-4 part 2 encoder.
    if (!codec) codec = avcodec_find_encoder(parameters->codec_id);
  }
  // Room for one encoded subtitle, 1 MiB, reused by each EnCodeFrame call.
  if (parameters && parameters->codec_type == AVMEDIA_TYPE_SUBTITLE) subtitleBuffer.assign(1048576, 0);
  // Null parameters also end here, since no codec was looked up; the code below can rely on both
  // pointers.
  if (!codec) {
    SetError(error, AVERROR_ENCODER_NOT_FOUND, where);
    return error.code;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    SetError(error, AVERROR(ENOMEM), where);
    return error.code;
  }
  int rc = avcodec_parameters_to_context(ctx.get(), parameters);
  if (rc < 0) {
    SetError(error, rc, where);
    return rc;
  }
  // num/den is the length of one tick, in seconds, so the frame rate is the same fraction turned
  // over.
  ctx->time_base = AVRational{num, den};
  ctx->framerate = AVRational{den, num};
  if (decoderContext) {
    ctx->chroma_sample_location = decoderContext->chroma_sample_location;
    if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE && decoderContext->subtitle_header) {
      // Text subtitle encoders need the decoder's header with its styles when they are opened. It
      // comes from FFmpeg's allocator because freeing the context frees it, and the extra zero
      // byte ends the text without being counted in the size.
      ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(decoderContext->subtitle_header_size + 1));
      if (!ctx->subtitle_header) {
        SetError(error, AVERROR(ENOMEM), where);
        return error.code;
      }
      std::memcpy(ctx->subtitle_header, decoderContext->subtitle_header, decoderContext->subtitle_header_size);
      ctx->subtitle_header_size = decoderContext->subtitle_header_size;
    }
  }
  AVDict opts;
  // The work is done on a copy, so the caller's dictionary is intact until the open call has been
  // made.
  if (options) av_dict_copy(opts.addr(), *options, 0);
  ApplyEncoderDefaults(ctx.get(), codec, opts);
  // DVB subtitles need one packet to show the picture and a second one to clear it; other formats
  // carry the duration in a single packet.
  if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) subtitlePasses = ctx->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // Saved before the open call, which removes the entries it uses.
  savedOptions = opts;
  rc = avcodec_open2(ctx.get(), codec, opts.addr());
  if (options) {
    // The caller gets back the entries the encoder did not take, after a failed open too, and
    // still has to free them.
    av_dict_free(options);
    av_dict_copy(options, opts.get(), 0);
  }
  if (rc < 0) {
    SetError(error, rc, where);
    return rc;
  }
  // The member changes only once the open has succeeded, so an error above leaves it as it was.
  codecContext = std::move(ctx);
  return 0;
}

int MCEnCoderBase::InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                               const AVCodecContext* decoderContext) {
  return OpenSoftware(parameters, num, den, options, decoderContext, "MCEnCoderBase::InitEnCoder");
}

namespace {

bool AmfRuntimePresent() {
  // The library is loaded just to learn whether it exists and is closed at once. RTLD_LOCAL keeps
  // its symbols away from the rest of the process.
  void* h = dlopen("libamfrt64.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!h) return false;
  dlclose(h);
  return true;
}

void TranslateHardwareOptions(AVCodecContext* ctx, const std::string& name, AVDict& opts) {
  // The jobs speak in x264 terms; these four tables translate a preset by position and must keep
  // the same order and length. "slow" is index 6: refs 5, Quick Sync "slow", NVENC "medium", and
  // "balanced" in the last branch.
  static const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
  static const char* kRefs[] = {"1", "1", "1", "2", "2", "2", "5", "8", "16", "16"};
  static const char* kQsv[] = {"veryfast", "veryfast", "veryfast", "faster", "fast",
                               "medium",   "slow",     "slower",   "veryslow", "veryslow"};
  static const char* kNvenc[] = {"losslesshp", "lossless", "fast", "fast", "fast",
                                 "medium",     "medium",   "medium", "slow", "slow"};
  bool hasCrf = false;
  int c = CrfValue(opts, hasCrf);
  // crf is removed for every hardware encoder here; its value lives on in the quality or quantiser
  // fields set below.
  opts.Remove("crf");
  int i = -1;
  if (const char* p = opts.Get("preset"))
    for (int k = 0; k < 10; ++k)
      if (!std::strcmp(p, kPresets[k])) i = k;
  // An unknown preset name leaves i at -1 and passes through untouched. A known one also
  // overwrites a refs value given by the caller.
  if (i >= 0) opts.Set("refs", kRefs[i]);
  if (EndsWith(name, "qsv")) {
    if (i >= 0) opts.Set("preset", kQsv[i]);
    if (hasCrf) {
      // Quick Sync gets the crf number as its global quality, with the fixed-quantiser flag
      // cleared so that the number is not read as a quantiser scale.
      ctx->global_quality = c;
      ctx->flags &= ~AV_CODEC_FLAG_QSCALE;
    }
  } else if (EndsWith(name, "nvenc")) {
    if (i >= 0) opts.Set("preset", kNvenc[i]);
    if (hasCrf) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      // A narrow band around the crf: 23 allows 21 to 26.
      ctx->qmin = c - 2;
      ctx->qmax = c + 3;
    }
    if (const char* t = opts.Get("tune")) {
      // A copy is needed because Set replaces the entry that t points into. Names outside the
      // groups below stay as they are.
      std::string tune = t;
      if (tune == "film" || tune == "animation") opts.Set("tune", "hq");
      else if (tune == "grain" || tune == "stillimage") opts.Set("tune", "ll");
      else if (tune == "psnr" || tune == "ssim") opts.Set("tune", "ull");
      else if (tune == "fastdecode" || tune == "zerolatency") opts.Set("tune", "lossless");
    }
  } else {
    // Ten presets fold into three: up to "fast" is speed, "medium" to "slower" is balanced, the
    // last two are quality.
    if (i >= 0) opts.Set("preset", i <= 4 ? "speed" : i <= 7 ? "balanced" : "quality");
    if (hasCrf) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->qmin = c - 2;
      ctx->qmax = c + 3;
    }
  }
}

}  // namespace

int MCEnCoderHw::InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                             const AVCodecContext* decoderContext) {
  // Candidates in the order they are tried: the first one that opens wins. If none does, the
  // software encoder takes over with the same arguments.
  std::vector<std::string> names;
  if (parameters) {
    switch (parameters->codec_id) {
      case AV_CODEC_ID_H264:
        names = {"h264_nvenc"};
        if (AmfRuntimePresent()) names.push_back("h264_amf");
        names.push_back("h264_qsv");
        break;
      case AV_CODEC_ID_HEVC:
        names = {"hevc_nvenc"};
        if (AmfRuntimePresent()) names.push_back("hevc_amf");
        names.push_back("hevc_qsv");
        break;
      case AV_CODEC_ID_MJPEG: names = {"mjpeg_qsv"}; break;
      case AV_CODEC_ID_MPEG2VIDEO: names = {"mpeg2_qsv"}; break;
      case AV_CODEC_ID_VP9: names = {"vp9_qsv"}; break;
      default: break;
    }
  }
  // Null parameters go to the base class too, which reports the error.
  if (!parameters || parameters->codec_type != AVMEDIA_TYPE_VIDEO || names.empty())
    return MCEnCoderBase::InitEnCoder(parameters, num, den, options, decoderContext);
  // Most machines have none of these: what a failed try prints (a missing driver library, no
  // device) is no error of the export, so it goes to the debug level, the freeing of the failed
  // context included.
  {
    FfmpegQuietScope quiet;
    for (const auto& name : names) {
      const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
      // The FFmpeg build may lack this encoder; that just moves on to the next name.
      if (!codec) continue;
      CodecContextPtr ctx(avcodec_alloc_context3(codec));
      if (!ctx) {
        SetError(error, AVERROR(ENOMEM), "MCEnCoderHw::InitEnCoder");
        return error.code;
      }
      if (avcodec_parameters_to_context(ctx.get(), parameters) < 0) continue;
      ctx->time_base = AVRational{num, den};
      ctx->framerate = AVRational{den, num};
      if (decoderContext) ctx->chroma_sample_location = decoderContext->chroma_sample_location;
      // A negative format means none was set; 8-bit 4:2:0 is then assumed.
      ctx->pix_fmt = parameters->format < 0 ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(parameters->format);
      // Every attempt edits its own copy and the open call uses it up. The caller's dictionary
      // stays whole for the next name and for the software fallback.
      AVDict opts;
      if (options) av_dict_copy(opts.addr(), *options, 0);
      ApplyEncoderDefaults(ctx.get(), codec, opts);
      // This has to follow the defaults: those may write quantiser fields and options that the
      // translation for this encoder then replaces.
      TranslateHardwareOptions(ctx.get(), name, opts);
      if (EndsWith(name, "qsv")) {
        // The H.264 defaults turned B-frames on, so they are switched off again here, after the
        // defaults and before the open call.
        ctx->max_b_frames = 0;
        ctx->has_b_frames = 0;
      }
      if (avcodec_open2(ctx.get(), codec, opts.addr()) >= 0) {
        savedOptions = opts;
        codecContext = std::move(ctx);
        return 0;
      }
    }
  }
  return MCEnCoderBase::InitEnCoder(parameters, num, den, options, decoderContext);
}

int MCEnCoderStreamCopy::InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                                     const AVCodecContext* decoderContext) {
  static const char* kWhere = "MCEnCoderStreamCopy::InitEnCoder";
  // Nothing is encoded on this path; the context mainly carries the stream's parameters. A codec
  // this build can decode or copy but not encode is fine, as a context can be allocated without a
  // codec.
  const AVCodec* codec = parameters ? avcodec_find_encoder(parameters->codec_id) : nullptr;
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    SetError(error, AVERROR(ENOMEM), kWhere);
    return error.code;
  }
  // Null parameters become EINVAL here, after the allocation.
  int rc = parameters ? avcodec_parameters_to_context(ctx.get(), parameters) : AVERROR(EINVAL);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  ctx->time_base = AVRational{num, den};
  ctx->framerate = AVRational{den, num};
  if (decoderContext) ctx->chroma_sample_location = decoderContext->chroma_sample_location;
  // Without an encoder the context stays unopened but still holds the parameters and the time
  // base. The defaults are not applied here, since a copied stream has to be described as it is.
  if (codec) {
    rc = avcodec_open2(ctx.get(), codec, options);
    if (rc < 0) {
      SetError(error, rc, kWhere);
      return rc;
    }
  }
  codecContext = std::move(ctx);
  return 0;
}

int MCEnCoderBase::SendFrame(AVFrame* frame, AVSubtitle* subtitle) {
  // The previous subtitle is dropped even if it still has a pass to go, so EnCodeFrame has to be
  // called until EAGAIN before the next send.
  if (hasHeld) {
    avsubtitle_free(&heldSubtitle);
    hasHeld = false;
  }
  if (!codecContext) return AVERROR(EINVAL);
  // A frame without buffers counts as the end of the stream, just like a null frame.
  bool frameHasData = frame && (frame->buf[0] || frame->data[0]);
  // Times must rise strictly: after a frame at 10, another at 10 or 9 is released and EAGAIN
  // returned. The caller should go on with its next frame, as this one is empty now.
  if (frameHasData && lastPts != AV_NOPTS_VALUE && frame->pts <= lastPts) {
    av_frame_unref(frame);
    return AVERROR(EAGAIN);
  }
  if (codecContext->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // An empty subtitle is exempt from the time check.
    if (subtitle && subtitle->num_rects && lastPts != AV_NOPTS_VALUE && subtitle->pts <= lastPts) {
      avsubtitle_free(subtitle);
      return AVERROR(EAGAIN);
    }
    if (subtitle) {
      // The struct is taken over whole and the caller's copy zeroed, so that the rectangles have
      // one owner and are freed once.
      heldSubtitle = *subtitle;
      *subtitle = AVSubtitle{};
      hasHeld = true;
      lastPts = heldSubtitle.pts;
    }
    // Encoding starts over from the first pass. With a null subtitle nothing is held, and the next
    // EnCodeFrame returns EAGAIN.
    passCount = 0;
    return 0;
  }
  int rc;
  if (frameHasData) {
    // The decoder left its own picture type in the frame; an encoder would take it as an order and
    // repeat the source's GOP pattern.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    lastPts = frame->pts;
    if (codecContext->codec_type == AVMEDIA_TYPE_AUDIO &&
        (frame->format == AV_SAMPLE_FMT_FLT || frame->format == AV_SAMPLE_FMT_FLTP)) {
      bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
      int planes = planar ? frame->ch_layout.nb_channels : 1;
      // Planar audio has one plane per channel, interleaved audio a single plane with all samples:
      // 1024 stereo samples are 2 x 1024 or 1 x 2048 values.
      int count = planar ? frame->nb_samples : frame->nb_samples * frame->ch_layout.nb_channels;
      for (int p = 0; p < planes; ++p) {
        // NaN and infinity become silence before they reach the encoder. extended_data is used
        // because data has room for 8 planes only.
        float* s = reinterpret_cast<float*>(frame->extended_data[p]);
        for (int i = 0; i < count; ++i)
          if (!std::isfinite(s[i])) s[i] = 0.0f;
      }
    }
    rc = avcodec_send_frame(codecContext.get(), frame);
    av_frame_remove_side_data(frame, AV_FRAME_DATA_A53_CC);
  } else {
    // A null frame puts the encoder in draining mode; the packets it still holds then come out of
    // EnCodeFrame.
    rc = avcodec_send_frame(codecContext.get(), nullptr);
  }
  // The frame is released whatever the encoder answered, so after EAGAIN it cannot be sent again.
  // Taking out all packets before each send avoids that loss.
  if (frame) av_frame_unref(frame);
  // EOF and EAGAIN are normal answers in this exchange and leave the error record alone.
  if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) SetError(error, rc, "MCEnCoderBase::SendFrame");
  return rc;
}

int MCEnCoderBase::EnCodeFrame(AVPacket* packet) {
  av_packet_unref(packet);
  if (!codecContext) return AVERROR(EINVAL);
  if (codecContext->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    int rc = avcodec_receive_packet(codecContext.get(), packet);
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) SetError(error, rc, "MCEnCoderBase::EnCodeFrame");
    // Encoders with a delay (x264) leave video packets without a duration; MP4 would then end its
    // edit list at the last picture's start and players would drop that picture.
    const AVCodecContext* c = codecContext.get();
    // One frame expressed in ticks: at 25 fps that is 1 with a time base of 1/25, and 512 with
    // 1/12800.
    if (rc == 0 && c->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0 && c->framerate.num > 0 &&
        c->framerate.den > 0)
      packet->duration = av_rescale_q(1, av_inv_q(c->framerate), c->time_base);
    return rc;
  }
  // Either nothing is held or all its passes are done; the caller has to send the next subtitle.
  if (!hasHeld || passCount >= subtitlePasses) return AVERROR(EAGAIN);
  AVSubtitle& sub = heldSubtitle;
  if (passCount == 0) {
    // Done once, in the first pass, so that display starts at 0. With a time of 10 s, start 200 ms
    // and end 2200 ms, the time becomes 10.2 s, start 0 and end 2000 ms.
    sub.pts += av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AVRational{1, 1000000});
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    if (sub.end_display_time == static_cast<uint32_t>(-1)) sub.end_display_time = 500;
  }
  unsigned savedRects = sub.num_rects;
  // The second pass encodes a subtitle without rectangles, which clears the screen. The count is
  // put back after the call because avsubtitle_free needs it to free them all.
  if (passCount == 1) sub.num_rects = 0;
  int size = avcodec_encode_subtitle(codecContext.get(), subtitleBuffer.data(), static_cast<int>(subtitleBuffer.size()),
                                     &sub);
  sub.num_rects = savedRects;
  if (size < 0) {
    // A subtitle that cannot be encoded is given up with all its passes, and the caller just moves
    // on to the next one.
    passCount = subtitlePasses;
    return AVERROR(EAGAIN);
  }
  int rc = av_new_packet(packet, size);
  if (rc < 0) return rc;
  std::memcpy(packet->data, subtitleBuffer.data(), size);
  packet->pts = av_rescale_q(sub.pts, AVRational{1, 1000000}, codecContext->time_base);
  packet->duration = av_rescale_q(sub.end_display_time, AVRational{1, 1000}, codecContext->time_base);
  if (codecContext->codec_id == AV_CODEC_ID_DVB_SUBTITLE) {
    // The start is 0 by now, so the first packet keeps its time, while the clearing one moves to
    // the end: 10.2 s and 12.2 s in the example above.
    packet->pts += av_rescale_q(passCount == 0 ? sub.start_display_time : sub.end_display_time, AVRational{1, 1000},
                                codecContext->time_base);
  }
  // Subtitles are not reordered, so both times are equal.
  packet->dts = packet->pts;
  ++passCount;
  return 0;
}

int64_t DefaultAudioBitRate(AVCodecID codec, int& r) {
  if (r < 8000) r = 8000;
  // r is an in-out value, raised to at least 8000 above. The integer division comes first: 44100
  // gives 22 * 16000 = 352,000 bit/s, 48000 gives 384,000.
  int64_t b = static_cast<int64_t>(r / 2000) * 16000;
  if (codec == AV_CODEC_ID_VORBIS || codec == AV_CODEC_ID_OPUS) return b / 2;
  if (codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3) {
    bool mpeg1 = true;
    if (r == 44100 || r == 48000 || r == 32000) {
      mpeg1 = true;
    } else if (r == 22050 || r == 24000 || r == 16000) {
      mpeg1 = false;
    } else {
      // Other rates do not exist for these codecs and become 44100. The bit rate computed from the
      // old rate is kept as the starting point.
      r = 44100;
    }
    int64_t k = b / 1000;
    int pick;
    // The lower sample rates have their own table. At 44100 Hz, 352 kbit/s gives 384 for MP2 and
    // the top entry 320 for MP3; at 22050 Hz, 176 gives 160.
    if (!mpeg1) pick = FirstInList(kMpeg2, k);
    else if (codec == AV_CODEC_ID_MP2) pick = FirstInList(kMp2Mpeg1, k);
    else pick = FirstInList(kMp3Mpeg1, k);
    return 1000LL * pick;
  }
  return b;
}

// Here the bit rate was asked for, so sample rate and channels give way to it where they can. All
// three are changed in place.
void FitExplicitAudioBitRate(AVCodecID codec, int64_t& b, int& r, int& c) {
  switch (codec) {
    case AV_CODEC_ID_AMR_NB:
      c = 1;
      r = 8000;
      break;
    case AV_CODEC_ID_MP2: {
      if (b > 384000) b = 384000;
      int64_t k = b / 1000;
      // MPEG-1 audio starts at 32000 Hz; lower rates use the MPEG-2 table.
      bool firstIsMpeg1 = r >= 32000;
      auto inList = [](bool mpeg1, int64_t v) { return mpeg1 ? InList(kMp2Mpeg1, v) : InList(kMpeg2, v); };
      bool mpeg1;
      if (inList(firstIsMpeg1, k)) {
        mpeg1 = firstIsMpeg1;
      } else {
        // The rate's own version lacks this bit rate, so the other is tried and the sample rate
        // follows. 144 kbit/s at 48000 Hz is in the MPEG-2 table only and ends at 24000 Hz; 320
        // kbit/s at 22050 Hz ends at 48000 Hz.
        mpeg1 = !firstIsMpeg1;
        if (!inList(mpeg1, k)) b = 1000LL * (mpeg1 ? FirstInList(kMp2Mpeg1, k) : FirstInList(kMpeg2, k));
      }
      if (mpeg1 && (r < 31999 || r > 48000)) r = 48000;
      if (!mpeg1 && (r < 0 || r > 24000)) r = 24000;
      break;
    }
    case AV_CODEC_ID_MP3:
      // 144 kbit/s is missing from the MPEG-1 table, so the sample rate is held to 24000. Low bit
      // rates pull the sample rate down, 48,000 bit/s at 44100 Hz giving 32000 Hz, and high ones
      // push it up, 96,000 at 22050 giving 32000. Exactly 64,000 changes nothing.
      if (b == 144000) r = std::min(r, 24000);
      else if (b < 32000) r = std::min(r, 8000);
      else if (b < 64000) r = std::min(r, 32000);
      else if (b > 64000) r = std::max(r, 32000);
      break;
    case AV_CODEC_ID_AC3:
      if (b <= r) r = 32000;
      if (b <= 32000) c = std::min(c, 4);
      break;
    default:
      break;
  }
}

AVRational OutputVideoTimeBase(AVFormatContext* input, AVStream* st, const MCConvertParam& param) {
  // The override is a rate, numerator first, and the result is a time base, so the two are
  // swapped: 30000 and 1001 give 1001/30000. It wins over all the checks below.
  if (param.frameRateOverride[0] && param.frameRateOverride[1])
    return AVRational{param.frameRateOverride[1], param.frameRateOverride[0]};
  // A cover picture has no frame rate of its own; any usual time base will do.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return AVRational{1, 25};
  AVRational r = av_guess_frame_rate(input, st, nullptr);
  if (r.num <= 0 || r.den <= 0) return AVRational{1, 25};
  // Such a guess usually reflects a fine time base, not pictures: 1000 fps from millisecond times
  // becomes 30.
  if (av_q2d(r) > 240) return AVRational{1, 30};
  AVRational real = st->r_frame_rate;
  bool rBelow = av_q2d(r) < 1, realBelow = real.den > 0 && av_q2d(real) < 1;
  if (rBelow == realBelow) return AVRational{r.den, r.num};
  return r;
}

namespace {

// The constant quality that looks like the source: x264/x265 crf 17 at preset medium keeps SSIM
// above 0.98 on grainy 1080p footage (bench/video/bench_quality.sh); 18 fell just short.
const char* const kLikeSourceCrf = "17";
const char* const kLikeSourcePreset = "medium";
const char* const kLikeSourceQcompress = "0.6";
// Grain and foliage can ask more of that quality than the source spent: its peaks may go this far above
// the source's bit rate, over a buffer of two seconds, and no further. Such footage sits at the cap
// the whole clip, so the cap is also its average: 1.5 gave files 1.56 x the source's.
constexpr double kLikeSourcePeakFactor = 1.35;
constexpr int64_t kLikeSourceBufferSeconds = 2;

// The source picture's own bit rate; the container's total when the stream does not say (Matroska).
int64_t SourceVideoBitRate(AVFormatContext* input, const AVStream* st) {
  // 0 means unknown. From a total of 10,000,000 with one audio stream of 384,000, 9,616,000 remain
  // for the picture; streams that state no rate of their own stay included.
  if (st->codecpar->bit_rate > 0) return st->codecpar->bit_rate;
  int64_t total = input ? input->bit_rate : 0;
  if (total <= 0) return 0;
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (input->streams[i] != st && input->streams[i]->codecpar->bit_rate > 0)
      total -= input->streams[i]->codecpar->bit_rate;
  return total > 0 ? total : 0;
}

void LikeSourceRate(AVFormatContext* input, const AVStream* st, AVCodecID codecId, AVCodecParameters* out,
                    AVDict& options) {
  const int64_t source = SourceVideoBitRate(input, st);
  // A source of 10,000,000 bit/s gives a peak of 13,500,000 and, for H.264 and HEVC, a buffer of
  // 27,000,000. An unknown source rate gives 0, and then no limit is set.
  const int64_t peak = static_cast<int64_t>(static_cast<double>(source) * kLikeSourcePeakFactor);
  char num[32];
  switch (codecId) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
      options.Set("crf", kLikeSourceCrf);
      options.Set("preset", kLikeSourcePreset);
      // x264's own rate curve: the flatter one of the engine's H.264 defaults loses grain here.
      if (codecId == AV_CODEC_ID_H264) options.Set("qcomp", kLikeSourceQcompress);
      if (peak > 0) {
        std::snprintf(num, sizeof(num), "%lld", static_cast<long long>(peak));
        options.Set("maxrate", num);
        std::snprintf(num, sizeof(num), "%lld", static_cast<long long>(peak * kLikeSourceBufferSeconds));
        options.Set("bufsize", num);
      }
      break;
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
      // libvpx takes the bit rate as the ceiling of its constrained quality.
      options.Set("crf", kLikeSourceCrf);
      // Without a known source rate the field stays 0 and ApplyVideoDefaults fills in its default
      // later.
      if (peak > 0) out->bit_rate = peak;
      break;
    default:
      // Codecs without a constant-quality mode get the source's own rate.
      if (source > 0) out->bit_rate = source;
      break;
  }
}

// The source's bit depth and chroma (as near as the encoder allows) and its colour description.
void KeepSourcePicture(const AVCodecParameters* in, AVCodecID codecId, AVCodecParameters* out) {
  // The colour description is copied for every codec, before the return that limits the pixel
  // format to three of them.
  out->color_range = in->color_range;
  out->color_primaries = in->color_primaries;
  out->color_trc = in->color_trc;
  out->color_space = in->color_space;
  if (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC && codecId != AV_CODEC_ID_VP9) return;
  const AVCodec* encoder = avcodec_find_encoder(codecId);
  const auto source = static_cast<AVPixelFormat>(in->format);
  // These returns leave the 4:2:0 format the caller has already set.
  if (!encoder || !encoder->pix_fmts || source == AV_PIX_FMT_NONE) return;
  // FFmpeg picks the listed format that loses least: a 10-bit source stays 10-bit if the encoder
  // has such a format.
  out->format = avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, source, 0, nullptr);
}

// HDR10 mastering display and light level of the source, written by x265 into the picture's own
// SEI messages so that every container carries them.
void HdrEncoderOptions(const AVFormatContext* input, const AVStream* st, AVCodecID codecId, AVDict& options) {
  if (codecId != AV_CODEC_ID_HEVC) return;
  const MCHdrMetadata hdr = MCReadHdrMetadata(input, st);
  std::string params;
  char text[256];
  // Both halves are needed, since the option string below has to give primaries, white point and
  // luminance together.
  if (hdr.hasDisplay && hdr.display.has_primaries && hdr.display.has_luminance) {
    // x265 counts chromaticity in 1/50000 and luminance in 1/10000 cd/m2; the side data's order is R, G, B.
    auto c = [](AVRational q) { return static_cast<long long>(std::llround(av_q2d(q) * 50000)); };
    // A chromaticity of 0.708 is written as 35400, and a peak of 1000 cd/m2 as 10000000.
    auto l = [](AVRational q) { return static_cast<long long>(std::llround(av_q2d(q) * 10000)); };
    const auto& p = hdr.display.display_primaries;
    const auto& wp = hdr.display.white_point;
    // The option wants green, blue, red, which are entries 1, 2 and 0 of the side data.
    std::snprintf(text, sizeof(text), "master-display=G(%lld,%lld)B(%lld,%lld)R(%lld,%lld)WP(%lld,%lld)L(%lld,%lld)",
                  c(p[1][0]), c(p[1][1]), c(p[2][0]), c(p[2][1]), c(p[0][0]), c(p[0][1]), c(wp[0]), c(wp[1]),
                  l(hdr.display.max_luminance), l(hdr.display.min_luminance));
    params = text;
  }
  if (hdr.hasLight) {
    std::snprintf(text, sizeof(text), "max-cll=%u,%u", hdr.light.MaxCLL, hdr.light.MaxFALL);
    // x265-params is one string with its settings separated by colons; the light level also works
    // without the display part.
    if (!params.empty()) params += ':';
    params += text;
  }
  if (!params.empty()) options.Set("x265-params", params.c_str());
}

}  // namespace

int BuildOutputParameters(AVFormatContext* input, AVStream* inStream, AVCodecID codecId, const MCConvertParam& param,
                          CodecParametersPtr& out, AVRational& timeBase, AVDict& options) {
  const AVCodecParameters* in = inStream->codecpar;
  const AVCodec* codec = avcodec_find_encoder(codecId);
  // A stream that keeps its codec may only be copied, so knowing its decoder is enough when this
  // build has no encoder for it.
  if (!codec && codecId == in->codec_id) codec = avcodec_find_decoder(codecId);
  // The output must be of the same kind as the input; audio from a video stream is refused before
  // anything is allocated.
  if (!codec || codec->type != in->codec_type) return AVERROR(EINVAL);
  out.reset(avcodec_parameters_alloc());
  if (!out) return AVERROR(ENOMEM);
  out->codec_id = codecId;
  out->codec_type = codec->type;
  char num[32];
  if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
    // An explicit rate wins over the scale. 0 means not decided, and ApplyVideoDefaults later
    // derives a rate from the picture size.
    if (param.videoBitRate > 0) out->bit_rate = param.videoBitRate;
    else if (param.bitRateScale != 1.0f) out->bit_rate = static_cast<int64_t>(in->bit_rate * param.bitRateScale);
    else out->bit_rate = 0;
    // Clearing the lowest bit makes the size even, as 4:2:0 chroma needs: 1921 becomes 1920.
    out->width = (param.width > 0 ? param.width : in->width) & ~1;
    out->height = (param.height > 0 ? param.height : in->height) & ~1;
    out->chroma_location = in->chroma_location;
    out->format = AV_PIX_FMT_YUV420P;
    if (param.keepSourceFormat) {
      KeepSourcePicture(in, codecId, out.get());
      HdrEncoderOptions(input, inStream, codecId, options);
    }
    timeBase = OutputVideoTimeBase(input, inStream, param);
    if (param.videoRate == MCVideoRate::LikeSource) {
      // The like-source mode discards the bit rate chosen above and takes precedence over
      // param.quality.
      out->bit_rate = 0;
      LikeSourceRate(input, inStream, codecId, out.get(), options);
      if (codecId == AV_CODEC_ID_GIF && param.video.gifPal8) options.Set("pal8select", "1");
    } else if (param.quality > 0) {
      switch (codecId) {
        case AV_CODEC_ID_MPEG1VIDEO: case AV_CODEC_ID_MPEG2VIDEO: case AV_CODEC_ID_H263: case AV_CODEC_ID_RV20:
        case AV_CODEC_ID_MPEG4: case AV_CODEC_ID_FLV1: case AV_CODEC_ID_H264: case AV_CODEC_ID_THEORA:
        case AV_CODEC_ID_VP8: case AV_CODEC_ID_VP9: case AV_CODEC_ID_HEVC:
          // 1 is the best level, with crf 17; 2 gives 23, and any higher value 29.
          options.Set("crf", param.quality == 1 ? "17" : param.quality == 2 ? "23" : "29");
          break;
        case AV_CODEC_ID_GIF:
          if (param.video.gifPal8) options.Set("pal8select", "1");
          break;
        default:
          break;
      }
    }
    // The caller's options come last, so they replace those set above.
    for (const auto& [k, v] : param.videoEncoderOptions) {
      // x265 takes its settings as one list: the caller's join those made here.
      const char* before = k == "x265-params" ? options.Get("x265-params") : nullptr;
      // The joined text is built before Set runs, because before points into the entry that Set
      // replaces.
      options.Set(k.c_str(), before ? (std::string(before) + ":" + v).c_str() : v.c_str());
    }
  } else if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
    out->format = in->format;
    int r = param.sampleRate > 0 ? param.sampleRate : in->sample_rate;
    int c = param.channels > 0 ? param.channels : in->ch_layout.nb_channels;
    // An unknown channel count is taken as stereo.
    if (c <= 0) c = 2;
    int64_t b;
    if (param.audioBitRateKbps > 0 || (param.keepSourceFormat && in->bit_rate > 0)) {
      b = param.audioBitRateKbps > 0 ? static_cast<int64_t>(param.audioBitRateKbps * 1000) : in->bit_rate;
      // Both calls may change the sample rate, and this one the channels too, so the output fields
      // are filled in afterwards.
      FitExplicitAudioBitRate(codecId, b, r, c);
    } else {
      b = DefaultAudioBitRate(codecId, r);
    }
    out->bit_rate = b;
    out->sample_rate = r;
    av_channel_layout_default(&out->ch_layout, c);
    if (codecId == AV_CODEC_ID_FLAC && param.audioCompressionLevel != 0) {
      std::snprintf(num, sizeof(num), "%d", param.audioCompressionLevel);
      options.Set("compression_level", num);
    } else if (codecId == AV_CODEC_ID_VORBIS && param.audioQuality != 0) {
      // Vorbis quality is counted in steps of 118, as for Theora above: level 5 becomes 590. The
      // qscale flag makes the encoder follow it instead of the bit rate.
      std::snprintf(num, sizeof(num), "%d", param.audioQuality * 118);
      options.Set("global_quality", num);
      // Appending keeps flags that are already in the options.
      options.Set("flags", "+qscale", AV_DICT_APPEND);
    }
    for (const auto& [k, v] : param.audioEncoderOptions) options.Set(k.c_str(), v.c_str());
    // One tick is one sample at the adjusted rate.
    timeBase = AVRational{1, r > 0 ? r : 44100};
  } else {
    // Subtitles keep the source's picture size, which bitmap formats are placed in, and its time
    // base.
    out->width = in->width;
    out->height = in->height;
    timeBase = inStream->time_base;
  }
  return 0;
}
