/*
 * Wraps one FFmpeg decoder behind a send and receive pair. SendPacket moves the packet into
 * pending and, for audio and video, passes it on; ReceiveFrame fetches a frame and settles its
 * pts. Subtitles are decoded only in ReceiveFrame, from pending. After InitDeCoder, call
 * ReceiveFrame until it answers EAGAIN before each new SendPacket, because that call drops
 * whatever pending still holds.
 */
#include "engine/stages/decoder.h"

#include <utility>

MCDeCoderBase::MCDeCoderBase() : pending(MakePacket()) {}

MCDeCoderBase::~MCDeCoderBase() {
  if (hasHeld) avsubtitle_free(&heldSubtitle);
}

int MCDeCoderBase::InitDeCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options) {
  static const char* kWhere = "MCDeCoderBase::InitDeCoder";
  packetTimeBase = AVRational{num, den};
  const AVCodec* codec = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
  if (!codec) {
    SetError(error, AVERROR_DECODER_NOT_FOUND, kWhere);
    return error.code;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) {
    SetError(error, AVERROR(ENOMEM), kWhere);
    return error.code;
  }
  int rc = avcodec_parameters_to_context(ctx.get(), parameters);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  AVDict local;
  // avcodec_open2 replaces the dictionary with the options it did not use. The caller's own is
  // left to the caller on success and freed here when opening fails.
  AVDictionary** opts = options ? options : local.addr();
  if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE)
    av_dict_set(opts, "sub_text_format", "ass", 0);
  else
    av_dict_set(opts, "refcounted_frames", "1", 0);
  ctx->pkt_timebase = packetTimeBase;
  // With more than one thread, frames come out several packets late: whoever needs every frame of
  // what it sent (the end of the input, a single cover picture) drains the decoder.
  ctx->thread_count = threadCount;
  rc = avcodec_open2(ctx.get(), codec, opts);
  if (rc < 0) {
    if (options) av_dict_free(options);
    SetError(error, rc, kWhere);
    return rc;
  }
  codecContext = std::move(ctx);
  return 0;
}

int MCDeCoderBase::SendPacket(AVPacket* packet) {
  if (!packet || !packet->data) draining = true;
  av_packet_unref(pending.get());
  if (packet) av_packet_move_ref(pending.get(), packet);
  if (!codecContext) return AVERROR(EINVAL);
  // A positive value, not an error: the packet waits in pending for ReceiveSubtitle.
  if (codecContext->codec_type == AVMEDIA_TYPE_SUBTITLE) return AVMEDIA_TYPE_SUBTITLE;
  AVPacket* toSend = pending->data ? pending.get() : nullptr;
  int rc = avcodec_send_packet(codecContext.get(), toSend);
  // A decoder with full output never frees up while we wait here; the caller receives first instead.
  if (rc == AVERROR(EAGAIN) && !abort.load()) rc = avcodec_send_packet(codecContext.get(), toSend);
  return rc;
}

int MCDeCoderBase::ReceiveFrame(AVFrame* frame, AVSubtitle* subtitle) {
  if (!codecContext) return AVERROR(EINVAL);
  int rc = AVERROR(EAGAIN);
  switch (codecContext->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      rc = avcodec_receive_frame(codecContext.get(), frame);
      if (rc == 0) {
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
          frame->pts = frame->best_effort_timestamp;
        else if (frame->pkt_dts != AV_NOPTS_VALUE)
          frame->pts = frame->pkt_dts;
      }
      break;
    case AVMEDIA_TYPE_AUDIO:
      rc = avcodec_receive_frame(codecContext.get(), frame);
      if (rc == 0 && frame->sample_rate > 0) {
        AVRational tb{1, frame->sample_rate};
        if (frame->pts != AV_NOPTS_VALUE) {
          // Counted in samples from here on: a pts of 1000 in 1/1000 s becomes 48000 at 48000 Hz,
          // and after 1024 samples a frame without a pts gets 49024.
          frame->pts = av_rescale_q(frame->pts, packetTimeBase, tb);
        } else if (nextPts != AV_NOPTS_VALUE && nextPtsTimeBase.num > 0) {
          // nextPtsTimeBase starts as 0/1, so until a frame has carried a pts there is nothing to
          // continue from.
          frame->pts = av_rescale_q(nextPts, nextPtsTimeBase, tb);
        }
        if (frame->pts != AV_NOPTS_VALUE) {
          nextPts = frame->pts + frame->nb_samples;
          nextPtsTimeBase = tb;
          frame->best_effort_timestamp = frame->pts;
        }
      }
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      rc = ReceiveSubtitle(subtitle);
      break;
    default:
      break;
  }
  // Once drained, an FFmpeg decoder accepts packets again only after a flush.
  if (rc == AVERROR_EOF) Flush();
  return rc;
}

// Runs one subtitle behind: the first is kept and EAGAIN returned, the second delivers the first,
// and draining delivers the last before EOF.
int MCDeCoderBase::ReceiveSubtitle(AVSubtitle* subtitle) {
  if (draining) {
    if (hasHeld) {
      *subtitle = heldSubtitle;
      // Cleared because the caller now owns the rects; the destructor must not free them too.
      heldSubtitle = AVSubtitle{};
      hasHeld = false;
      return 0;
    }
    return AVERROR_EOF;
  }
  AVSubtitle decoded{};
  int got = 0;
  int rc = avcodec_decode_subtitle2(codecContext.get(), &decoded, &got, pending.get());
  if (rc < 0) {
    av_packet_unref(pending.get());
    // A packet that fails to decode is dropped and reported as needing more input, so decoding
    // goes on with the next.
    return AVERROR(EAGAIN);
  }
  if (got) {
    // One rect that has neither a size nor the ASS type rejects the whole subtitle; a subtitle
    // without rects passes.
    for (unsigned i = 0; i < decoded.num_rects; ++i) {
      const AVSubtitleRect* r = decoded.rects[i];
      if (!((r->w && r->h) || r->type == SUBTITLE_ASS)) got = 0;
    }
    if (!got) avsubtitle_free(&decoded);
  }
  bool delivered = false;
  if (got) {
    if (decoded.pts == AV_NOPTS_VALUE) decoded.pts = pending->pts;
    av_packet_unref(pending.get());
    if (hasHeld) {
      *subtitle = heldSubtitle;
      heldSubtitle = decoded;
      delivered = true;
    } else {
      heldSubtitle = decoded;
      hasHeld = true;
    }
  }
  if (delivered) return 0;
  // Subtitle decoders consume a whole packet at a time.
  av_packet_unref(pending.get());
  return AVERROR(EAGAIN);
}

void MCDeCoderBase::Flush() {
  if (codecContext) avcodec_flush_buffers(codecContext.get());
}
