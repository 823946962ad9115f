/*
 * Plays one file or stream. A read thread puts packets into one queue per stream, a decoder thread
 * for each opened stream turns them into filtered frames, the audio device's callback pulls the
 * sound, and repeated Refresh calls show pictures when they are due. Each queue has a serial that
 * tells data from before a flush from data after it, so every stage can drop what a seek made
 * stale. A seek state shared by the read and video threads holds sound back until the picture at
 * the target is ready. Open starts the read thread, and Close wakes and joins everything.
 */
#include "player/video_contorl.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "engine/media_probe.h"
#include "engine/rotation_filters.h"

namespace player {

namespace {

// Limits and step for bending the external clock on live input; CheckExternalClockSpeed moves the
// speed by one step per call.
constexpr double kExternalClockSpeedMin = 0.900;
constexpr double kExternalClockSpeedMax = 1.010;
constexpr double kExternalClockSpeedStep = 0.001;
constexpr int kExternalClockMinFrames = 2;
constexpr int kExternalClockMaxFrames = 10;
constexpr int kWaitMs = 10;
// A seek that must decode further than this from its key frame shows the key frame meanwhile.
constexpr int64_t kInterimGapUs = 400000;
// A file whose packets stop this much before its stated duration was cut off; container and
// stream durations of whole files differ by a frame or an audio block, far less than this.
constexpr int64_t kEndsEarlyMarginUs = 1000000;

// Uses the decode time when a packet has no presentation time, and gives AV_NOPTS_VALUE when it
// has neither, so callers must test for that before doing arithmetic. With a time base of 1/90000,
// a pts of 180000 gives 2000000.
int64_t PacketTimeUs(const AVPacket* p, AVRational tb) {
  int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, tb, AV_TIME_BASE_Q);
}

// Judged by the format name or the URL prefix alone. The result only matters to Refresh, which
// adjusts the external clock's speed for such input.
bool IsRealtime(const AVFormatContext* s) {
  if (s->iformat && s->iformat->name &&
      (!std::strcmp(s->iformat->name, "rtp") || !std::strcmp(s->iformat->name, "rtsp") ||
       !std::strcmp(s->iformat->name, "sdp")))
    return true;
  return s->url && (!std::strncmp(s->url, "rtp:", 4) || !std::strncmp(s->url, "udp:", 4));
}

}  // namespace

VideoContorl::VideoContorl(PlayerEventFn events, IVideoOutput* output)
    : events_(std::move(events)), output_(output) {
  // Decode reaches its packets only through this pointer, so each decoder stays tied to one queue
  // for the player's whole life.
  vdec_.queue = &videoq_;
  adec_.queue = &audioq_;
  sdec_.queue = &subtitleq_;
  audioSync_.Reset();
}

VideoContorl::~VideoContorl() { Close(); }

int VideoContorl::Open(const std::string& path) {
  if (opened_) return -1;
  // A FIFO or device could block the read thread in open() or read() beyond any interrupt.
  if (path.find("://") == std::string::npos && path.rfind("udp:", 0) != 0 && path.rfind("rtp:", 0) != 0) {
    struct stat st {};
    // Failures found here are returned to the caller. Anything that goes wrong later, on the read
    // thread, is reported as an event instead.
    if (::stat(path.c_str(), &st) != 0) return AVERROR(errno);
    if (!S_ISREG(st.st_mode)) return AVERROR(EINVAL);
  }
  path_ = path;
  extclk_.Set(NAN, -1);
  vidclk_.Set(NAN, -1);
  audclk_.Set(NAN, -1);
  // The start is handled as a seek to the beginning: sound is held back until the first picture
  // has been decoded, so both begin together. OpenInput replaces the target with the container's
  // own start time.
  seekState_ = kSeekRequested;
  seekTargetUs_ = 0;
  opened_ = true;
  readThread_ = std::thread([this] { ReadThread(); });
  return 0;
}

void VideoContorl::BeginClose() {
  // Set before the signals below, so a thread they wake finds it and leaves instead of waiting
  // again. This method only tells the threads to stop; Close joins them.
  abort_ = true;
  demuxer_.Interrupt();
  audioq_.Abort();
  videoq_.Abort();
  subtitleq_.Abort();
  pictq_.Signal();
  sampq_.Signal();
  subpq_.Signal();
  continueRead_.notify_all();
  Wake();
  std::lock_guard<std::mutex> lock(audioDeviceMutex_);
  audioDevice_.Pause(true);
}

void VideoContorl::Close() {
  // The exchange lets one caller through, so the destructor does nothing after an explicit Close.
  if (!opened_.exchange(false)) return;
  BeginClose();
  {
    std::lock_guard<std::mutex> lock(audioDeviceMutex_);
    audioDevice_.Close();
  }
  // Joined before the decoders, because the read thread is the one that starts them: after this no
  // new decoder thread can appear.
  if (readThread_.joinable()) readThread_.join();
  // The read thread may have started a queue after the abort above; it has ended now.
  audioq_.Abort();
  videoq_.Abort();
  subtitleq_.Abort();
  pictq_.Signal();
  sampq_.Signal();
  subpq_.Signal();
  for (Decoder* d : {&vdec_, &adec_, &sdec_}) {
    d->codec.Abort();
    if (d->thread.joinable()) d->thread.join();
  }
  // Comes after the joins, because the subtitle thread creates the renderer.
  if (assOwner_) assOwner_->Stop();
  assRender_ = nullptr;
  heldPackets_.clear();
}

// ---------------------------------------------------------------- read thread

void VideoContorl::Post(int event, const std::string& text) {
  // The callback runs on the thread that posts: the read thread, a decoder thread, or the caller
  // of Position. Once abort_ is set, events are dropped.
  if (events_ && !abort_) events_(event, text);
}

void VideoContorl::PostError(int code) {
  char text[64] = {0};
  av_strerror(code, text, sizeof text);
  Post(kEventError, text);
}

// Runs on the read thread. Sound or subtitles that fail to open are left out, but a failing video
// stream, or having neither picture nor sound, fails the whole input. Other threads test
// streamsReady_ before they use the size, duration and start time filled in here, so it is set
// after them.
int VideoContorl::OpenInput(int* error) {
  AVDict options;
  options.Set("scan_all_pmts", "1");
  int rc = demuxer_.InitDeMuxer(path_.c_str(), options.addr());
  if (rc < 0) {
    *error = rc;
    return rc;
  }
  ic_ = demuxer_.Context();
  // Longest believable gap between two pictures. Formats whose timestamps may jump get 10 s; for a
  // larger gap VpDuration uses the frame's own duration.
  maxFrameDurationS_ = (ic_->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
  realtime_ = IsRealtime(ic_);
  startTimeUs_ = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
  // INT64_MIN stands for an unknown duration from here on. Zero and negative values are turned
  // into it, so later code needs a single test.
  durationUs_ = ic_->duration != AV_NOPTS_VALUE && ic_->duration > 0 ? ic_->duration : INT64_MIN;
  seekTargetUs_ = startTimeUs_;
  // OpenStream switches back on just the streams it opens, so the demuxer itself drops the packets
  // of all others.
  for (unsigned i = 0; i < ic_->nb_streams; ++i) ic_->streams[i]->discard = AVDISCARD_ALL;

  if (demuxer_.audioIndex >= 0) OpenStream(demuxer_.audioIndex);  // no sound is still a picture
  if (demuxer_.videoIndex >= 0) {
    rc = OpenStream(demuxer_.videoIndex);
    if (rc < 0) {
      *error = rc;
      return rc;
    }
  }
  if (demuxer_.subtitleIndex >= 0) OpenStream(demuxer_.subtitleIndex);
  if (videoStream_ < 0 && audioStream_ < 0) {
    *error = AVERROR(EINVAL);
    return *error;
  }
  if (videoStream_ >= 0) {
    AVStream* st = ic_->streams[videoStream_];
    rotationDeg_ = MCStreamRotationDegrees(st);
    int w = st->codecpar->width, h = st->codecpar->height;
    RotationFilters(rotationDeg_, w, h, &w, &h);
    videoWidth_ = w;
    videoHeight_ = h;
  }
  streamsReady_ = true;
  {
    // A toggle made while the streams were opening may have found no device. TogglePauseLocked
    // sets paused_ before it takes this lock, so whichever comes second leaves the device matching
    // paused_.
    std::lock_guard<std::mutex> lock(audioDeviceMutex_);
    if (audioDevice_.IsOpen()) audioDevice_.Pause(paused_.load());
  }
  return 0;
}

// Opens the decoder, for sound also the device, then starts the queue, publishes the index and
// starts the thread. That order matters: the thread reads its queue at once, and the video thread
// also looks up its stream by the index. On failure the stream stays discarded and its index
// unset.
int VideoContorl::OpenStream(int index) {
  AVStream* st = ic_->streams[index];
  Decoder* d = nullptr;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: d = &vdec_; break;
    case AVMEDIA_TYPE_AUDIO: d = &adec_; break;
    case AVMEDIA_TYPE_SUBTITLE: d = &sdec_; break;
    default: return AVERROR(EINVAL);
  }
  // Frame threads let a two-core machine keep up with 1080p; the end of the file drains them.
  if (d == &vdec_) d->codec.threadCount = 0;
  int rc = d->codec.InitDeCoder(st->codecpar, st->time_base.num, st->time_base.den, nullptr);
  if (rc < 0) return rc;
  st->discard = AVDISCARD_DEFAULT;
  if (d == &adec_) {
    AVCodecContext* ctx = d->codec.Context();
    {
      // Close may run on the owner's thread at any moment; it must find the device open or never opened.
      std::lock_guard<std::mutex> lock(audioDeviceMutex_);
      rc = abort_ ? AVERROR_EXIT
                  : audioDevice_.Open(ctx->ch_layout, ctx->sample_rate, &VideoContorl::AudioCallback, this, &audioTgt_);
      if (rc >= 0) {
        // Before the lock goes: a play toggle may unpause the device right after, and its callback
        // reads these at once.
        audioHwBufSize_ = rc;
        audioBufSize_ = 0;
        audioBufIndex_ = 0;
        // Length of one device buffer in seconds, passed to WantedSamples as its threshold. 8192
        // bytes at 176400 bytes per second give about 0.046 s.
        audioDiffThresholdS_ = static_cast<double>(audioHwBufSize_) / audioTgt_.bytesPerSec;
        audioSync_.Reset();
      }
    }
    if (rc < 0) {
      // The picture plays on without sound. As audioStream_ stays unset, the external clock leads.
      // AVERROR_EXIT means the player is closing, which needs no notice.
      st->discard = AVDISCARD_ALL;
      if (rc != AVERROR_EXIT) Post(kEventNoSound, "");
      return rc;
    }
    audioq_.Start();
    audioStream_ = index;
    d->thread = std::thread([this] { AudioThread(); });
  } else if (d == &vdec_) {
    videoq_.Start();
    videoStream_ = index;
    queueAttachments_ = true;
    d->thread = std::thread([this] { VideoThread(); });
  } else {
    subtitleq_.Start();
    subtitleStream_ = index;
    d->thread = std::thread([this] { SubtitleThread(); });
  }
  return 0;
}

// False for cover art. That is a single still image without a timeline, so neither seeks nor the
// position may depend on it.
bool VideoContorl::RealVideo() const {
  int v = videoStream_.load();
  return v >= 0 && ic_ && !(ic_->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

void VideoContorl::ReadThread() {
  int error = 0;
  if (OpenInput(&error) < 0) {
    PostError(error);
    return;
  }
  Post(kEventReady, "");
  if (!RealVideo()) {
    // Nothing to align the start with: playback starts at once.
    seekState_ = kSeekIdle;
    // With real video the same event comes from FinishSeek, once the first picture is decoded, so
    // the owner gets it in both cases.
    Post(kEventSeekDone, "");
  }
  ReadLoop();
}

// Reading rests when the queues together exceed kMaxQueueBytes, or when every stream has enough:
// more than kMinFrames packets which last over a second or have no known duration. With a time
// base of 1/1000, a queued duration of 1500 is 1.5 s. A missing, aborted or cover-art stream
// counts as having enough, or it would keep the reader going up to the byte limit.
bool VideoContorl::QueuesFull() {
  auto enough = [&](int index, PacketQueue& q) {
    if (index < 0 || q.Aborted()) return true;
    const AVStream* st = ic_->streams[index];
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return true;
    return q.Count() > kMinFrames && (!q.Duration() || av_q2d(st->time_base) * q.Duration() > 1.0);
  };
  if (audioq_.SizeBytes() + videoq_.SizeBytes() + subtitleq_.SizeBytes() > kMaxQueueBytes) return true;
  return enough(audioStream_, audioq_) && enough(videoStream_, videoq_) && enough(subtitleStream_, subtitleq_);
}

// Cover art is kept by the demuxer, so it is queued from there after opening and again after each
// seek, whose flush emptied the queue. The null packet behind it makes the decoder give the
// picture out without waiting for more input.
void VideoContorl::QueueAttachedPicture() {
  int v = videoStream_.load();
  if (v < 0 || !(ic_->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return;
  PacketPtr copy(av_packet_alloc());
  if (copy && av_packet_ref(copy.get(), &ic_->streams[v]->attached_pic) >= 0) videoq_.Put(copy.get());
  videoq_.PutNull(v);
}

// Each pass handles a pause change, then a seek request, then the end of a seek, and reads at most
// one packet. Reaching the end does not leave the loop, because a later seek must still be served;
// only closing or a hard failure does.
void VideoContorl::ReadLoop() {
  PacketPtr packet(av_packet_alloc());
  int error = 0;
  while (!abort_) {
    bool paused = paused_.load();
    if (paused != lastPaused_) {
      lastPaused_ = paused;
      if (paused)
        av_read_pause(ic_);
      else
        av_read_play(ic_);
    }
    if (paused && ((ic_->iformat->name && !std::strcmp(ic_->iformat->name, "rtsp")) ||
                   (ic_->pb && !std::strncmp(path_.c_str(), "mmsh:", 5)))) {
      // The pause was passed on to the source above, so there is nothing to read; the loop just
      // polls for the end of the pause.
      av_usleep(kWaitMs * 1000);
      continue;
    }
    if (seekReq_) HandleSeekRequest();
    int state = seekState_.load();
    if (state == kSeekPictureReached || (state != kSeekIdle && eof_ && SeekCanFinishAtEnd())) FinishSeek();
    if (queueAttachments_) {
      queueAttachments_ = false;
      QueueAttachedPicture();
    }
    // Past the end there is nothing to read until a seek: reading on would only repeat the end's
    // complaints (a cut-off MP4 names every missing packet, a hundred lines a second).
    if (QueuesFull() || eof_) {
      std::unique_lock<std::mutex> lock(continueMutex_);
      // Those who notify do not hold this mutex, so a signal can fall just before the wait. The
      // timeout limits that delay to 10 ms.
      continueRead_.wait_for(lock, std::chrono::milliseconds(kWaitMs));
      continue;
    }
    int rc = av_read_frame(ic_, packet.get());
    if (rc < 0) {
      if ((rc == AVERROR_EOF || avio_feof(ic_->pb)) && !eof_) {
        // The null packets make each decoder give out the frames it still holds. eof_ ensures they
        // are queued once per end.
        if (videoStream_ >= 0) videoq_.PutNull(videoStream_);
        if (audioStream_ >= 0) audioq_.PutNull(audioStream_);
        if (subtitleStream_ >= 0) subtitleq_.PutNull(subtitleStream_);
        eof_ = true;
      }
      if (ic_->pb && ic_->pb->error) {
        error = ic_->pb->error;
        break;
      }
      if (rc != AVERROR_EOF && rc != AVERROR(EAGAIN) && rc != AVERROR_EXIT && !eof_) {
        // A damaged stretch: keep reading, as a player does, but stop on a hard failure.
        if (rc == AVERROR(EIO) || rc == AVERROR(ENOMEM)) {
          error = rc;
          break;
        }
      }
      std::unique_lock<std::mutex> lock(continueMutex_);
      continueRead_.wait_for(lock, std::chrono::milliseconds(kWaitMs));
      continue;
    }
    eof_ = false;
    RoutePacket(packet.get());
  }
  if (error != 0) PostError(error);
}

// Outside a seek, packets go straight to their queues. During one, video still goes to the
// decoder, which needs every picture from the key frame on, while sound from the target on is held
// until FinishSeek releases it.
void VideoContorl::RoutePacket(AVPacket* packet) {
  const int index = packet->stream_index;
  const AVStream* st = ic_->streams[index];
  const int64_t packetUs = PacketTimeUs(packet, st->time_base);
  if (packetUs != AV_NOPTS_VALUE) {
    const int64_t endUs = packetUs + av_rescale_q(std::max<int64_t>(packet->duration, 0), st->time_base, AV_TIME_BASE_Q);
    // The furthest end of the packets seen so far, on the container's timeline. It is only ever
    // raised, so seeking back does not lose it; EndsEarly compares it with the stated duration.
    if (endUs > packetEndUs_.load()) packetEndUs_ = endUs;
  }
  const int state = seekState_.load();
  const int64_t target = seekTargetUs_.load();
  if (index == audioStream_) {
    if (state == kSeekIdle) {
      audioq_.Put(packet);
      return;
    }
    int64_t t = PacketTimeUs(packet, st->time_base);
    int64_t end = t == AV_NOPTS_VALUE ? t : t + av_rescale_q(packet->duration, st->time_base, AV_TIME_BASE_Q);
    if (!RealVideo()) {
      // Sound alone finishes the seek with its first packet that reaches the target.
      if (end != AV_NOPTS_VALUE && end < target) {
        av_packet_unref(packet);
        return;
      }
      // A packet that straddles the target is kept: with the target at 5 s, one from 4.99 to 5.01
      // s ends the seek. The next pass of ReadLoop then calls FinishSeek.
      int expected = state;
      seekState_.compare_exchange_strong(expected, kSeekPictureReached);
      audioq_.Put(packet);
      return;
    }
    // With video the packet's start decides: with the target at 5 s, a packet from 4.99 to 5.01 s
    // is dropped. One without a time is held.
    if (t != AV_NOPTS_VALUE && t < target) {
      av_packet_unref(packet);
      return;
    }
    PacketPtr held(av_packet_alloc());
    av_packet_move_ref(held.get(), packet);
    heldPackets_.push_back(std::move(held));
  } else if (index == videoStream_ && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    if (state == kSeekRequested) {
      int64_t t = PacketTimeUs(packet, st->time_base);
      if (t == AV_NOPTS_VALUE || t >= target) {
        // Exchanged rather than stored, because the video thread may already have moved the state
        // on to kSeekPictureReached, which must not be undone.
        int expected = kSeekRequested;
        seekState_.compare_exchange_strong(expected, kSeekPacketReached);
      }
    }
    videoq_.Put(packet);
  } else if (index == subtitleStream_) {
    if (state == kSeekIdle) {
      subtitleq_.Put(packet);
    } else if (MasterSyncType() == SyncType::ExternalClock) {
      PacketPtr held(av_packet_alloc());
      av_packet_move_ref(held.get(), packet);
      heldPackets_.push_back(std::move(held));
    } else {
      av_packet_unref(packet);
    }
  } else {
    // Cover art ends here too, since QueueAttachedPicture supplies it; queuing this packet as well
    // would show it twice.
    av_packet_unref(packet);
  }
}

bool VideoContorl::SeekCanFinishAtEnd() {
  // The target lies beyond every picture: finish once the video decoder has given all it holds.
  if (!RealVideo()) return true;
  // finished holds the serial whose data the decoder has given out completely, so equality means
  // drained since the last flush.
  return vdec_.finished.load() == videoq_.Serial();
}

// Queues the held packets before it changes the state. The video thread waits in GetVideoFrame for
// that change, so the first picture goes on only when its sound is already queued. If the state
// changed meanwhile, no event is sent and the next pass of ReadLoop tries again, with nothing left
// to release.
void VideoContorl::FinishSeek() {
  for (PacketPtr& p : heldPackets_) {
    if (p->stream_index == audioStream_)
      audioq_.Put(p.get());
    else if (p->stream_index == subtitleStream_)
      subtitleq_.Put(p.get());
  }
  heldPackets_.clear();
  int state = seekState_.load();
  {
    // Not while an interim picture is being shown: it must come before the seek's end.
    std::lock_guard<std::mutex> lock(interimMutex_);
    // The video decoder may move 1 -> 3 meanwhile; that is finished on the next pass.
    if (state == kSeekIdle || !seekState_.compare_exchange_strong(state, kSeekIdle)) return;
    // An interim picture not shown by now is thrown away, or it could replace the real one at the
    // target.
    av_frame_unref(interim_.get());
    interimShown_ = true;
  }
  Post(kEventSeekDone, "");
}

void VideoContorl::HandleSeekRequest() {
  int64_t target = seekTargetUs_.load();
  int64_t rel = seekRelUs_.load();
  // target - rel is where playback stood, so without real video a seek cannot land on the wrong
  // side of its start; the 2 us allow for rounding. A seek from 60 s forward to 70 s gets minTs
  // 60000002, one from 60 s back to 50 s gets maxTs 59999998.
  int64_t minTs = rel > 0 ? target - rel + 2 : INT64_MIN;
  int64_t maxTs = rel < 0 ? target - rel - 2 : INT64_MAX;
  if (RealVideo()) {
    // Land on a key frame at or before the target and decode forward from there, whatever the
    // direction: a forward range could hold no key frame at all and the seek would do nothing.
    minTs = INT64_MIN;
    maxTs = target;
  }
  int rc = avformat_seek_file(ic_, -1, minTs, target, maxTs, 0);
  heldPackets_.clear();
  if (rc < 0) {
    std::fprintf(stderr, "%s: error while seeking\n", path_.c_str());
    seekState_ = kSeekIdle;
    seekReq_ = false;
    // Sent on failure too, or the owner would wait for the end of this seek for ever. The queues
    // have not been flushed, so what they hold plays on.
    Post(kEventSeekDone, "");
    return;
  }
  if (audioStream_ >= 0) audioq_.Flush();
  if (subtitleStream_ >= 0) subtitleq_.Flush();
  if (videoStream_ >= 0) videoq_.Flush();
  // Without sound this clock is the master, so it must stand at the target before the first new
  // picture is timed against it.
  extclk_.Set(target / static_cast<double>(AV_TIME_BASE), 0);
  eof_ = false;
  // Armed only now, after the flush, so the decoders never judge old pictures against the new target.
  seekState_ = kSeekRequested;
  // Cleared only after the state is armed. SeekTo tests the request first and the state second, so
  // it cannot find a moment when both look free.
  seekReq_ = false;
  queueAttachments_ = true;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A paused player must run until one picture of the new position is shown; Refresh then pauses
    // it again.
    if (paused_) StepLocked();
  }
}

// ---------------------------------------------------------------- decoders

int VideoContorl::Decode(Decoder& d, AVFrame* frame, AVSubtitle* sub) {
  // Returns 1 with a frame or subtitle, 0 when the decoder is drained, -1 when the queue was
  // aborted. Frames are taken out until the decoder asks for input, then the next packet of the
  // current serial goes in. Subtitles skip the first step, because their call takes a packet and
  // gives the result at once. For them the end is marked here, for frames by the caller.
  AVCodecContext* ctx = d.codec.Context();
  for (;;) {
    if (d.queue->Serial() == d.packetSerial && !sub) {
      // A damaged picture is reported by one receive and the decoder goes on with the next one:
      // only "needs a packet" asks for input. Waiting for a packet after the end's error would
      // wait for ever, and the end would never be reached (a cut-off file's last picture).
      for (;;) {
        if (d.queue->Aborted()) return -1;
        int rc = d.codec.ReceiveFrame(frame, nullptr);
        if (rc >= 0) return 1;
        if (rc == AVERROR_EOF) return 0;  // ReceiveFrame flushed the decoder; the caller marks the end
        if (rc == AVERROR(EAGAIN)) break;
      }
    }
    for (;;) {
      // The reader may be resting in its timed wait; an empty queue is a reason to wake it early.
      if (d.queue->Count() == 0) continueRead_.notify_one();
      if (d.packetPending) {
        d.packetPending = false;
      } else {
        int old = d.packetSerial;
        if (d.queue->Get(d.packet.get(), true, &d.packetSerial) < 0) return -1;
        // A new serial means the queue was flushed. The decoder still holds references from the
        // old position, which would spoil the new pictures, and its old end mark no longer counts.
        if (old != d.packetSerial) {
          d.codec.Flush();
          d.codec.nextPts = AV_NOPTS_VALUE;
          d.finished = 0;
        }
      }
      // The queue may have been flushed again since Get; packets from before that are dropped
      // here.
      if (d.queue->Serial() == d.packetSerial) break;
      av_packet_unref(d.packet.get());
    }
    if (sub) {
      int got = 0;
      AVPacket* p = d.packet.get();
      int rc = avcodec_decode_subtitle2(ctx, sub, &got, p);
      bool drain = !p->data;
      int64_t packetPts = p->pts;
      av_packet_unref(p);
      if (rc >= 0 && got) {
        if (sub->pts == AV_NOPTS_VALUE && packetPts != AV_NOPTS_VALUE)
          sub->pts = av_rescale_q(packetPts, ctx->pkt_timebase, AV_TIME_BASE_Q);
        return 1;
      }
      if (drain) {
        d.finished = d.packetSerial;
        return 0;
      }
      continue;
    }
    // Decided anew for each packet, so decoding is complete again from the target on.
    if (&d == &vdec_) ctx->skip_frame = CatchingUpTo(d.packet.get()) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // A packet with neither data nor side data is the end mark from PutNull. It is sent as null,
    // which starts the draining.
    int rc = avcodec_send_packet(ctx, d.packet->data || d.packet->side_data_elems ? d.packet.get() : nullptr);
    if (rc == AVERROR(EAGAIN)) {
      // The decoder is full. The packet is kept and sent again after the frames have been taken
      // out; releasing it here would lose a piece of the stream.
      d.packetPending = true;
    } else {
      av_packet_unref(d.packet.get());
    }
  }
}

bool VideoContorl::CatchingUpTo(const AVPacket* packet) const {
  // While a seek decodes from its key frame to the target, pictures before the target are never
  // shown: those no other picture refers to need not be decoded at all. The first picture at the
  // target, whatever its kind, is decoded as always.
  if (!packet->data || packet->pts == AV_NOPTS_VALUE || !RealVideo() || vdec_.packetSerial != videoq_.Serial())
    return false;
  const int state = seekState_.load();
  if (state != kSeekRequested && state != kSeekPacketReached) return false;
  const AVStream* st = ic_->streams[videoStream_.load()];
  // A frame's duration short of the target, so the picture at the target never counts as before it.
  const int64_t durationUs = packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, AV_TIME_BASE_Q) : 0;
  // With pictures of 40 ms and the target at 5 s, the packet at 4.92 s ends at 4.96 s and counts
  // as before the target; the one at 4.96 s ends exactly at 5 s and does not.
  return av_rescale_q(packet->pts, st->time_base, AV_TIME_BASE_Q) + durationUs < seekTargetUs_.load();
}

// Returns 1 with a picture to play, 0 when this round gave none (dropped or drained), -1 when
// closing. During a seek it drops the pictures before the target but keeps the latest of them, in
// case the file ends before the target is reached.
int VideoContorl::GetVideoFrame(AVFrame* frame) {
  const int v = videoStream_.load();
  AVStream* st = ic_->streams[v];
  int got = Decode(vdec_, frame, nullptr);
  if (got < 0) return -1;
  const bool real = RealVideo();
  if (got == 0) {
    // Drained while seeking past every picture: the last one is the picture of the target.
    int state = seekState_.load();
    // For example, the last picture is at 9.96 s and the target at 10 s: every picture is dropped
    // as too early, and the kept one ends the seek. The serial test refuses a picture kept from an
    // earlier seek.
    bool keepLast = real && (state == kSeekRequested || state == kSeekPacketReached) && lastDropped_->data[0] &&
                    lastDroppedSerial_ == videoq_.Serial();
    if (keepLast && seekState_.compare_exchange_strong(state, kSeekPictureReached)) {
      av_frame_move_ref(frame, lastDropped_.get());
      lastDroppedSerial_ = -1;
      // The end counts only once this picture is queued, or the player would stop before showing it.
      finishAfterQueue_ = true;
      return 1;
    }
    vdec_.finished = vdec_.packetSerial;
    return 0;
  }
  frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(ic_, st, frame);
  if (real && seekState_.load() != kSeekIdle && vdec_.packetSerial == videoq_.Serial()) {
    // A picture without a time counts as past the target. Otherwise a stream without timestamps
    // would be dropped to its end.
    int64_t ptsUs = frame->pts != AV_NOPTS_VALUE ? av_rescale_q(frame->pts, st->time_base, AV_TIME_BASE_Q) : INT64_MAX;
    if (ptsUs < seekTargetUs_.load()) {
      // True at most once per seek, for the first picture after the flush, as lastDroppedSerial_
      // takes the new serial below. With the target at 5 s, a key frame at 4.5 s is 500 ms away
      // and is offered; one at 4.7 s is not.
      if (lastDroppedSerial_ != vdec_.packetSerial && seekTargetUs_.load() - ptsUs > kInterimGapUs)
        OfferInterimPicture(frame);
      av_frame_unref(lastDropped_.get());
      av_frame_move_ref(lastDropped_.get(), frame);
      lastDroppedSerial_ = vdec_.packetSerial;
      return 0;
    }
    // Tells the read thread that the picture is here. The wait below lasts until FinishSeek has
    // queued the held sound and set the state to idle.
    int state = seekState_.load();
    if (state == kSeekRequested || state == kSeekPacketReached)
      seekState_.compare_exchange_strong(state, kSeekPictureReached);
    while (seekState_.load() == kSeekPictureReached && !abort_) av_usleep(kWaitMs * 1000);
    if (abort_) return -1;
    av_frame_unref(lastDropped_.get());
    return 1;
  }
  if (frame->pts != AV_NOPTS_VALUE && MasterSyncType() != SyncType::VideoMaster) {
    double dpts = av_q2d(st->time_base) * frame->pts;
    double diff = dpts - MasterClock();
    // Drops a picture that would be late after filtering: if it is due in 10 ms and the last
    // filtering took 15 ms, 10 - 15 is below 0. A very large difference says nothing about
    // lateness and is ignored. The serial test waits until a picture of this position has set the
    // video clock, and the queue tests make sure others are waiting to be shown.
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThresholdS && diff - frameLastFilterDelay_.load() < 0 &&
        vdec_.packetSerial == vidclk_.Serial() && videoq_.Count() && pictq_.Remaining() > 1) {
      CountDrop(statDroppedEarly_);
      av_frame_unref(frame);
      return 0;
    }
  }
  return 1;
}

// Prepares the first picture after a seek's key frame for DisplayInterim. A failure at any step
// only means that no interim picture appears.
void VideoContorl::OfferInterimPicture(const AVFrame* frame) {
  // The clone shares its pixels with the decoded frame, which is kept as lastDropped_ afterwards.
  // UnblendForPreview makes the copy writable before changing it, so the original stays as
  // decoded.
  FramePtr copy(av_frame_clone(frame));
  FramePtr upright(av_frame_alloc());
  if (!copy || !upright) return;
  UnblendForPreview(copy.get());
  // A graph of its own: the playback graph must not see a picture that is not played. Ending its
  // input makes a deinterlacer give the picture at once.
  VideoFilterPlus graph;
  if (graph.Configure(*this, copy.get(), rotationDeg_) < 0 || graph.Send(copy.get()) < 0 || graph.Send(nullptr) < 0 ||
      graph.Receive(upright.get()) < 0)
    return;
  const AVRational tb = graph.OutTimeBase();
  std::lock_guard<std::mutex> lock(interimMutex_);
  av_frame_unref(interim_.get());
  av_frame_move_ref(interim_.get(), upright.get());
  // Lets DisplayInterim refuse the picture when another seek has flushed the queue since.
  interimSerial_ = vdec_.packetSerial;
  interimPtsS_ = interim_->pts == AV_NOPTS_VALUE ? NAN : interim_->pts * av_q2d(tb);
  interimShown_ = false;
  Wake();
}

int VideoContorl::InitVideoSourceSink(VideoFilterPlus& g, const AVFrame* frame) {
  AVStream* st = ic_->streams[videoStream_.load()];
  AVRational fr = av_guess_frame_rate(ic_, st, nullptr);
  char args[256];
  AVRational sar = frame->sample_aspect_ratio;
  // An unset aspect ratio of 0/0 is written as 0/1, which FFmpeg reads as unknown.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                frame->height, frame->format, st->time_base.num, st->time_base.den, sar.num, std::max(sar.den, 1));
  if (fr.num && fr.den) {
    size_t len = std::strlen(args);
    std::snprintf(args + len, sizeof args - len, ":frame_rate=%d/%d", fr.num, fr.den);
  }
  int rc = avfilter_graph_create_filter(&g.source, avfilter_get_by_name("buffer"), "ffplay_buffer", args, nullptr,
                                        g.graph.get());
  if (rc < 0) return rc;
  rc = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "ffplay_buffersink", nullptr,
                                    nullptr, g.graph.get());
  if (rc < 0) return rc;
  // Limits the output to the formats that can be shown, so the graph converts other pictures
  // itself.
  rc = av_opt_set_int_list(g.sink, "pix_fmts", ShownPixelFormats().data(), AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (rc < 0) std::fprintf(stderr, "Cannot set output pixel format\n");
  return rc;
}

int VideoContorl::InitAudioSourceSink(AudioFilter& g, const AVFrame* frame) {
  char layout[256] = {0};
  av_channel_layout_describe(&frame->ch_layout, layout, sizeof layout);
  char args[512];
  std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=%s:channel_layout=%s:time_base=%d/%d",
                frame->sample_rate, av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), layout, 1,
                frame->sample_rate);
  int rc = avfilter_graph_create_filter(&g.source, avfilter_get_by_name("abuffer"), "ffplay_abuffer", args, nullptr,
                                        g.graph.get());
  if (rc < 0) return rc;
  rc = avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("abuffersink"), "ffplay_abuffersink", nullptr,
                                    nullptr, g.graph.get());
  if (rc < 0) return rc;
  // The output is fixed to 16-bit samples in the device's layout and rate, because FillAudio
  // copies the bytes to the device without converting them.
  const int fmts[] = {AV_SAMPLE_FMT_S16, -1};
  rc = av_opt_set_int_list(g.sink, "sample_fmts", fmts, -1, AV_OPT_SEARCH_CHILDREN);
  if (rc < 0) return rc;
  char tgtLayout[256] = {0};
  av_channel_layout_describe(&audioTgt_.chLayout, tgtLayout, sizeof tgtLayout);
  rc = av_opt_set(g.sink, "ch_layouts", tgtLayout, AV_OPT_SEARCH_CHILDREN);
  if (rc < 0) return rc;
  const int rates[] = {audioTgt_.freq, -1};
  return av_opt_set_int_list(g.sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
}

// Moves the frame's references into the slot and leaves src empty for the next use. Returns -1
// when no slot is to be had, which ends the video thread.
int VideoContorl::QueuePicture(AVFrame* src, double pts, double duration, int64_t pos, int serial) {
  QueuedFrame* vp = pictq_.PeekWritable();
  if (!vp) return -1;
  vp->sar = src->sample_aspect_ratio;
  vp->width = src->width;
  vp->height = src->height;
  vp->format = src->format;
  vp->ptsS = pts;
  vp->durationS = duration;
  vp->pos = pos;
  vp->serial = serial;
  av_frame_move_ref(vp->frame, src);
  // Comes last: from here on Refresh may read the slot, so every field must be filled.
  pictq_.Push();
  return 0;
}

void VideoContorl::VideoThread() {
  FramePtr frame(av_frame_alloc());
  VideoFilterPlus graph;
  int lastW = 0, lastH = 0, lastFormat = -2, lastSerial = -1;
  bool lastInterlaced = false;
  AVRational frameRate{0, 1};
  for (;;) {
    int got = GetVideoFrame(frame.get());
    if (got < 0) break;
    if (got == 0) continue;
    // A graph fits one size, format and field type. The serial is compared too, so that a filter
    // with a memory, such as a deinterlacer, does not mix pictures from both sides of a seek.
    if (lastW != frame->width || lastH != frame->height || lastFormat != frame->format ||
        lastSerial != vdec_.packetSerial || lastInterlaced != static_cast<bool>(frame->interlaced_frame) ||
        !graph.graph) {
      int rc = graph.Configure(*this, frame.get(), rotationDeg_);
      if (rc < 0) {
        PostError(rc);
        break;
      }
      lastW = frame->width;
      lastH = frame->height;
      lastFormat = frame->format;
      lastSerial = vdec_.packetSerial;
      lastInterlaced = frame->interlaced_frame;
      frameRate = graph.OutFrameRate();
    }
    // Done before the graph, while the pixels still lie as decoded and have not been turned.
    UnblendForPreview(frame.get());
    int rc = graph.Send(frame.get());
    if (rc < 0) break;
    // One picture in can give none, one or several out. Receive failing ends the loop, which is
    // also how the graph asks for more input.
    while (rc >= 0) {
      double start = NowSeconds();
      rc = graph.Receive(frame.get());
      if (rc < 0) break;
      double delay = NowSeconds() - start;
      // A long stall is not the filter's own cost. It counts as 0, or GetVideoFrame would drop
      // good pictures because of it.
      frameLastFilterDelay_ = std::fabs(delay) > kNoSyncThresholdS / 10.0 ? 0 : delay;
      AVRational tb = graph.OutTimeBase();
      // A rate of 25/1 gives 0.04 s; an unknown rate gives 0.
      double duration = frameRate.num && frameRate.den ? av_q2d(AVRational{frameRate.den, frameRate.num}) : 0;
      double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      if (QueuePicture(frame.get(), pts, duration, -1, vdec_.packetSerial) < 0) return;
      av_frame_unref(frame.get());
      // A seek has flushed the queue, so whatever the graph still gives is stale.
      if (videoq_.Serial() != vdec_.packetSerial) break;
    }
    if (finishAfterQueue_) {
      finishAfterQueue_ = false;
      vdec_.finished = vdec_.packetSerial;
    }
  }
}

// Works like VideoThread for sound: frames pass through a graph that is rebuilt when format, rate,
// layout or serial changes, and wait in sampq_ for the device callback. Being drained is noted in
// finished, which AtEnd reads.
void VideoContorl::AudioThread() {
  FramePtr frame(av_frame_alloc());
  AudioFilter graph;
  int lastFormat = -2, lastRate = 0, lastSerial = -1;
  AVChannelLayout lastLayout{};
  for (;;) {
    int got = Decode(adec_, frame.get(), nullptr);
    if (got < 0) break;
    if (got == 0) {
      adec_.finished = adec_.packetSerial;
      continue;
    }
    if (frame->format != lastFormat || frame->sample_rate != lastRate ||
        av_channel_layout_compare(&frame->ch_layout, &lastLayout) || lastSerial != adec_.packetSerial ||
        !graph.graph) {
      int rc = graph.Configure(*this, frame.get());
      if (rc < 0) {
        PostError(rc);
        break;
      }
      lastFormat = frame->format;
      lastRate = frame->sample_rate;
      // A channel layout can own memory, so the old one is released before it is replaced, and the
      // last one when the thread ends.
      av_channel_layout_uninit(&lastLayout);
      av_channel_layout_copy(&lastLayout, &frame->ch_layout);
      lastSerial = adec_.packetSerial;
    }
    int rc = graph.Send(frame.get());
    if (rc < 0) break;
    bool aborted = false;
    while ((rc = graph.Receive(frame.get())) >= 0) {
      AVRational tb = graph.OutTimeBase();
      QueuedFrame* af = sampq_.PeekWritable();
      if (!af) {
        aborted = true;
        break;
      }
      af->ptsS = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      af->serial = adec_.packetSerial;
      // 1024 samples at 48000 Hz give about 0.021 s.
      af->durationS = frame->sample_rate ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0;
      av_frame_move_ref(af->frame, frame.get());
      sampq_.Push();
      if (audioq_.Serial() != adec_.packetSerial) break;
    }
    if (aborted) break;
  }
  av_channel_layout_uninit(&lastLayout);
}

// Takes a free slot first and then decodes. A slot that is not pushed is simply used for the next
// subtitle.
void VideoContorl::SubtitleThread() {
  for (;;) {
    QueuedFrame* sp = subpq_.PeekWritable();
    if (!sp) break;
    AVSubtitle sub{};
    int got = Decode(sdec_, nullptr, &sub);
    if (got < 0) break;
    if (got == 0) continue;
    bool bitmap = sub.format == 0;
    bool ass = false;
    for (unsigned i = 0; i < sub.num_rects; ++i) ass = ass || sub.rects[i]->type == SUBTITLE_ASS;
    if (bitmap && sub.num_rects > 0) {
      // The slot takes over the bitmaps, so this path must skip the avsubtitle_free below.
      sp->sub = sub;
      sp->hasSub = true;
      sp->ptsS = sub.pts != AV_NOPTS_VALUE ? sub.pts / static_cast<double>(AV_TIME_BASE) : 0;
      sp->serial = sdec_.packetSerial;
      sp->width = sdec_.codec.Context()->width;
      sp->height = sdec_.codec.Context()->height;
      subpq_.Push();
      continue;
    }
    // ASS text is drawn by a renderer opened on the file's path, so the first such subtitle only
    // starts it and the decoded text is freed. assFailed_ prevents a new attempt at each subtitle.
    // The pointer is published after Open succeeded, as DisplayFrame may use it at once.
    if (ass && !assOwner_ && !assFailed_) {
      auto render = std::make_unique<ASSRender>();
      if (render->Open(path_) == 0) {
        assOwner_ = std::move(render);
        assRender_ = assOwner_.get();
      } else {
        assFailed_ = true;
      }
    }
    avsubtitle_free(&sub);
  }
}

// ---------------------------------------------------------------- audio output

void VideoContorl::AudioCallback(void* opaque, Uint8* stream, int len) {
  static_cast<VideoContorl*>(opaque)->FillAudio(stream, len);
}

// Runs in the device callback. Points audioBuf_ at the next sound and returns its size in bytes,
// or -1 when silence is to be played. Frames from before a flush are skipped.
int VideoContorl::DecodeAudioFrame() {
  if (paused_) return -1;
  QueuedFrame* af = nullptr;
  do {
    while (sampq_.Remaining() == 0) {
      // Waits for sound at most half a device buffer from the start of the callback, so the device
      // is not kept short of data. With 8192 bytes at 176400 bytes per second a buffer lasts 46 ms
      // and the wait ends after about 23 ms.
      if ((av_gettime_relative() - audioCallbackTimeUs_) >
              1000000LL * audioHwBufSize_ / audioTgt_.bytesPerSec / 2 ||
          abort_)
        return -1;
      av_usleep(1000);
    }
    af = sampq_.PeekReadable();
    if (!af) return -1;
    sampq_.Next();
  } while (af->serial != audioq_.Serial());
  AVFrame* f = af->frame;
  int dataSize = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples,
                                            static_cast<AVSampleFormat>(f->format), 1);
  if (dataSize <= 0) return -1;
  audioBuf_ = f->data[0];
  int size = dataSize;
  if (MasterSyncType() != SyncType::AudioMaster) {
    double diff = audclk_.Get() - MasterClock();
    int wanted = WantedSamples(audioSync_, f->nb_samples, f->sample_rate, diff, audioDiffThresholdS_);
    if (wanted != f->nb_samples && audioTgt_.frameSize > 0) {
      // Follow the master by dropping or repeating samples at the end of the frame.
      size_t wantedBytes = static_cast<size_t>(wanted) * audioTgt_.frameSize;
      audioSyncBuf_.resize(wantedBytes);
      size_t copy = std::min<size_t>(wantedBytes, static_cast<size_t>(dataSize));
      std::memcpy(audioSyncBuf_.data(), f->data[0], copy);
      for (size_t off = copy; off < wantedBytes; off += audioTgt_.frameSize)
        std::memcpy(audioSyncBuf_.data() + off, f->data[0] + dataSize - audioTgt_.frameSize, audioTgt_.frameSize);
      audioBuf_ = audioSyncBuf_.data();
      size = static_cast<int>(wantedBytes);
    }
  }
  // The time at the end of this frame, not at its start: a frame at 2 s with 1024 samples at 48000
  // Hz gives about 2.021 s. FillAudio subtracts what has not been heard yet.
  audioClock_ = std::isnan(af->ptsS) ? NAN : af->ptsS + static_cast<double>(f->nb_samples) / f->sample_rate;
  audioClockSerial_ = af->serial;
  return size;
}

// The device wants exactly len bytes, which seldom matches a frame. The loop therefore joins
// frames, and audioBufIndex_ remembers across calls how far the current one is used.
void VideoContorl::FillAudio(Uint8* stream, int len) {
  audioCallbackTimeUs_ = av_gettime_relative();
  while (len > 0) {
    if (audioBufIndex_ >= audioBufSize_) {
      int size = DecodeAudioFrame();
      if (size < 0) {
        audioBuf_ = nullptr;
        // Silence is cut to whole sample frames, or the sound after it would start in the middle
        // of one: 510 bytes with 4 per frame become 508.
        audioBufSize_ = audioTgt_.frameSize > 0 ? kAudioMinBufferSamples / audioTgt_.frameSize * audioTgt_.frameSize
                                                 : kAudioMinBufferSamples;
      } else {
        audioBufSize_ = size;
      }
      audioBufIndex_ = 0;
    }
    int len1 = std::min(audioBufSize_ - audioBufIndex_, len);
    const int volume = volume_.load();
    if (!muted_ && audioBuf_ && volume == SDL_MIX_MAXVOLUME) {
      std::memcpy(stream, audioBuf_ + audioBufIndex_, len1);
    } else {
      // SDL_MixAudioFormat adds to what the buffer holds, so it must be zero first. When muted or
      // without data, the zeros are the silence itself.
      std::memset(stream, 0, len1);
      if (!muted_ && audioBuf_) SDL_MixAudioFormat(stream, audioBuf_ + audioBufIndex_, AUDIO_S16SYS, len1, volume);
    }
    len -= len1;
    stream += len1;
    audioBufIndex_ += len1;
  }
  audioWriteBufSize_ = audioBufSize_ - audioBufIndex_;
  if (!std::isnan(audioClock_) && !paused_) {
    // Takes off the sound not heard yet: the unused rest of the frame and two device buffers. With
    // 1024 bytes left and buffers of 8192, 17408 bytes at 176400 per second put the clock about
    // 0.099 s behind audioClock_.
    audclk_.SetAt(audioClock_ - static_cast<double>(2 * audioHwBufSize_ + audioWriteBufSize_) / audioTgt_.bytesPerSec,
                  audioClockSerial_, audioCallbackTimeUs_ / 1000000.0);
    extclk_.SyncTo(audclk_, kNoSyncThresholdS);
  }
}

// ---------------------------------------------------------------- clocks and control

SyncType VideoContorl::MasterSyncType() const {
  // Sound leads whenever the file has it; a file without sound follows the external clock.
  return audioStream_.load() >= 0 ? SyncType::AudioMaster : SyncType::ExternalClock;
}

double VideoContorl::MasterClock() const {
  switch (MasterSyncType()) {
    case SyncType::VideoMaster: return vidclk_.Get();
    case SyncType::AudioMaster: return audclk_.Get();
    default: return extclk_.Get();
  }
}

// The caller holds stateMutex_, and the device lock is taken inside it; taking the two in the
// other order elsewhere could deadlock.
void VideoContorl::TogglePauseLocked() {
  if (paused_) {
    // Moves the timer on by the time since the video clock was last set, or the first picture
    // after a pause would look long overdue. If the clock was set at 100 s and play resumes at 130
    // s, the timer moves by 30 s.
    frameTimer_ += NowSeconds() - vidclk_.LastUpdated();
    vidclk_.SetPaused(false);
    vidclk_.Set(vidclk_.Get(), vidclk_.Serial());
  }
  extclk_.Set(extclk_.Get(), extclk_.Serial());
  bool paused = !paused_;
  paused_ = paused;
  audclk_.SetPaused(paused);
  vidclk_.SetPaused(paused);
  extclk_.SetPaused(paused);
  if (!paused) Wake();
  // A paused player is silent and its sound clock stands still.
  std::lock_guard<std::mutex> lock(audioDeviceMutex_);
  audioDevice_.Pause(paused);
}

void VideoContorl::TogglePause() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!opened_) return;
  // Mid-step the player counts as paused: toggling it means playing on.
  if (!step_ || paused_) TogglePauseLocked();
  // Clearing the flag is enough to turn a running step into normal play, since Refresh pauses
  // after a picture only while it is set.
  step_ = false;
}

// During a step the player runs for a moment; step_ hides that from the caller.
bool VideoContorl::IsPaused() const { return paused_.load() || step_.load(); }

// Lets the player run until Refresh has shown one picture and paused it again. The caller holds
// stateMutex_.
void VideoContorl::StepLocked() {
  if (paused_) TogglePauseLocked();
  step_ = true;
}

void VideoContorl::Step() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!opened_) return;
  StepLocked();
}

// Only records the request; the read thread carries it out in HandleSeekRequest. Returns -1 while
// an earlier seek is still running. Positions count from 0 and the target is on the container's
// timeline: 5 s in a file that starts at 1.4 s becomes 6400000.
int VideoContorl::SeekTo(int64_t positionUs) {
  if (!opened_ || !streamsReady_ || seekReq_.load() || seekState_.load() != kSeekIdle) return -1;
  int64_t pos = std::max<int64_t>(0, positionUs);
  if (durationUs_ != INT64_MIN) pos = std::min(pos, durationUs_);
  // Not Position(): at the end it would pause the player just resumed to play from the start.
  int64_t current = ClockPositionUs();
  seekRelUs_ = current == INT64_MIN ? 0 : pos - current;
  seekTargetUs_ = pos + startTimeUs_;
  seekedToEnd_ = durationUs_ != INT64_MIN && pos >= durationUs_;
  // Set after the target and direction, because the read thread uses them as soon as it sees this
  // flag.
  seekReq_ = true;
  continueRead_.notify_one();
  return 0;
}

int VideoContorl::SeekBy(int64_t offsetUs) {
  if (!opened_ || !streamsReady_) return -1;
  // At the end the clocks can stop short of the duration. Counting from the duration makes 10 s
  // back from the end of a 60 s file land on 50 s.
  int64_t pos = AtEnd() && Duration() != INT64_MIN ? Duration() : ClockPositionUs();
  if (pos == INT64_MIN) pos = 0;
  return SeekTo(pos + offsetUs);
}

void VideoContorl::SetVolume(int percent) {
  // Zero or less mutes and leaves volume_ as it was.
  if (percent > 0) {
    volume_ = VolumeFromPercent(percent);
    muted_ = false;
  } else if (!muted_) {
    muted_ = true;
  }
}

int64_t VideoContorl::Duration() const {
  if (!streamsReady_) return INT64_MIN;
  const int64_t earlyEndUs = earlyEndUs_.load();
  return earlyEndUs != INT64_MIN ? earlyEndUs : durationUs_;
}

void VideoContorl::VideoSize(int* width, int* height) const {
  *width = streamsReady_ ? videoWidth_ : 0;
  *height = streamsReady_ ? videoHeight_ : 0;
}

// True once all that was read has been shown and heard: the reader is at the end, no seek is open,
// and for picture and sound the decoder is drained and its frame queue empty.
bool VideoContorl::AtEnd() {
  if (!eof_ || seekState_.load() != kSeekIdle || seekReq_) return false;
  if (RealVideo() && (vdec_.finished.load() != videoq_.Serial() || pictq_.Remaining() > 0)) return false;
  // After a seek to the very end the sound that remains lies past it and, paused, would never drain.
  if (audioStream_ >= 0 && !seekedToEnd_ &&
      (adec_.finished.load() != audioq_.Serial() || sampq_.Remaining() > 0))
    return false;
  return true;
}

// More than a getter: at the end it pauses the player and, for a cut-off file, records where the
// data stops and posts kEventEndsEarly once. The player stops at its end only because the owner
// keeps asking for the position.
int64_t VideoContorl::Position() {
  if (!opened_ || !streamsReady_) return INT64_MIN;
  if (AtEnd()) {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      if (!paused_) TogglePauseLocked();
      step_ = false;
    }
    if (EndsEarly()) {
      // The clocks stand still now, on the last picture: that is where the file ends. Without a
      // picture since the last seek (one past the data), the furthest data read says it. Seeks
      // keep the stated duration as their limit: a later end may lie further on.
      int64_t stopUs = ClockPositionUs();
      if (stopUs <= 0) stopUs = std::max<int64_t>(0, packetEndUs_.load() - startTimeUs_);
      if (stopUs > earlyEndUs_.load()) earlyEndUs_ = stopUs;
      if (!endsEarlyTold_.exchange(true)) Post(kEventEndsEarly, "");
    }
    if (Duration() != INT64_MIN) return Duration();
  }
  return ClockPositionUs();
}

bool VideoContorl::EndsEarly() const {
  const int64_t endUs = packetEndUs_.load();
  // With a stated 60 s and a start at 0, data ending at 40 s lies before the limit of 59 s and
  // counts as cut off; data ending at 59.5 s does not.
  return endUs != INT64_MIN && durationUs_ != INT64_MIN && endUs - startTimeUs_ < durationUs_ - kEndsEarlyMarginUs;
}

int64_t VideoContorl::ClockPositionUs() const {
  if (!opened_ || !streamsReady_) return INT64_MIN;
  double a = audioStream_ >= 0 ? audclk_.Get() : NAN;
  double v = RealVideo() ? vidclk_.Get() : NAN;
  // The later clock wins, and a NaN clock is ignored; if both are NaN the position is 0. Sound at
  // 6.40 s and video at 6.36 s in a file starting at 1.4 s give 5 s.
  double t = std::isnan(a) ? v : (std::isnan(v) ? a : std::max(a, v));
  if (std::isnan(t)) return 0;
  int64_t us = static_cast<int64_t>(t * 1000000.0) - startTimeUs_;
  if (durationUs_ != INT64_MIN) us = std::min(us, durationUs_);
  return std::max<int64_t>(0, us);
}

void VideoContorl::CountDrop(std::atomic<int64_t>& counter) {
  counter++;
  // NaN until a picture has been shown. Drops within a second of it go only into the given
  // counter, so trouble at the start can be told from trouble during play.
  double first = firstShownS_.load();
  if (!std::isnan(first) && NowSeconds() - first >= 1.0) statDroppedLater_++;
}

VideoContorl::Stats VideoContorl::GetStats() const {
  Stats s;
  s.shown = statShown_.load();
  s.droppedEarly = statDroppedEarly_.load();
  s.droppedLate = statDroppedLate_.load();
  s.droppedAfterFirstSecond = statDroppedLater_.load();
  return s;
}

// ---------------------------------------------------------------- refresh

void VideoContorl::CheckExternalClockSpeed() {
  // Called for live input led by the external clock. One nearly empty queue is enough to slow the
  // clock, so that data can gather; speeding up needs every open stream to be well filled. In
  // between, the speed goes back towards 1.
  int v = videoStream_, a = audioStream_;
  if ((v >= 0 && videoq_.Count() <= kExternalClockMinFrames) || (a >= 0 && audioq_.Count() <= kExternalClockMinFrames)) {
    extclk_.SetSpeed(std::max(kExternalClockSpeedMin, extclk_.Speed() - kExternalClockSpeedStep));
  } else if ((v < 0 || videoq_.Count() > kExternalClockMaxFrames) && (a < 0 || audioq_.Count() > kExternalClockMaxFrames)) {
    extclk_.SetSpeed(std::min(kExternalClockSpeedMax, extclk_.Speed() + kExternalClockSpeedStep));
  } else {
    double speed = extclk_.Speed();
    // The quotient is +1 or -1, the direction towards 1: 0.950 becomes 0.951 and 1.005 becomes
    // 1.004. At exactly 1 it would be 0 / 0.
    if (speed != 1.0)
      extclk_.SetSpeed(speed + kExternalClockSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed));
  }
}

// The distance between two pictures: 2.00 s and 2.04 s give 0.04 s. If it is unknown, not positive
// or too long, the frame's own duration is used. Across a seek it is 0, as the times are not
// related.
double VideoContorl::VpDuration(const QueuedFrame* vp, const QueuedFrame* next) const {
  if (vp->serial == next->serial) {
    double duration = next->ptsS - vp->ptsS;
    if (std::isnan(duration) || duration <= 0 || duration > maxFrameDurationS_) return vp->durationS;
    return duration;
  }
  return 0.0;
}

// Draws the current picture again on the next Refresh, even while paused.
void VideoContorl::ForceRefresh() {
  forceRefresh_ = true;
  Wake();
}

void VideoContorl::SetPreviewFilter(const FilterGraphBuilder& chain) {
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    // Only stored here. DisplayFrame installs it when it sees the new version, because preview_ is
    // used there outside this lock.
    previewChain_ = chain;
    ++previewVersion_;
  }
  ForceRefresh();
}

void VideoContorl::SetPreviewUnblend(std::shared_ptr<const MCUnblendPlan> plan) {
  // Applies to pictures the video thread has yet to filter; those already queued or on display
  // keep their old look.
  std::lock_guard<std::mutex> lock(previewMutex_);
  previewUnblend_ = std::move(plan);
}

void VideoContorl::UnblendForPreview(AVFrame* frame) {
  std::shared_ptr<const MCUnblendPlan> plan;
  {
    // The copied pointer keeps the plan alive during the work below, even if another one is set
    // meanwhile, and the lock is not held while pixels are changed.
    std::lock_guard<std::mutex> lock(previewMutex_);
    plan = previewUnblend_;
  }
  const int index = videoStream_.load();
  if (!plan || index < 0 || !frame->buf[0]) return;
  const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (pts == AV_NOPTS_VALUE) return;
  // This time is on the container's timeline, with the file's start time included.
  const int64_t tUs = av_rescale_q(pts, ic_->streams[index]->time_base, AVRational{1, 1000000});
  if (!MCUnblendApplies(*plan, tUs)) return;
  // The decoder may still hold the picture as a reference.
  if (av_frame_make_writable(frame) < 0) return;
  MCUnblendFrame(*plan, frame, tUs);
}

void VideoContorl::Wake() {
  std::lock_guard<std::mutex> lock(wakeMutex_);
  // Remembers a wake that comes while nobody is waiting, so the next WaitForRefresh returns at
  // once instead of sleeping through it.
  woken_ = true;
  wakeCond_.notify_all();
}

void VideoContorl::WaitForRefresh(double maxS) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  wakeCond_.wait_for(lock, std::chrono::duration<double>(maxS), [&] { return woken_ || WantsRefresh(); });
  woken_ = false;
}

// Chooses the picture that is due and lowers *remaining to the time until the next one. The choice
// is made under stateMutex_, but drawing happens after it is released, so that slow scaling does
// not hold up a pause or a step.
void VideoContorl::Refresh(double* remaining) {
  if (!opened_ || !streamsReady_) return;
  bool display = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!paused_ && MasterSyncType() == SyncType::ExternalClock && realtime_) CheckExternalClockSpeed();
    if (videoStream_ >= 0) {
      for (;;) {
        if (pictq_.Remaining() == 0) break;
        QueuedFrame* lastvp = pictq_.PeekLast();
        QueuedFrame* vp = pictq_.Peek();
        if (vp->serial != videoq_.Serial()) {
          pictq_.Next();
          continue;
        }
        // First picture after a flush: the timer belongs to the old position and starts again from
        // now.
        if (lastvp->serial != vp->serial) frameTimer_ = NowSeconds();
        if (paused_) break;
        double lastDuration = VpDuration(lastvp, vp);
        double diff = MasterSyncType() == SyncType::VideoMaster ? NAN : vidclk_.Get() - MasterClock();
        double delay = TargetDelay(lastDuration, diff, maxFrameDurationS_);
        double time = NowSeconds();
        // With the timer at 100.00 s, a delay of 0.04 s and now at 100.03 s, 0.01 s are left and
        // the picture stays in the queue.
        if (time < frameTimer_ + delay) {
          *remaining = std::min(frameTimer_ + delay - time, *remaining);
          break;
        }
        frameTimer_ += delay;
        // The timer normally advances by the delay rather than to now, so small lateness evens
        // out. When it is too far behind, it restarts instead of rushing through pictures to catch
        // up.
        if (delay > 0 && time - frameTimer_ > kSyncThresholdMaxS) frameTimer_ = time;
        if (!std::isnan(vp->ptsS)) {
          vidclk_.Set(vp->ptsS, vp->serial);
          extclk_.SyncTo(vidclk_, kNoSyncThresholdS);
        }
        if (pictq_.Remaining() > 1) {
          QueuedFrame* nextvp = pictq_.PeekNext();
          double duration = VpDuration(vp, nextvp);
          // Skips this picture when the next one's time has come as well: with the timer at 100.00
          // s, a duration of 0.04 s and now at 100.05 s. A step is exempt, as it must show the
          // very next picture.
          if (!step_ && MasterSyncType() != SyncType::VideoMaster && time > frameTimer_ + duration) {
            CountDrop(statDroppedLate_);
            pictq_.Next();
            continue;
          }
        }
        if (subtitleStream_ >= 0) {
          while (subpq_.Remaining() > 0) {
            QueuedFrame* sp = subpq_.Peek();
            QueuedFrame* sp2 = subpq_.Remaining() > 1 ? subpq_.PeekNext() : nullptr;
            // A subtitle leaves when it is stale, when its time is over or when the next one has
            // begun. One at 10 s with an end_display_time of 3000 stays until 13 s.
            if (sp->serial != subtitleq_.Serial() ||
                (vp->ptsS > sp->ptsS + sp->sub.end_display_time / 1000.0) ||
                (sp2 && vp->ptsS > sp2->ptsS + sp2->sub.start_display_time / 1000.0)) {
              subpq_.Next();
            } else {
              break;
            }
          }
        }
        // Makes this picture the last shown one, which is where VideoDisplay finds it.
        pictq_.Next();
        forceRefresh_ = true;
        if (step_ && !paused_) {
          TogglePauseLocked();
        }
        break;
      }
      if (forceRefresh_ && pictq_.HasShown()) display = true;
    } else if (!clearedOnce_) {
      // Without a video stream the area is cleared to black once.
      clearedOnce_ = true;
      if (output_) output_->Present(nullptr);
    }
    forceRefresh_ = false;
  }
  if (display)
    VideoDisplay();
  else if (videoStream_ >= 0)
    DisplayInterim();
}

bool VideoContorl::DisplayInterim() {
  if (!output_) return false;
  std::lock_guard<std::mutex> lock(interimMutex_);
  if (interimShown_ || !interim_->data[0]) return false;
  // Marked before the tests, so a picture that is out of date is given up for good. The lock is
  // held until it is drawn, which keeps FinishSeek from ending the seek in between.
  interimShown_ = true;
  const int state = seekState_.load();
  if (state == kSeekIdle || interimSerial_ != videoq_.Serial()) return false;
  DisplayFrame(interim_.get(), interim_->sample_aspect_ratio, interimPtsS_, false);
  return true;
}

void VideoContorl::VideoDisplay() {
  QueuedFrame* vp = pictq_.PeekLast();
  if (!vp->frame || !vp->frame->data[0]) return;
  DisplayFrame(vp->frame, vp->sar, vp->ptsS, true);
}

void VideoContorl::DisplayFrame(const AVFrame* frame, AVRational sar, double ptsS, bool withSubtitles) {
  if (!output_) return;
  int areaW = 0, areaH = 0;
  output_->AreaSize(&areaW, &areaH);
  // A hidden view reports 0 x 0, and no work is done for it.
  if (areaW <= 0 || areaH <= 0) return;
  {
    std::lock_guard<std::mutex> lock(previewMutex_);
    if (previewSeen_ != previewVersion_) {
      preview_.SetChain(previewChain_);
      previewSeen_ = previewVersion_;
    }
  }
  // A chain that does not fit this picture shows it unchanged rather than nothing.
  const AVFrame* shown = frame;
  if (preview_.Active() && preview_.Apply(frame, previewFrame_.get()) >= 0) shown = previewFrame_.get();
  // Computed from the frame before the preview chain, so a chain that changes the size does not
  // move the picture in the area.
  DisplayRect rect = FitPicture(0, 0, areaW, areaH, frame->width, frame->height, sar);
  std::shared_ptr<VideoImage> image;
  // A use count of 1 means that only the pool holds the image, so the output has let go of it and
  // it can be written again. If all three are in use, a new one is made and not kept.
  for (auto& candidate : imagePool_)
    if (candidate.use_count() == 1) {
      image = candidate;
      break;
    }
  if (!image) {
    image = std::make_shared<VideoImage>();
    if (imagePool_.size() < 3) imagePool_.push_back(image);
  }
  if (converter_.Convert(shown, rect, *image) < 0) return;
  image->areaWidth = areaW;
  image->areaHeight = areaH;
  image->ptsS = ptsS;
  if (!withSubtitles) {
    // A picture on the way to a seek's target: the owner's clock stays where the seek goes.
    output_->Present(image);
    return;
  }
  if (ASSRender* ass = assRender_.load()) {
    // The renderer takes milliseconds: 12.345 s becomes 12345.
    if (!std::isnan(ptsS)) ass->Render(static_cast<int64_t>(ptsS * 1000), *image);
  } else if (subtitleStream_ >= 0 && subpq_.Remaining() > 0) {
    QueuedFrame* sp = subpq_.Peek();
    if (sp->hasSub && ptsS >= sp->ptsS + sp->sub.start_display_time / 1000.0) {
      // Bitmap positions refer to the size given by the subtitle decoder, which can differ from
      // the picture's; the frame's size is used when there is none.
      int w = sp->width > 0 ? sp->width : frame->width;
      int h = sp->height > 0 ? sp->height : frame->height;
      PictureConverter::BlendBitmapSubtitle(sp->sub, w, h, *image);
    }
  }
  if (statShown_++ == 0) firstShownS_ = NowSeconds();
  output_->Present(image);
  // Told only about played pictures, after they were handed over. The sound time is NaN when no
  // sound plays.
  if (pictureShown) pictureShown(ptsS, audioStream_ >= 0 ? audclk_.Get() : NAN);
}

}  // namespace player
