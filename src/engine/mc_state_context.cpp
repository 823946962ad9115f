#include "engine/mc_state_context.h"

#include "engine/media_probe.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace {

const AVRational kMicros{1, 1000000};

int64_t ToUs(int64_t ts, AVRational tb) {
  return av_rescale_q_rnd(ts, tb, kMicros, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

class StateInit : public StateBase {
 public:
  int StateId() const override { return kStateInit; }
  int StateHandle(MCStateContext& ctx) override {
    int rc = Open(ctx);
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

 private:
  static int Open(MCStateContext& ctx);
  static int OpenStreams(MCStateContext& ctx);
  static void ApplyMetadata(MCStateContext& ctx);
};

int StateInit::Open(MCStateContext& ctx) {
  ctx.muxer = std::make_unique<MCMuxerBase>();
  ctx.demuxer = std::make_unique<MCDeMuxerBase>();
  static_cast<MCVideoParam&>(ctx.videoSettings) = ctx.param.video;
  int rc = OpenStreams(ctx);
  if (rc != 0) return rc < 0 ? rc : -rc;

  // AMV wants audio frames that match the video frame duration.
  AVFormatContext* out = ctx.muxer->Context();
  if (!std::strcmp(out->oformat->name, "amv") && ctx.outStream[0] && ctx.outStream[1] && ctx.encoder[1] &&
      ctx.encoder[1]->Context()) {
    AVRational tb = ctx.outStream[0]->time_base;
    int64_t d = av_rescale(1000000, tb.num, tb.den);
    int64_t g = av_rescale(ctx.outStream[1]->codecpar->sample_rate, d, 1000000);
    int64_t h = ((g + 1) & ~1LL) / 2;
    ctx.outStream[1]->codecpar->frame_size = static_cast<int>(g);
    ctx.outStream[1]->codecpar->block_align = static_cast<int>(h + 8);
    ctx.encoder[1]->Context()->frame_size = static_cast<int>(g);
    ctx.encoder[1]->Context()->block_align = static_cast<int>(h + 8);
  }

  AVDict headOptions;
  rc = ctx.muxer->WriteHead(headOptions.addr());
  if (rc != 0) return rc < 0 ? rc : AVERROR_UNKNOWN;

  if (ctx.outStream[0]) {
    if (ctx.inStream[3] && ctx.param.enableSubtitle && !ctx.outStream[3]) ctx.videoSettings.subtitleSource = ctx.inputPath;
  }
  for (int t = 0; t < kTypeCount; ++t) {
    if (ctx.streamCopy[t] && ctx.inStream[t] && ctx.outStream[t])
      ctx.bsf[t] = MakeAnnexBFilter(out, ctx.inStream[t]->codecpar, ctx.outStream[t]);
  }
  if (ctx.outStream[0] && !ctx.streamCopy[0] && ctx.decoder[0] && ctx.encoder[0] && ctx.encoder[0]->Context()) {
    AVCodecContext* enc = ctx.encoder[0]->Context();
    ctx.videoSettings.gifPalette = enc->codec_id == AV_CODEC_ID_GIF && enc->pix_fmt == AV_PIX_FMT_PAL8;
    // Decoded frames start at 0 when timestamps are normalised; subtitles must move with them.
    ctx.videoSettings.subtitleShiftUs = ctx.param.normalizeTimestamps ? -ctx.startTimeUs : 0;
    auto conv = std::make_unique<MCImageConvertBase>(ctx.videoSettings);
    rc = conv->Init(ctx.decoder[0]->Context(), enc, -1);
    ctx.videoConverter = std::move(conv);
    if (rc < 0) return rc;
  }
  if (ctx.outStream[1] && !ctx.streamCopy[1] && ctx.decoder[1] && ctx.encoder[1] && ctx.encoder[1]->Context()) {
    auto conv = std::make_unique<MCAudioConvertBase>(ctx.videoSettings);
    rc = conv->Init(ctx.decoder[1]->Context(), ctx.encoder[1]->Context(), -1);
    ctx.audioConverter = std::move(conv);
    if (rc < 0) return rc;
  }
  return 0;
}

int StateInit::OpenStreams(MCStateContext& ctx) {
  MCConvertParam& p = ctx.param;
  int rc = ctx.demuxer->InitDeMuxer(ctx.inputPath.c_str(), nullptr);
  if (rc != 0) return rc;
  rc = ctx.muxer->InitOutputFmt(ctx.outputPath.c_str(), p.format.empty() ? nullptr : p.format.c_str());
  if (rc != 0) return rc;
  MCDefaultCodecs defaults = ctx.muxer->DefaultCodecs();
  AVFormatContext* in = ctx.demuxer->Context();
  AVFormatContext* out = ctx.muxer->Context();
  if (ctx.demuxer->videoIndex >= 0) ctx.inStream[0] = in->streams[ctx.demuxer->videoIndex];
  if (ctx.demuxer->audioIndex >= 0) ctx.inStream[1] = in->streams[ctx.demuxer->audioIndex];
  if (ctx.demuxer->subtitleIndex >= 0) ctx.inStream[3] = in->streams[ctx.demuxer->subtitleIndex];

  int codecs[kTypeCount] = {defaults.video, defaults.audio, 0, 0, 0};
  if (ctx.inStream[3] && p.enableSubtitle) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(ctx.inStream[3]->codecpar->codec_id);
    codecs[3] = d && (d->props & AV_CODEC_PROP_TEXT_SUB) ? defaults.textSubtitle : defaults.bitmapSubtitle;
    if (p.video.rotate != 0 || p.video.cropX != -1) {
      codecs[3] = 0;
      ctx.videoSettings.subtitleSource = ctx.inputPath;
    }
  }
  for (int t = 0; t < kTypeCount; ++t)
    if (p.codecOverride[t]) codecs[t] = p.codecOverride[t];
  if (in->start_time != AV_NOPTS_VALUE) ctx.startTimeUs = in->start_time;

  const int types[] = {0, 1, 3};
  const bool enabled[] = {p.enableVideo, p.enableAudio, p.enableSubtitle};
  for (int i = 0; i < 3; ++i) {
    int t = types[i];
    AVStream* is = ctx.inStream[t];
    if (!is || codecs[t] == 0 || !enabled[i]) continue;
    if (t == 0) {
      AVRational r = av_guess_frame_rate(in, is, nullptr);
      if (r.num < r.den) p.normalizeTimestamps = false;
      ctx.videoSettings.inputRotation = MCStreamRotationDegrees(is);
      if (p.width < 1 || p.height < 1) {
        AVRational sar = is->codecpar->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
        double w = is->codecpar->height * av_q2d(sar) * is->codecpar->width /
                   (is->codecpar->height > 0 ? is->codecpar->height : 1);
        double a = (ctx.videoSettings.inputRotation + p.video.rotate) * M_PI / 180.0;
        double h = is->codecpar->height;
        p.height = static_cast<int>(std::fabs(std::cos(a) * h) + std::fabs(std::sin(a) * w));
        p.width = static_cast<int>(std::fabs(std::sin(a) * h) + std::fabs(std::cos(a) * w));
      }
    }
    CodecParametersPtr params;
    AVRational tb{1, 25};
    AVDict options;
    rc = BuildOutputParameters(in, is, static_cast<AVCodecID>(codecs[t]), p, params, tb, options);
    if (rc != 0) return rc;
    if (t == 0 && (params->width < 2 || params->height < 2)) return AVERROR_INVALIDDATA;
    int index = ctx.muxer->AddStream(params.get(), &tb);
    if (index < 0) return index;
    AVStream* os = out->streams[index];
    bool copy = false;
    if (p.allowStreamCopy) {
      const AVCodecParameters* ip = is->codecpar;
      if (t == 0) {
        const MCVideoParam& v = p.video;
        AVRational itb = OutputVideoTimeBase(in, is, MCConvertParam{});
        copy = params->codec_id == ip->codec_id && params->width == ip->width && params->height == ip->height &&
               av_cmp_q(tb, itb) == 0 && v.speed == 1 && v.contrast == 1 && v.saturation == 1 && v.brightness == 0 &&
               v.redBalance == 0 && v.greenBalance == 0 && v.blueBalance == 0 && !v.logoEnabled &&
               !v.forceVideoEncode && v.cropX == -1 && v.rotate == 0 && v.subtitleFile.empty() &&
               ctx.videoSettings.subtitleSource.empty() && v.filterGraph.Empty();
      } else if (t == 1) {
        copy = params->codec_id == ip->codec_id && params->sample_rate == ip->sample_rate &&
               !av_channel_layout_compare(&params->ch_layout, &ip->ch_layout) && p.video.musicFile.empty() &&
               p.video.volume == 1;
      }
    }
    ctx.streamCopy[t] = copy;
    ctx.outStream[t] = os;
    bool h26x = is->codecpar->codec_id == AV_CODEC_ID_H264 || is->codecpar->codec_id == AV_CODEC_ID_HEVC;
    if (copy && ((out->oformat->flags & AVFMT_GLOBALHEADER) || !h26x)) {
      CodecContextPtr tmp(avcodec_alloc_context3(nullptr));
      if (!tmp) return AVERROR(ENOMEM);
      rc = avcodec_parameters_to_context(tmp.get(), is->codecpar);
      if (rc < 0) return rc;
      if (t == 1) {
        int ba = tmp->block_align;
        if ((is->codecpar->codec_id == AV_CODEC_ID_MP3 && (ba == 1 || ba == 576 || ba == 1152)) ||
            is->codecpar->codec_id == AV_CODEC_ID_AC3)
          tmp->block_align = 0;
      }
      rc = avcodec_parameters_from_context(os->codecpar, tmp.get());
      if (rc < 0) return rc;
      os->codecpar->codec_tag = 0;
    } else {
      ctx.decoder[t] = std::make_unique<MCDeCoderBase>();
      rc = ctx.decoder[t]->InitDeCoder(is->codecpar, is->time_base.num, is->time_base.den, nullptr);
      if (rc < 0) return rc;
      if (t == 0) ctx.decoder[t]->Context()->framerate = av_guess_frame_rate(in, is, nullptr);
      if (copy) ctx.encoder[t] = std::make_unique<MCEnCoderStreamCopy>();
      else if (p.useHwEncoder) ctx.encoder[t] = std::make_unique<MCEnCoderHw>();
      else ctx.encoder[t] = std::make_unique<MCEnCoderBase>();
      if (out->oformat->flags & AVFMT_GLOBALHEADER) options.Set("flags", "+global_header", AV_DICT_APPEND);
      rc = ctx.encoder[t]->InitEnCoder(params.get(), tb.num, tb.den, options.addr(), ctx.decoder[t]->Context());
      if (rc < 0) return rc;
      rc = avcodec_parameters_from_context(os->codecpar, ctx.encoder[t]->Context());
      if (rc < 0) return rc;
      if (t == 0 && !copy) os->time_base = ctx.encoder[t]->Context()->time_base;
    }
    if (is->start_time == AV_NOPTS_VALUE) is->start_time = 0;
    int64_t st = av_rescale_q(is->start_time, is->time_base, kMicros);
    if (st < ctx.startTimeUs) ctx.startTimeUs = st;
  }
  if (ctx.streamCopy[0] && ctx.inStream[0] && ctx.outStream[0]) {
    size_t size = 0;
    const uint8_t* m = av_stream_get_side_data(ctx.inStream[0], AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (m && size) {
      uint8_t* dst = av_stream_new_side_data(ctx.outStream[0], AV_PKT_DATA_DISPLAYMATRIX, size);
      if (dst) std::memcpy(dst, m, size);
    }
  }
  ApplyMetadata(ctx);
  return 0;
}

void StateInit::ApplyMetadata(MCStateContext& ctx) {
  AVFormatContext* in = ctx.demuxer->Context();
  AVFormatContext* out = ctx.muxer->Context();
  AVDictionary* source = in->metadata;
  if (!std::strcmp(in->iformat->name, "ogg") && ctx.inStream[1]) source = ctx.inStream[1]->metadata;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(source, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::u16string k = Utf8ToUtf16(key);
    auto it = ctx.param.metadata.find(k);
    if (it != ctx.param.metadata.end() && !it->second.empty()) continue;
    ctx.param.metadata[k] = Utf8ToUtf16(e->value);
  }
  for (const auto& [k, v] : ctx.param.metadata)
    av_dict_set(&out->metadata, Utf16ToUtf8(k).c_str(), Utf16ToUtf8(v).c_str(), 0);
  if (ctx.inStream[1] && ctx.outStream[1])
    av_dict_copy(&ctx.outStream[1]->metadata, ctx.inStream[1]->metadata, AV_DICT_DONT_OVERWRITE);
}

class StateDeMux : public StateBase {
 public:
  int StateId() const override { return kStateDeMux; }
  int StateHandle(MCStateContext& ctx) override;

 private:
  void RepairTimestamps(MCStateContext& ctx, int t, AVStream* st, AVPacket* pkt);

  struct TypeState {
    int64_t lastPtsUs = AV_NOPTS_VALUE;
    int64_t lastDtsUs = AV_NOPTS_VALUE;
    int64_t nextDtsUs = AV_NOPTS_VALUE;
  };
  TypeState types[kTypeCount];
  int64_t tsOffsetUs = 0;
  bool offsetTaken = false;
  bool coverPacketTaken = false;
  int64_t startOffsetUs = 0;
  // An input that vanishes mid-job fails every read at the same place forever.
  int failedReads = 0;
  int64_t failedReadPos = -1;
  static constexpr int kMaxFailedReads = 64;
};

int StateDeMux::StateHandle(MCStateContext& ctx) {
  AVPacket* pkt = ctx.packet.get();
  int rc = ctx.demuxer->GetStreamPacket(pkt);
  if (rc == AVERROR_EOF) {
    next = kStateFlush;
    return rc;
  }
  if (rc < 0) {
    AVFormatContext* in = ctx.demuxer->Context();
    int64_t pos = in && in->pb ? avio_tell(in->pb) : -1;
    if (pos != failedReadPos) {
      failedReadPos = pos;
      failedReads = 0;
    }
    if (++failedReads > kMaxFailedReads) {
      if (ctx.demuxer->error.text.empty()) SetError(ctx.demuxer->error, rc, "MCDeMuxerBase::GetStreamPacket");
      next = kStateError;
      return rc;
    }
    next = kStateDeMux;
    return rc;
  }
  failedReads = 0;
  failedReadPos = -1;
  next = kStateDeMux;
  ctx.curIndex = -1;
  for (int t = 0; t < kTypeCount; ++t)
    if (ctx.inStream[t] && ctx.inStream[t]->index == pkt->stream_index) ctx.curIndex = t;
  int t = ctx.curIndex;
  if (t < 0 || !ctx.outStream[t]) return 0;
  AVStream* st = ctx.inStream[t];
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0;
  // A cover picture in the output takes one picture: later video packets are not decoded.
  if (t == 0 && (ctx.outStream[0]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    if (coverPacketTaken) return 0;
    coverPacketTaken = true;
  }
  RepairTimestamps(ctx, t, st, pkt);
  if (ctx.streamCopy[t]) {
    av_packet_rescale_ts(pkt, st->time_base, ctx.outStream[t]->time_base);
    next = kStateMux;
  } else {
    next = kStateDeCode;
  }
  return 0;
}

void StateDeMux::RepairTimestamps(MCStateContext& ctx, int t, AVStream* st, AVPacket* pkt) {
  AVRational tb = st->time_base;
  TypeState& ts = types[t];
  if (ctx.param.normalizeTimestamps) {
    if (!offsetTaken) {
      startOffsetUs = -ctx.startTimeUs;
      offsetTaken = true;
    }
    int64_t off = av_rescale_q(startOffsetUs + tsOffsetUs, kMicros, tb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += off;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += off;
    if (t == 0 || t == 1) {
      AVFormatContext* in = ctx.demuxer->Context();
      bool discont = in->iformat->flags & AVFMT_TS_DISCONT;
      const int64_t kDelta = 10000000;
      const int64_t kError = 108000000000LL;
      int64_t dtsUs = pkt->dts != AV_NOPTS_VALUE ? ToUs(pkt->dts, tb) : AV_NOPTS_VALUE;
      auto shift = [&](int64_t delta) {
        tsOffsetUs -= delta;
        int64_t d = av_rescale_q(delta, kMicros, tb);
        pkt->dts -= d;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
      };
      if (pkt->dts != AV_NOPTS_VALUE && ts.nextDtsUs == AV_NOPTS_VALUE && discont &&
          ctx.lastDemuxDtsUs != AV_NOPTS_VALUE) {
        int64_t delta = dtsUs - ctx.lastDemuxDtsUs;
        if (delta < -kDelta || delta > kDelta) shift(delta);
      } else if (pkt->dts != AV_NOPTS_VALUE && ts.nextDtsUs != AV_NOPTS_VALUE) {
        int64_t delta = dtsUs - ts.nextDtsUs;
        if (discont) {
          int64_t lastMax = std::max(ts.lastPtsUs == AV_NOPTS_VALUE ? INT64_MIN : ts.lastPtsUs,
                                     ts.lastDtsUs == AV_NOPTS_VALUE ? INT64_MIN : ts.lastDtsUs);
          if (delta < -kDelta || delta > kDelta || dtsUs + 100000 < lastMax) shift(delta);
        } else {
          if (delta < -kError || delta > kError) pkt->dts = AV_NOPTS_VALUE;
          if (pkt->pts != AV_NOPTS_VALUE) {
            int64_t pd = ToUs(pkt->pts, tb) - ts.nextDtsUs;
            if (pd < -kError || pd > kError) pkt->pts = AV_NOPTS_VALUE;
          }
        }
      }
      if (pkt->dts != AV_NOPTS_VALUE) {
        ts.nextDtsUs = ToUs(pkt->dts, tb);
      } else if (ts.nextDtsUs != AV_NOPTS_VALUE) {
        pkt->dts = av_rescale_q(ts.nextDtsUs, kMicros, tb);
      }
      if (pkt->duration > 0 && ts.nextDtsUs != AV_NOPTS_VALUE)
        ts.nextDtsUs += av_rescale_q(pkt->duration, tb, kMicros);
      else
        ts.nextDtsUs = AV_NOPTS_VALUE;
    }
  }
  if (pkt->pts != AV_NOPTS_VALUE) ts.lastPtsUs = av_rescale_q(pkt->pts, tb, kMicros);
  if (pkt->dts != AV_NOPTS_VALUE) {
    ts.lastDtsUs = av_rescale_q(pkt->dts, tb, kMicros);
    ctx.lastDemuxDtsUs = ts.lastDtsUs;
  }
}

class StateDeCode : public StateBase {
 public:
  int StateId() const override { return kStateDeCode; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    MCDeCoderBase* dec = t >= 0 ? ctx.decoder[t].get() : nullptr;
    if (!dec) {
      next = kStateDeMux;
      return AVERROR(EINVAL);
    }
    if (ctx.prevState == kStateDeMux || ctx.prevState == kStateFlush) dec->SendPacket(ctx.packet.get());
    if (t == 3) ClearSubtitle(ctx.subtitle);
    int rc = dec->ReceiveFrame(ctx.frame.get(), &ctx.subtitle);
    if (rc == AVERROR_EOF) next = t == 3 ? kStateDeMux : kStateFlush;
    else if (rc < 0) next = kStateDeMux;
    else next = kStateConvert;
    return rc;
  }
};

class StateConvert : public StateBase {
 public:
  int StateId() const override { return kStateConvert; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    next = kStateEnCode;
    if (t != 0 && t != 1) return 0;
    AVFrame* f = ctx.frame.get();
    int rc = 0;
    if (t == 0) {
      if (!ctx.videoConverter) return Fail(ctx, AVERROR(EINVAL));
      if (ctx.prevState == kStateDeCode) {
        rc = ctx.videoConverter->SendFrameConvert(f);
        if (rc == AVERROR(EINVAL)) {
          av_frame_unref(f);
          next = kStateDeCode;
          return rc;
        }
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return Fail(ctx, rc);
      }
      rc = ctx.videoConverter->GetFrameConvert(f);
    } else {
      if (!ctx.audioConverter) return Fail(ctx, AVERROR(EINVAL));
      if (ctx.prevState == kStateDeCode) {
        rc = ctx.audioConverter->SendFrameConvert(f);
        if (rc == AVERROR(EINVAL)) {
          av_frame_unref(f);
          next = kStateDeCode;
          return rc;
        }
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return Fail(ctx, rc);
      }
      rc = ctx.audioConverter->GetFrameConvert(f);
      if (rc == 0 && f->sample_rate > 0)
        f->pts = av_rescale_q(f->pts, AVRational{1, f->sample_rate}, ctx.encoder[1]->Context()->time_base);
    }
    if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN)) next = t == 0 && ctx.videoGraphEnded ? kStateFlush : kStateDeCode;
    else if (rc < 0) next = kStateError;
    return rc;
  }

 private:
  int Fail(MCStateContext&, int rc) {
    next = kStateError;
    return rc;
  }
};

class StateEnCode : public StateBase {
 public:
  int StateId() const override { return kStateEnCode; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    MCEnCoderBase* enc = t >= 0 ? ctx.encoder[t].get() : nullptr;
    if (!enc) {
      next = kStateDeMux;
      return AVERROR(EINVAL);
    }
    int rc = 0;
    if (ctx.prevState == kStateConvert) {
      if (t == 3) rc = enc->SendFrame(nullptr, &ctx.subtitle);
      else rc = enc->SendFrame(ctx.frame.get(), nullptr);
    }
    if (rc == 0) rc = enc->EnCodeFrame(ctx.packet.get());
    if (rc == AVERROR(EAGAIN)) next = t == 3 ? kStateDeCode : kStateConvert;
    else if (rc == AVERROR_EOF) next = kStateFlush;
    else if (rc < 0) next = kStateError;
    else next = kStateMux;
    return rc;
  }
};

class StateMux : public StateBase {
 public:
  int StateId() const override { return kStateMux; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    AVPacket* pkt = ctx.packet.get();
    AVStream* os = t >= 0 ? ctx.outStream[t] : nullptr;
    if (!os) {
      next = kStateDeMux;
      return AVERROR(EINVAL);
    }
    pkt->stream_index = os->index;
    int rc = 0;
    if (ctx.bsf[t] && pkt->size > 4) {
      uint32_t n = (uint32_t(pkt->data[0]) << 24) | (pkt->data[1] << 16) | (pkt->data[2] << 8) | pkt->data[3];
      if (t == 0 && !ctx.bsfActive[0] && n != 1 &&
          (n < 256 || n >= 512 || (os->codecpar->extradata_size > 0 && os->codecpar->extradata[0] == 1)))
        ctx.bsfActive[0] = true;
      if (ctx.bsfActive[t]) {
        rc = av_bsf_send_packet(ctx.bsf[t].get(), pkt);
        if (rc >= 0) rc = av_bsf_receive_packet(ctx.bsf[t].get(), pkt);
        if (rc >= 0) pkt->stream_index = os->index;
      }
    }
    if (rc >= 0) {
      if (!ctx.streamCopy[t] && ctx.encoder[t] && ctx.encoder[t]->Context())
        av_packet_rescale_ts(pkt, ctx.encoder[t]->Context()->time_base, os->time_base);
      if (t == 0 && (os->disposition & AV_DISPOSITION_ATTACHED_PIC) && !os->attached_pic.data) {
        av_packet_ref(&os->attached_pic, pkt);
        os->attached_pic.stream_index = os->index;
      }
      rc = ctx.muxer->WritePacket(pkt);
    }
    if (!ctx.param.failOnCopyWriteError && ctx.streamCopy[t] && rc != AVERROR(ENOSPC)) rc = 0;
    if (rc < 0) {
      SetError(ctx.error, rc, "StateMux::StateHandle");
      next = kStateError;
      return rc;
    }
    next = ctx.streamCopy[t] ? kStateDeMux : kStateEnCode;
    return 0;
  }
};

class StateFlush : public StateBase {
 public:
  int StateId() const override { return kStateFlush; }
  int StateHandle(MCStateContext& ctx) override {
    next = kStateDeCode;
    if (ctx.prevState == kStateDeMux || ctx.prevState == kStateEnCode) {
      ctx.curIndex = -1;
      for (int t = drainIndex + 1; t < 3; ++t) {
        if (ctx.outStream[t] && !ctx.streamCopy[t] && ctx.encoder[t]) {
          ctx.curIndex = t;
          break;
        }
      }
      if (ctx.curIndex >= 0) {
        int t = ctx.curIndex;
        drainIndex = t;
        av_packet_unref(ctx.packet.get());
        AVStream* is = ctx.inStream[t];
        ctx.packet->stream_index = is ? is->index : -1;
        if (is && ctx.decoder[t]) {
          if (t == 0 && (is->disposition & AV_DISPOSITION_ATTACHED_PIC) && !ctx.outStream[0]->attached_pic.data &&
              is->attached_pic.data) {
            if (av_packet_ref(ctx.packet.get(), &is->attached_pic) >= 0) {
              ctx.packet->pts = 0;
              ctx.packet->dts = 0;
            }
          }
          next = kStateDeCode;
        } else {
          ctx.prevState = kStateDeCode;
        }
      }
    }
    if (ctx.curIndex < 0) {
      // An input of which nothing could be decoded must not end as an empty "successful" file.
      if (ctx.muxer->PacketsWritten() == 0) {
        SetError(ctx.error, AVERROR_INVALIDDATA, "StateFlush::StateHandle");
        next = kStateError;
        return ctx.error.code;
      }
      int rc = ctx.muxer->WriteTrailer();
      next = rc < 0 ? kStateError : kStateEnd;
      return rc;
    }
    int t = ctx.curIndex;
    bool graphEmptied = t == 0 && ctx.videoGraphEnded && ctx.prevState == kStateConvert;
    if (ctx.prevState != kStateDeCode && !graphEmptied) return 0;
    if (t == 0 && ctx.videoConverter && !ctx.videoGraphEnded) {
      // The decoder is drained; the pictures still inside the graph go through Convert and EnCode
      // like all others (the hooks see them), then Convert comes back here.
      ctx.videoGraphEnded = true;
      ctx.videoConverter->MarkEnd();
      next = kStateConvert;
      return 0;
    }
    int rc;
    if (t == 1 && ctx.audioConverter) {
      ctx.audioConverter->MarkEnd();
      rc = ctx.audioConverter->GetFrameConvert(ctx.frame.get());
      if (rc == 0) {
        AVFrame* f = ctx.frame.get();
        if (f->sample_rate > 0)
          f->pts = av_rescale_q(f->pts, AVRational{1, f->sample_rate}, ctx.encoder[1]->Context()->time_base);
        ctx.encoder[1]->SendFrame(f, nullptr);
      }
    }
    rc = ctx.encoder[t]->SendFrame(nullptr, nullptr);
    next = kStateEnCode;
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) next = kStateError;
    return rc;
  }

 private:
  int drainIndex = -1;
};

class StateError : public StateBase {
 public:
  int StateId() const override { return kStateError; }
  int StateHandle(MCStateContext& ctx) override {
    next = kStateEnd;
    const MCErrorInfo* found = nullptr;
    auto consider = [&](const MCErrorInfo& e) {
      if (!found && !e.text.empty()) found = &e;
    };
    if (ctx.demuxer) consider(ctx.demuxer->error);
    for (int t = 0; t < kTypeCount; ++t)
      if (ctx.decoder[t]) consider(ctx.decoder[t]->error);
    for (int t = 0; t < kTypeCount; ++t)
      if (ctx.encoder[t]) consider(ctx.encoder[t]->error);
    if (ctx.muxer) consider(ctx.muxer->error);
    if (ctx.videoConverter) consider(ctx.videoConverter->error);
    if (ctx.audioConverter) consider(ctx.audioConverter->error);
    if (found) ctx.error = *found;
    // A failure that no component described still must not end as success.
    if (ctx.error.code == 0) SetError(ctx.error, AVERROR_UNKNOWN, "StateError::StateHandle");
    return ctx.error.code;
  }
};

}  // namespace

void ClearSubtitle(AVSubtitle& s) {
  avsubtitle_free(&s);
  s = AVSubtitle{};
}

MCStateContext::MCStateContext(const MCConvertParam& p, const std::string& in, const std::string& out)
    : param(p), packet(MakePacket()), inputPath(in), outputPath(out) {
  states[kStateInit] = std::make_unique<StateInit>();
  states[kStateDeMux] = std::make_unique<StateDeMux>();
  states[kStateDeCode] = std::make_unique<StateDeCode>();
  states[kStateConvert] = std::make_unique<StateConvert>();
  states[kStateEnCode] = std::make_unique<StateEnCode>();
  states[kStateMux] = std::make_unique<StateMux>();
  states[kStateFlush] = std::make_unique<StateFlush>();
  states[kStateError] = std::make_unique<StateError>();
}

MCStateContext::~MCStateContext() {
  for (int t = 0; t < kTypeCount; ++t) encoder[t].reset();
  for (int t = 0; t < kTypeCount; ++t) decoder[t].reset();
  muxer.reset();
  demuxer.reset();
  videoConverter.reset();
  audioConverter.reset();
  frame.reset();
  packet.reset();
  ClearSubtitle(subtitle);
  states.clear();
}

int MCStateContext::Run() {
  if (!packet) {
    SetError(error, AVERROR(ENOMEM), "MCStateContext::Run");
    return error.code;
  }
  while (running) {
    if (hook) hook->StatePrepare(*this);
    // A stop seen by the hook ends the job before another state runs (nothing more is written).
    if (!running || curState == kStateEnd) break;
    auto it = states.find(curState);
    if (it == states.end()) {
      SetError(error, AVERROR_BUG, "MCStateContext::Run");
      break;
    }
    it->second->StateHandle(*this);
    curState = it->second->NextState();
    prevState = it->second->StateId();
  }
  return error.code;
}

void MCStateContext::StopMachine() {
  for (auto& d : decoder)
    if (d) d->Abort();
  running = false;
}

void MCStateContext::ContinueMachine() {
  for (auto& d : decoder)
    if (d) d->Continue();
  running = true;
}
