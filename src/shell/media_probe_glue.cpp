/*
 * Adapts the engine and FFmpeg to what the shell's import needs. One function reduces a file's
 * media information to a validity flag, duration and size; the other decodes up to the first video
 * frame and returns it as a scaled image. Each call opens the file anew, and failure shows as an
 * unfilled result or a null image.
 */
#include "shell/media_probe_glue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "engine/media_probe.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"
#include "shell/import.h"

namespace shell {

namespace {

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

ProbeInfo ProbeWithEngine(const QString& path) {
  ProbeInfo info;
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> media = probe.Open(path.toStdString());
  // A file with sound but no picture passes; one with neither stream does not.
  if (!media || (!media->hasVideo && !media->hasAudio)) return info;
  info.valid = true;
  info.durationSec = media->duration > 0 ? static_cast<qint64>(media->duration) : 0;
  info.width = media->width;
  info.height = media->height;
  return info;
}

QImage FirstVideoFrame(const QString& path, int maxSide) {
  MCDeMuxerBase demuxer;
  if (demuxer.InitDeMuxer(path.toStdString().c_str(), nullptr) < 0 || demuxer.videoIndex < 0) return {};
  const AVStream* stream = demuxer.Context()->streams[demuxer.videoIndex];
  MCDeCoderBase decoder;
  if (decoder.InitDeCoder(stream->codecpar, stream->time_base.num, stream->time_base.den, nullptr) < 0) return {};
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!pkt || !frame) return {};
  bool got = false, ended = false;
  // Limits the total work, counting packets of other streams, retries and drain steps too.
  for (int packets = 0; packets < 600 && !got; ++packets) {
    if (!ended) {
      if (demuxer.GetStreamPacket(pkt.get()) < 0) {
        if (demuxer.error.code != AVERROR(EAGAIN)) ended = true;
        // The null packet makes the decoder release frames it still holds, so very short videos
        // can yield one.
        if (ended) decoder.SendPacket(nullptr);  // drain what is buffered
        else continue;
      } else if (pkt->stream_index != demuxer.videoIndex) {
        av_packet_unref(pkt.get());
        continue;
      } else {
        decoder.SendPacket(pkt.get());
      }
    }
    const int r = decoder.ReceiveFrame(frame.get(), nullptr);
    got = r == 0;
    // Before the end, a failed receive just means another packet is needed.
    if (ended && !got && r != AVERROR(EAGAIN)) break;
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return {};
  // Shrinks but never enlarges: 1920x1080 with maxSide 480 gives 0.25, so 480x270. The lower limit
  // of 1 keeps very narrow frames from reaching zero.
  const double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(frame->width, frame->height));
  const int w = std::max(1, static_cast<int>(frame->width * scale));
  const int h = std::max(1, static_cast<int>(frame->height * scale));
  std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(frame->width, frame->height,
                                                            static_cast<AVPixelFormat>(frame->format), w, h,
                                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return {};
  // On little-endian machines ARGB32 lies in memory as B, G, R, A, matching the scaler's output.
  QImage image(w, h, QImage::Format_ARGB32);
  uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return image;
}

}  // namespace shell
