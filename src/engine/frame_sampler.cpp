/*
 * Turns a time range into target times, decodes pictures near them and hands each to the caller's
 * sink, in gray if asked. Run opens the file, computes the targets and picks one of two
 * strategies: a single pass, or a seek per target. Both pull pictures through NextFrame and pass
 * them on through Deliver, sharing one packet, one frame and the ended flag. Times given to the
 * sink count from the file's start time, which is added back for seeks.
 */
#include "engine/frame_sampler.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/media_probe.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"

namespace {

struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Ranges up to this long are decoded straight through: cheaper than a seek per sample.
constexpr int64_t kStraightThroughUs = 60LL * 1000000;
// A damaged file may yield packets without ever a picture: give up after this many per sample.
constexpr int kMaxPacketsPerSample = 2000;

// Returns code so that a caller can record the error and leave in one statement. The text is set
// after SetError so that it has the last word.
int Fail(MCErrorInfo* error, int code, const char* where, const char* text = nullptr) {
  if (error) {
    SetError(*error, code, where);
    if (text) error->text = text;
  }
  return code;
}

// Good for one Run only, as targets and the delivered count build up. It keeps references to the
// request and sink, which must outlive it.
class Sampler {
 public:
  Sampler(const MCSampleRequest& r, const MCSampleSink& s, MCSampleInfo* i) : request(r), sink(s), info(i) {}

  int Run(const std::string& path, MCErrorInfo* error) {
    int rc = demuxer.InitDeMuxer(path.c_str(), nullptr);
    if (rc < 0) {
      if (error) *error = demuxer.error;
      return rc;
    }
    if (demuxer.videoIndex < 0) return Fail(error, AVERROR_STREAM_NOT_FOUND, kWhere, "没有视频流");
    AVFormatContext* fc = demuxer.Context();
    stream = fc->streams[demuxer.videoIndex];
    decoder.threadCount = 0;
    rc = decoder.InitDeCoder(stream->codecpar, stream->time_base.num, stream->time_base.den, nullptr);
    if (rc < 0) {
      if (error) *error = decoder.error;
      return rc;
    }
    originUs = fc->start_time != AV_NOPTS_VALUE ? fc->start_time : 0;
    info->rotationDeg = MCStreamRotationDegrees(stream);
    info->durationUs = fc->duration > 0 ? fc->duration : 0;
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    gray.reset(av_frame_alloc());
    if (!packet || !frame || !gray) return Fail(error, AVERROR(ENOMEM), kWhere);

    const int64_t start = std::max<int64_t>(0, request.startUs);
    int64_t end = request.endUs;
    if (info->durationUs > 0) end = std::min(end, info->durationUs);
    const int count = std::max(1, request.count);
    const bool known = end != INT64_MAX && end > start;
    // Each target is the middle of one of count equal slices: 0 to 10 s with count 5 gives 1, 3,
    // 5, 7 and 9 s.
    for (int i = 0; known && i < count; ++i) targets.push_back(start + (end - start) * (2 * i + 1) / (2 * count));
    if (!known) targets.push_back(start);  // unknown length: the frames from start on, one by one

    if (!known || end - start <= kStraightThroughUs) {
      if (start > 0) demuxer.SeekStream(-1, originUs + start - demuxer.SeekSlackUs());
      // Fewer samples than frames: frames nothing refers to need not be decoded at all (most of the
      // work of a straight run through B-frame video).
      const double frames = av_q2d(stream->avg_frame_rate) * (end - start) / 1e6;
      // For example, 30 s at 30 fps is 900 frames; with count 40 that exceeds 80, so non-reference
      // frames are skipped.
      if (known && !request.everyFrame && frames > 2.0 * count) decoder.Context()->skip_frame = AVDISCARD_NONREF;
      rc = StraightThrough(count, known);
    } else {
      rc = SoughtOneByOne();
    }
    // Running out of video early is no failure as long as something was delivered, which the next
    // check decides.
    if (rc < 0 && rc != AVERROR_EOF) return Fail(error, rc, kWhere);
    if (info->delivered == 0) return Fail(error, AVERROR_INVALIDDATA, kWhere, "无法解码出视频画面，文件可能已损坏");
    return 0;
  }

 private:
  static constexpr const char* kWhere = "MCSampleFrames";

  // The next decoded picture; AVERROR_EOF at the end, or another negative code.
  int NextFrame() {
    for (int packets = 0; packets < kMaxPacketsPerSample; ++packets) {
      // Asking for a picture before sending more lets the decoder hand out what it has buffered
      // first.
      int rc = decoder.ReceiveFrame(frame.get(), nullptr);
      if (rc == 0) return 0;
      // Other decoder errors are reported as the end, so a straight run keeps what it has and a
      // sought run moves on to its next target.
      if (rc != AVERROR(EAGAIN)) return rc == AVERROR_EOF ? rc : AVERROR_EOF;
      if (ended) return AVERROR_EOF;
      if (demuxer.GetStreamPacket(packet.get()) < 0) {
        if (demuxer.error.code == AVERROR(EAGAIN)) continue;
        ended = true;
        decoder.SendPacket(nullptr);
      } else if (packet->stream_index != demuxer.videoIndex) {
        av_packet_unref(packet.get());
      } else {
        decoder.SendPacket(packet.get());
      }
    }
    return AVERROR_INVALIDDATA;
  }

  int64_t TimeOf(const AVFrame& f) const {
    // INT64_MIN marks a picture without a timestamp; both strategies test for values of this kind.
    if (f.pts == AV_NOPTS_VALUE) return INT64_MIN;
    return av_rescale_q(f.pts, stream->time_base, AVRational{1, 1000000}) - originUs;
  }

  // 1 when the sink wants no more.
  int Deliver(int64_t tUs) {
    if (info->delivered == 0) {
      info->width = frame->width;
      info->height = frame->height;
      info->pixFmt = frame->format;
    }
    const AVFrame* out = frame.get();
    if (request.grayMaxSide > 0) {
      const double scale =
          std::min(1.0, static_cast<double>(request.grayMaxSide) / std::max(frame->width, frame->height));
      const int w = std::max(1, static_cast<int>(frame->width * scale + 0.5));
      const int h = std::max(1, static_cast<int>(frame->height * scale + 0.5));
      // The gray buffer is reused while the size stays the same, so the next sample overwrites it;
      // a sink that keeps the picture must copy the pixels.
      if (gray->width != w || gray->height != h) {
        av_frame_unref(gray.get());
        gray->width = w;
        gray->height = h;
        gray->format = AV_PIX_FMT_GRAY8;
        if (av_frame_get_buffer(gray.get(), 0) < 0) return AVERROR(ENOMEM);
      }
      // sws_getCachedContext either returns the old context or frees it, so ownership is released
      // first to avoid a double free.
      sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_GRAY8, SWS_AREA,
                                     nullptr, nullptr, nullptr));
      if (!sws) return AVERROR(EINVAL);
      sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, gray->data, gray->linesize);
      out = gray.get();
    }
    // Counted before the sink runs, so the picture on which it stops is included.
    ++info->delivered;
    return sink(*out, tUs) ? 0 : 1;
  }

  int StraightThrough(int count, bool known) {
    size_t next = 0;
    for (;;) {
      int rc = NextFrame();
      if (rc < 0) return rc;
      const int64_t t = TimeOf(*frame);
      if (known) {
        // With targets at 1, 3 and 5 s, a picture at 0.9 s is dropped, while one at 3.2 s uses up
        // both 1 and 3 and is delivered once. The index stays in range because the loop returns
        // once the targets are used up.
        if (t == INT64_MIN || t < targets[next]) continue;
        while (next < targets.size() && targets[next] <= t) ++next;
        if (t >= request.endUs) return 0;
      }
      rc = Deliver(t);
      if (rc != 0) return rc > 0 ? 0 : rc;
      if ((known && next >= targets.size()) || (!known && info->delivered >= count)) return 0;
    }
  }

  int SoughtOneByOne() {
    int64_t last = INT64_MIN;
    for (int64_t target : targets) {
      // A failed seek loses only this sample.
      if (demuxer.SeekStream(-1, originUs + target) < 0) continue;
      // Pictures buffered from the old position must go, and ended must be cleared, or a target
      // after a drained decoder would read no packets.
      decoder.Flush();
      ended = false;
      int rc = NextFrame();
      if (rc == AVERROR_EOF) continue;
      if (rc < 0) return rc;
      const int64_t t = TimeOf(*frame);
      // Close targets can land on one key frame; comparing times keeps it from being delivered
      // twice in a row.
      if (t == last) continue;  // the same key frame as the last sample's
      last = t;
      rc = Deliver(t);
      if (rc != 0) return rc > 0 ? 0 : rc;
    }
    return 0;
  }

  const MCSampleRequest& request;
  const MCSampleSink& sink;
  MCSampleInfo* info;
  MCDeMuxerBase demuxer;
  MCDeCoderBase decoder;
  AVStream* stream = nullptr;
  int64_t originUs = 0;
  bool ended = false;
  std::vector<int64_t> targets;
  PacketPtr packet;
  FramePtr frame, gray;
  std::unique_ptr<SwsContext, SwsFreer> sws;
};

}  // namespace

int MCSampleFrames(const std::string& path, const MCSampleRequest& request, const MCSampleSink& sink,
                   MCSampleInfo* info, MCErrorInfo* error) {
  MCSampleInfo local;
  // Sampler writes through this pointer without testing it, so a caller's null is replaced by a
  // local.
  MCSampleInfo* out = info ? info : &local;
  *out = MCSampleInfo{};
  Sampler sampler(request, sink, out);
  return sampler.Run(path, error);
}
