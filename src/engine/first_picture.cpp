/*
 * Opens a file, feeds its video packets to a decoder until one picture comes out, then scales that
 * picture to BGRA. Demuxer, decoder, packet, frame and scaler are locals that clean up on every
 * return. The result is built in a local picture and moved to the caller only at the end, so a
 * failure on the way leaves the caller's picture reset.
 */
#include "engine/first_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>

#include "engine/media_probe.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"

namespace {

struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// A video whose first picture is not among its first packets is not worth a longer wait for a thumbnail.
constexpr int kMaxPackets = 600;

}  // namespace

int MCReadFirstPicture(const std::string& path, int maxSide, MCPicture* picture) {
  if (!picture || maxSide <= 0) return AVERROR(EINVAL);
  *picture = MCPicture{};
  MCDeMuxerBase demuxer;
  int r = demuxer.InitDeMuxer(path.c_str(), nullptr);
  if (r < 0) return r;
  if (demuxer.videoIndex < 0) return AVERROR_STREAM_NOT_FOUND;
  const AVStream* stream = demuxer.Context()->streams[demuxer.videoIndex];
  MCDeCoderBase decoder;
  r = decoder.InitDeCoder(stream->codecpar, stream->time_base.num, stream->time_base.den, nullptr);
  if (r < 0) return r;
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) return AVERROR(ENOMEM);
  bool got = false, ended = false;
  for (int packets = 0; packets < kMaxPackets && !got; ++packets) {
    if (!ended) {
      if (demuxer.GetStreamPacket(pkt.get()) < 0) {
        // EAGAIN only costs one of the counted rounds; another read error is taken as the end of
        // the file.
        if (demuxer.error.code != AVERROR(EAGAIN)) ended = true;
        if (ended) decoder.SendPacket(nullptr);  // drain what is buffered
        else continue;
      } else if (pkt->stream_index != demuxer.videoIndex) {
        av_packet_unref(pkt.get());
        continue;
      } else {
        decoder.SendPacket(pkt.get());
      }
    }
    r = decoder.ReceiveFrame(frame.get(), nullptr);
    got = r == 0;
    // Once draining, no more input can come, so an error other than EAGAIN is final.
    if (ended && !got && r != AVERROR(EAGAIN)) break;
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return AVERROR_INVALIDDATA;
  // With maxSide 480, 1920x1080 gets scale 0.25 and becomes 480x270. The lower bound of 1 below
  // keeps a very thin picture from being cut to zero height or width.
  const double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(frame->width, frame->height));
  const int w = std::max(1, static_cast<int>(frame->width * scale));
  const int h = std::max(1, static_cast<int>(frame->height * scale));
  std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(frame->width, frame->height,
                                                            static_cast<AVPixelFormat>(frame->format), w, h,
                                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return AVERROR(EINVAL);
  MCPicture out;
  out.width = w;
  out.height = h;
  // Four bytes per BGRA pixel, with no padding between rows.
  out.strideBytes = w * 4;
  out.rotationDeg = MCStreamRotationDegrees(stream);
  out.bgra.resize(static_cast<size_t>(out.strideBytes) * h);
  uint8_t* dst[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {out.strideBytes, 0, 0, 0};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  *picture = std::move(out);
  return 0;
}
