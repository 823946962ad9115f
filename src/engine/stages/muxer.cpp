#include "engine/stages/muxer.h"

#include <sys/stat.h>

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

MCMuxerBase::~MCMuxerBase() { Close(); }

void MCMuxerBase::Close() {
  if (!formatContext) return;
  if (formatContext->pb && !(formatContext->oformat->flags & AVFMT_NOFILE)) avio_closep(&formatContext->pb);
  avformat_free_context(formatContext);
  formatContext = nullptr;
}

int MCMuxerBase::InitOutputFmt(const char* outPath, const char* formatName) {
  static const char* kWhere = "MCMuxerBase::InitOutputFmt";
  if (!outPath) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  AVFormatContext* ctx = nullptr;
  int rc = avformat_alloc_output_context2(&ctx, nullptr, formatName && *formatName ? formatName : nullptr, outPath);
  if (rc < 0 || !ctx) {
    SetError(error, rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND, kWhere);
    return error.code;
  }
  Close();
  formatContext = ctx;
  path = outPath;
  return 0;
}

MCDefaultCodecs MCMuxerBase::DefaultCodecs() const {
  MCDefaultCodecs d;
  if (!formatContext) return d;
  const AVOutputFormat* of = formatContext->oformat;
  d.video = of->video_codec;
  d.audio = of->audio_codec;
  if (of->subtitle_codec != AV_CODEC_ID_NONE) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(of->subtitle_codec);
    if (desc && (desc->props & AV_CODEC_PROP_TEXT_SUB)) d.textSubtitle = of->subtitle_codec;
    else d.bitmapSubtitle = of->subtitle_codec;
  }
  std::string ext = of->extensions ? of->extensions : "";
  if (ext == "avi" || ext == "flv" || ext == "wtv" || ext == "ts,m2t,m2ts,mts") d.video = AV_CODEC_ID_H264;
  if (ext == "rm,ra") d.video = AV_CODEC_ID_RV20;
  if (ext == "webm") d.video = AV_CODEC_ID_VP8;
  if (ext == "asf,wmv,wma") d.video = AV_CODEC_ID_MPEG4;
  if (ext == "mp4" || ext == "mov" || ext == "3gp") d.textSubtitle = AV_CODEC_ID_MOV_TEXT;
  if (ext == "mkv") d.textSubtitle = AV_CODEC_ID_ASS;
  if (ext == "webm") d.textSubtitle = AV_CODEC_ID_WEBVTT;
  if (ext == "mp4" || ext == "mkv") d.bitmapSubtitle = AV_CODEC_ID_DVD_SUBTITLE;
  if (ext == "mkv") d.audio = AV_CODEC_ID_AAC;
  return d;
}

int MCMuxerBase::AddStream(AVCodecParameters* parameters, AVRational* timeBase) {
  static const char* kWhere = "MCMuxerBase::AddStream";
  if (!formatContext || !parameters || !timeBase) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  AVStream* st = avformat_new_stream(formatContext, avcodec_find_encoder(parameters->codec_id));
  if (!st) {
    SetError(error, AVERROR(ENOMEM), kWhere);
    return error.code;
  }
  uint32_t tag = st->codecpar->codec_tag;
  int rc = avcodec_parameters_copy(st->codecpar, parameters);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  st->codecpar->codec_tag = tag;
  st->time_base = *timeBase;
  std::string fmt = formatContext->oformat->name;
  AVCodecParameters* p = st->codecpar;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (fmt == "mxf") {
      int r = timeBase->num > 0 ? timeBase->den / timeBase->num : 25;
      st->time_base = r <= 30 ? AVRational{1, 30} : AVRational{1, 60};
    } else if (fmt == "mp3" || fmt == "flac" || fmt == "wma") {
      st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    }
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (fmt == "flv" || fmt == "swf") {
      if (p->sample_rate != 11025 && p->sample_rate != 22050 && p->sample_rate != 44100) p->sample_rate = 44100;
      if (p->ch_layout.nb_channels > 2) {
        av_channel_layout_uninit(&p->ch_layout);
        av_channel_layout_default(&p->ch_layout, 2);
      }
    } else if (fmt == "mxf") {
      p->sample_rate = 48000;
    } else if (fmt == "wtv") {
      if (p->sample_rate < 44100) p->sample_rate = 44100;
    } else if (fmt == "amv") {
      p->sample_rate = 22050;
      av_channel_layout_uninit(&p->ch_layout);
      av_channel_layout_from_mask(&p->ch_layout, AV_CH_FRONT_LEFT);
    } else if (formatContext->oformat->video_codec == AV_CODEC_ID_MPEG1VIDEO) {
      p->sample_rate = 48000;
      p->bit_rate = 128000;
    }
  }
  *timeBase = st->time_base;
  rc = avcodec_parameters_copy(parameters, st->codecpar);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  return st->index;
}

int MCMuxerBase::WriteHead(AVDictionary** options) {
  static const char* kWhere = "MCMuxerBase::WriteHead";
  if (!formatContext) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  if (!std::strcmp(formatContext->oformat->name, "mp3")) av_dict_set(options, "id3v2_version", "3", 0);
  if (!(formatContext->oformat->flags & AVFMT_NOFILE)) {
    struct stat sb;
    bool existed = ::stat(path.c_str(), &sb) == 0;
    int rc = avio_open(&formatContext->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      SetError(error, rc, kWhere);
      return rc;
    }
    createdFile = !existed;
  }
  int rc = avformat_write_header(formatContext, options);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  return 0;
}

int MCMuxerBase::WritePacket(AVPacket* packet) {
  if (packet->size > 1073741824) {
    SetError(error, AVERROR(ENOSPC), "MCMuxerBase::WritePacket");
    return error.code;
  }
  int rc = av_interleaved_write_frame(formatContext, packet);
  if (rc < 0) SetError(error, rc, "MCMuxerBase::WritePacket");
  else ++packetsWritten;
  return rc;
}

int MCMuxerBase::WriteTrailer() {
  if (!formatContext) {
    SetError(error, AVERROR(EINVAL), "MCMuxerBase::WriteTrailer");
    return error.code;
  }
  int rc = av_write_trailer(formatContext);
  if (rc < 0) SetError(error, rc, "MCMuxerBase::WriteTrailer");
  return rc;
}

BsfPtr MakeAnnexBFilter(const AVFormatContext* output, const AVCodecParameters* input, const AVStream* outStream) {
  if (output->oformat->flags & AVFMT_GLOBALHEADER) return nullptr;
  const char* name = input->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                     : input->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                           : nullptr;
  if (!name) return nullptr;
  const AVBitStreamFilter* f = av_bsf_get_by_name(name);
  AVBSFContext* ctx = nullptr;
  if (!f || av_bsf_alloc(f, &ctx) < 0) return nullptr;
  BsfPtr owned(ctx);
  if (avcodec_parameters_copy(ctx->par_in, input) < 0) return nullptr;
  ctx->time_base_in = outStream->time_base;
  if (av_bsf_init(ctx) < 0) return nullptr;
  return owned;
}
