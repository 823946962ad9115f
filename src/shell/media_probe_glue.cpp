#include "shell/media_probe_glue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "engine/media_probe.h"
#include "shell/import.h"

namespace shell {

namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr Open(const QString& path) {
  AVFormatContext* raw = nullptr;
  const QByteArray utf8 = path.toUtf8();
  if (avformat_open_input(&raw, utf8.constData(), nullptr, nullptr) < 0) return nullptr;
  FormatPtr ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return nullptr;
  return ctx;
}

}  // namespace

ProbeInfo ProbeWithEngine(const QString& path) {
  ProbeInfo info;
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> media = probe.Open(path.toStdString());
  if (!media || (!media->hasVideo && !media->hasAudio)) return info;
  info.valid = true;
  info.durationSec = media->duration > 0 ? static_cast<qint64>(media->duration) : 0;
  info.width = media->width;
  info.height = media->height;
  return info;
}

QImage FirstVideoFrame(const QString& path, int maxSide) {
  av_log_set_level(AV_LOG_QUIET);
  FormatPtr ctx = Open(path);
  if (!ctx) return {};
  const AVCodec* codec = nullptr;
  const int v = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (v < 0 || !codec) return {};
  std::unique_ptr<AVCodecContext, CodecFreer> dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), ctx->streams[v]->codecpar) < 0) return {};
  dec->thread_count = 1;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return {};
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  bool got = false;
  for (int packets = 0; packets < 600 && !got; ++packets) {
    const int r = av_read_frame(ctx.get(), pkt.get());
    if (r < 0) {
      avcodec_send_packet(dec.get(), nullptr);
    } else if (pkt->stream_index != v) {
      av_packet_unref(pkt.get());
      continue;
    } else {
      avcodec_send_packet(dec.get(), pkt.get());
      av_packet_unref(pkt.get());
    }
    got = avcodec_receive_frame(dec.get(), frame.get()) == 0;
    if (r < 0 && !got) break;
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return {};
  const double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(frame->width, frame->height));
  const int w = std::max(1, static_cast<int>(frame->width * scale));
  const int h = std::max(1, static_cast<int>(frame->height * scale));
  std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(frame->width, frame->height,
                                                            static_cast<AVPixelFormat>(frame->format), w, h,
                                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return {};
  QImage image(w, h, QImage::Format_ARGB32);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return image;
}

}  // namespace shell
