/*
 * Runs a job as a loop over state objects: Run lets the hook decide first, calls the state named
 * by curState, then stores that state's successor and its id. The packet, frame, subtitle and
 * curIndex in the context carry the data from state to state. prevState tells a state whether new
 * data has come or whether it should only fetch more of what its component still holds. Control
 * therefore moves towards the muxer while there is output and steps back towards the demuxer when
 * a component runs dry. At the end of the input StateFlush drains the encoded slots in turn and
 * completes the file; StateError selects the error to report.
 */
#include "engine/mc_state_context.h"

#include "engine/states/state_init.h"
#include "engine/states/state_init_pad_audio.h"

#include "engine/media_probe.h"
#include "engine/stage_clock.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

namespace {

const AVRational kMicros{1, 1000000};

// PASS_MINMAX lets AV_NOPTS_VALUE through unchanged instead of scaling it. At 1/90000, 45000
// becomes 500000.
int64_t ToUs(int64_t ts, AVRational tb) {
  return av_rescale_q_rnd(ts, tb, kMicros, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Reads one packet per call, finds its slot and sends it to the decoder or straight to the muxer.
// The members carry the timestamp history of the whole input.
class StateDeMux : public StateBase {
 public:
  int StateId() const override { return kStateDeMux; }
  int StateHandle(MCStateContext& ctx) override;

 private:
  void RepairTimestamps(MCStateContext& ctx, int t, AVStream* st, AVPacket* pkt);

  // Times of the slot's last packet after repair, in microseconds. nextDtsUs is the dts expected
  // of the following packet, unset when the last one had no duration.
  struct TypeState {
    int64_t lastPtsUs = AV_NOPTS_VALUE;
    int64_t lastDtsUs = AV_NOPTS_VALUE;
    int64_t nextDtsUs = AV_NOPTS_VALUE;
  };
  TypeState types[kTypeCount];
  // Sum of all jumps taken out so far. It is shared by the slots, so sound and picture move
  // together.
  int64_t tsOffsetUs = 0;
  bool offsetTaken = false;
  bool coverPacketTaken = false;
  int64_t startOffsetUs = 0;
  // An input that vanishes mid-job fails every read at the same place forever.
  int failedReads = 0;
  // Byte position of the last failed read; -1 also stands for an input without an I/O context.
  int64_t failedReadPos = -1;
  static constexpr int kMaxFailedReads = 64;
};

int StateDeMux::StateHandle(MCStateContext& ctx) {
  AVPacket* pkt = ctx.packet.get();
  int rc = ctx.demuxer->GetStreamPacket(pkt);
  // Must come before the plain end of file, which would flush and finish the output as if the
  // input were whole.
  if (rc == AVERROR_EOF && ctx.demuxer->CutShort()) {
    // Truncated while read: what is written so far is not the whole input, so it is no success.
    SetError(ctx.demuxer->error, AVERROR_INVALIDDATA, "MCDeMuxerBase::GetStreamPacket");
    // Replaces the general text SetError has just stored.
    ctx.demuxer->error.text = "输入文件在读取时被截短";
    next = kStateError;
    return AVERROR_INVALIDDATA;
  }
  if (rc == AVERROR_EOF) {
    next = kStateFlush;
    return rc;
  }
  if (rc < 0) {
    AVFormatContext* in = ctx.demuxer->Context();
    int64_t pos = in && in->pb ? avio_tell(in->pb) : -1;
    // Only failures at one unmoving position add up. The first 64 in a row are retried and the
    // 65th ends the job; a changed position or a good read starts the count again.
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
  // Packets dropped by the returns below simply lead to the next read.
  next = kStateDeMux;
  ctx.curIndex = ctx.SlotOfStream(pkt->stream_index);
  int t = ctx.curIndex;
  if (t < 0 || !ctx.slots[t].out) return 0;
  AVStream* st = ctx.slots[t].in;
  // An input's cover picture is not decoded here; StateFlush takes it from the stream when the
  // output still has none.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0;
  // A cover picture in the output takes one picture: later video packets are not decoded.
  if (t == 0 && (ctx.slots[kSlotVideo].out->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    if (coverPacketTaken) return 0;
    coverPacketTaken = true;
  }
  // Repair works in the input stream's time base, so it has to come before the rescaling for a
  // copy.
  RepairTimestamps(ctx, t, st, pkt);
  if (ctx.slots[t].streamCopy) {
    av_packet_rescale_ts(pkt, st->time_base, ctx.slots[t].out->time_base);
    next = kStateMux;
  } else {
    next = kStateDeCode;
  }
  return 0;
}

// Moves the input's start to zero, then compares each video or audio dts with the one predicted
// from the packet before. Formats that may jump in time have the jump taken out; in others an
// absurd time is discarded and replaced by the prediction.
void StateDeMux::RepairTimestamps(MCStateContext& ctx, int t, AVStream* st, AVPacket* pkt) {
  AVRational tb = st->time_base;
  TypeState& ts = types[t];
  if (ctx.param.normalizeTimestamps) {
    if (!offsetTaken) {
      startOffsetUs = -ctx.startTimeUs;
      offsetTaken = true;
    }
    // With a start time of 1.4 s and a 1/90000 time base the offset is -126000, so the first pts
    // of 126000 becomes 0.
    int64_t off = av_rescale_q(startOffsetUs + tsOffsetUs, kMicros, tb);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += off;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += off;
    if (t == 0 || t == 1) {
      AVFormatContext* in = ctx.demuxer->Context();
      bool discont = in->iformat->flags & AVFMT_TS_DISCONT;
      // 10 seconds, the jump tolerated in formats with discontinuities; the limit below it is 30
      // hours.
      const int64_t kDelta = 10000000;
      const int64_t kError = 108000000000LL;
      int64_t dtsUs = pkt->dts != AV_NOPTS_VALUE ? ToUs(pkt->dts, tb) : AV_NOPTS_VALUE;
      // Corrects this packet and, through tsOffsetUs, all later ones. With 20 s expected and 5000
      // s read, delta is 4980 s: this packet lands on 20 s and the following ones are lowered
      // equally. Callers make sure that dts is set.
      auto shift = [&](int64_t delta) {
        tsOffsetUs -= delta;
        int64_t d = av_rescale_q(delta, kMicros, tb);
        pkt->dts -= d;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
      };
      // Without a prediction of its own the slot is measured against the last dts of any slot.
      if (pkt->dts != AV_NOPTS_VALUE && ts.nextDtsUs == AV_NOPTS_VALUE && discont &&
          ctx.lastDemuxDtsUs != AV_NOPTS_VALUE) {
        int64_t delta = dtsUs - ctx.lastDemuxDtsUs;
        if (delta < -kDelta || delta > kDelta) shift(delta);
      } else if (pkt->dts != AV_NOPTS_VALUE && ts.nextDtsUs != AV_NOPTS_VALUE) {
        int64_t delta = dtsUs - ts.nextDtsUs;
        if (discont) {
          int64_t lastMax = std::max(ts.lastPtsUs == AV_NOPTS_VALUE ? INT64_MIN : ts.lastPtsUs,
                                     ts.lastDtsUs == AV_NOPTS_VALUE ? INT64_MIN : ts.lastDtsUs);
          // A step back of more than 0.1 s behind the slot's latest time counts as a jump as well,
          // even inside the 10 s tolerance.
          if (delta < -kDelta || delta > kDelta || dtsUs + 100000 < lastMax) shift(delta);
        } else {
          // Not shifted but cleared; the prediction fills the gap further down.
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
      // A dts of 400000 with a duration of 40000 predicts 440000. With no duration there is no
      // prediction, and the next packet is not held to one.
      if (pkt->duration > 0 && ts.nextDtsUs != AV_NOPTS_VALUE)
        ts.nextDtsUs += av_rescale_q(pkt->duration, tb, kMicros);
      else
        ts.nextDtsUs = AV_NOPTS_VALUE;
    }
  }
  if (pkt->pts != AV_NOPTS_VALUE) ts.lastPtsUs = av_rescale_q(pkt->pts, tb, kMicros);
  if (pkt->dts != AV_NOPTS_VALUE) {
    ts.lastDtsUs = av_rescale_q(pkt->dts, tb, kMicros);
    // Shared by the slots, so that one without history can be compared with the others.
    ctx.lastDemuxDtsUs = ts.lastDtsUs;
  }
}

// Sends the packet only when one has just come from StateDeMux or StateFlush. Reached from
// elsewhere, it only asks the decoder for its next frame, as one packet can hold several. After a
// flush the packet is normally empty, which starts the draining.
class StateDeCode : public StateBase {
 public:
  int StateId() const override { return kStateDeCode; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    MCDeCoderBase* dec = t >= 0 ? ctx.slots[t].decoder.get() : nullptr;
    if (!dec) {
      next = kStateDeMux;
      return AVERROR(EINVAL);
    }
    if (ctx.prevState == kStateDeMux || ctx.prevState == kStateFlush) {
      // At the end a packet with data is the input's cover picture, the stream's only picture: a
      // frame-threaded decoder gives it out only when drained.
      bool lastPicture = ctx.prevState == kStateFlush && ctx.packet->data;
      dec->SendPacket(ctx.packet.get());
      if (lastPicture) dec->SendPacket(nullptr);
    }
    // The previous subtitle's memory is released before the decoder fills the structure again.
    if (t == 3) ClearSubtitle(ctx.subtitle);
    int rc = dec->ReceiveFrame(ctx.frame.get(), &ctx.subtitle);
    // Any failure but the end of the stream leads to the next packet, so a damaged packet does not
    // end the job.
    if (rc == AVERROR_EOF) next = t == 3 ? kStateDeMux : kStateFlush;
    else if (rc < 0) next = kStateDeMux;
    else next = kStateConvert;
    return rc;
  }
};

// Feeds a frame in only when it comes from the decoder; otherwise it fetches what the converter
// still has, since one frame in can give none or several out. Slots other than 0 and 1 pass
// through untouched.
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
        // A frame refused with EINVAL is dropped and decoding continues. EAGAIN and EOF on sending
        // are no failures either, and the fetch below still runs.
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
      // The converter counts audio time in samples, the encoder in its own time base: at 44100 Hz,
      // pts 44100 becomes 1000 for a base of 1/1000.
      if (rc == 0 && f->sample_rate > 0)
        f->pts = av_rescale_q(f->pts, AVRational{1, f->sample_rate}, ctx.slots[kSlotAudio].encoder->Context()->time_base);
    }
    // An empty converter normally asks for another frame. Once the video graph has been ended, no
    // frame can follow, and StateFlush goes on to end the encoder.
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

// Takes in a frame only when coming from StateConvert. After StateMux it asks for a further packet
// of the same frame, and after StateFlush it empties an encoder that has already been told of the
// end.
class StateEnCode : public StateBase {
 public:
  int StateId() const override { return kStateEnCode; }
  int StateHandle(MCStateContext& ctx) override {
    int t = ctx.curIndex;
    MCEnCoderBase* enc = t >= 0 ? ctx.slots[t].encoder.get() : nullptr;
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
    // An encoder that wants more goes back one step only, because the converter may still hold
    // frames. Subtitles skip that step.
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
    AVStream* os = t >= 0 ? ctx.slots[t].out : nullptr;
    if (!os) {
      next = kStateDeMux;
      return AVERROR(EINVAL);
    }
    pkt->stream_index = os->index;
    int rc = 0;
    if (ctx.slots[t].bsf && pkt->size > 4) {
      // Reads the first four bytes as a number to tell start codes from length prefixes. 1 is the
      // start code 00 00 00 01, and 256 to 511 is 00 00 01 plus one byte. Yet 00 00 01 2C may also
      // be a length of 300, so extradata beginning with 1, the length-prefixed layout, decides
      // that range. Once switched on, the filter stays on.
      uint32_t n = (uint32_t(pkt->data[0]) << 24) | (pkt->data[1] << 16) | (pkt->data[2] << 8) | pkt->data[3];
      if (t == 0 && !ctx.slots[kSlotVideo].bsfActive && n != 1 &&
          (n < 256 || n >= 512 || (os->codecpar->extradata_size > 0 && os->codecpar->extradata[0] == 1)))
        ctx.slots[kSlotVideo].bsfActive = true;
      if (ctx.slots[t].bsfActive) {
        rc = av_bsf_send_packet(ctx.slots[t].bsf.get(), pkt);
        if (rc >= 0) rc = av_bsf_receive_packet(ctx.slots[t].bsf.get(), pkt);
        // The filter has put its own packet in place, so the output index is set again.
        if (rc >= 0) pkt->stream_index = os->index;
      }
    }
    if (rc >= 0) {
      // Copied packets were already rescaled in StateDeMux; doing it again would distort their
      // times.
      if (!ctx.slots[t].streamCopy && ctx.slots[t].encoder && ctx.slots[t].encoder->Context())
        av_packet_rescale_ts(pkt, ctx.slots[t].encoder->Context()->time_base, os->time_base);
      // Also tells StateFlush that the output has its cover and the input's need not be added.
      if (t == 0 && (os->disposition & AV_DISPOSITION_ATTACHED_PIC) && !os->attached_pic.data) {
        av_packet_ref(&os->attached_pic, pkt);
        os->attached_pic.stream_index = os->index;
      }
      rc = ctx.muxer->WritePacket(pkt);
    }
    // With failOnCopyWriteError off, a failed write of a copied packet is passed over, but a full
    // disk still ends the job.
    if (!ctx.param.failOnCopyWriteError && ctx.slots[t].streamCopy && rc != AVERROR(ENOSPC)) rc = 0;
    if (rc < 0) {
      SetError(ctx.error, rc, "StateMux::StateHandle");
      next = kStateError;
      return rc;
    }
    // One frame can yield several packets, so the encoder is asked again before anything new is
    // read.
    next = ctx.slots[t].streamCopy ? kStateDeMux : kStateEnCode;
    return 0;
  }
};

// Ends the slots one after another. Coming from StateDeMux or StateEnCode it picks the next slot;
// coming from an emptied decoder or video graph it ends that slot's next component. Video thus
// passes here three times: to drain the decoder, then the graph, then the encoder, whose end leads
// to the next slot.
class StateFlush : public StateBase {
 public:
  int StateId() const override { return kStateFlush; }
  int StateHandle(MCStateContext& ctx) override {
    next = kStateDeCode;
    if (ctx.prevState == kStateDeMux || ctx.prevState == kStateEnCode) {
      ctx.curIndex = -1;
      // Starts behind the last slot drained, so none is drained twice. Copied slots hold nothing
      // back and are skipped.
      for (int t = drainIndex + 1; t < kDrainedSlots; ++t) {
        if (ctx.slots[t].out && !ctx.slots[t].streamCopy && ctx.slots[t].encoder) {
          ctx.curIndex = t;
          break;
        }
      }
      if (ctx.curIndex >= 0) {
        int t = ctx.curIndex;
        drainIndex = t;
        // An empty packet is what tells the decoder to drain.
        av_packet_unref(ctx.packet.get());
        AVStream* is = ctx.slots[t].in;
        ctx.packet->stream_index = is ? is->index : -1;
        if (is && ctx.slots[t].decoder) {
          if (t == 0 && (is->disposition & AV_DISPOSITION_ATTACHED_PIC) && !ctx.slots[kSlotVideo].out->attached_pic.data &&
              is->attached_pic.data) {
            if (av_packet_ref(ctx.packet.get(), &is->attached_pic) >= 0) {
              ctx.packet->pts = 0;
              ctx.packet->dts = 0;
            }
          }
          next = kStateDeCode;
        } else {
          // A slot without an input or decoder has nothing to decode, so it is treated as already
          // drained and its encoder is ended further down in this same call.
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
      // The output is committed only after its trailer has been written.
      int rc = ctx.muxer->WriteTrailer();
      if (rc >= 0) rc = ctx.muxer->Commit();
      next = rc < 0 ? kStateError : kStateEnd;
      return rc;
    }
    int t = ctx.curIndex;
    bool graphEmptied = t == 0 && ctx.videoGraphEnded && ctx.prevState == kStateConvert;
    // A slot just picked goes to its decoder first; the rest is for a decoder or graph that has
    // run empty.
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
      // What the converter gives out after its end mark has to reach the encoder before the null
      // frame, as no frame may follow that.
      ctx.audioConverter->MarkEnd();
      rc = ctx.audioConverter->GetFrameConvert(ctx.frame.get());
      if (rc == 0) {
        AVFrame* f = ctx.frame.get();
        if (f->sample_rate > 0)
          f->pts = av_rescale_q(f->pts, AVRational{1, f->sample_rate}, ctx.slots[kSlotAudio].encoder->Context()->time_base);
        ctx.slots[kSlotAudio].encoder->SendFrame(f, nullptr);
      }
    }
    rc = ctx.slots[t].encoder->SendFrame(nullptr, nullptr);
    next = kStateEnCode;
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) next = kStateError;
    return rc;
  }

 private:
  // Last slot drained. It starts anew for each output because CreateStates makes new state
  // objects.
  int drainIndex = -1;
};

// Takes the first component error with a text, searching from the demuxer towards the converters,
// so an input failure outranks later ones it may have caused. When no component has one, an error
// already in the context stays.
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
      if (ctx.slots[t].decoder) consider(ctx.slots[t].decoder->error);
    for (int t = 0; t < kTypeCount; ++t)
      if (ctx.slots[t].encoder) consider(ctx.slots[t].encoder->error);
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

// Leaves the structure zeroed, so calling it again on an empty subtitle does nothing. It must be
// zeroed or filled beforehand.
void ClearSubtitle(AVSubtitle& s) {
  avsubtitle_free(&s);
  s = AVSubtitle{};
}

MCStateContext::MCStateContext(const MCConvertParam& p, const std::string& in, const std::string& out, bool pad)
    : param(p), packet(MakePacket()), inputPath(in), outputPath(out), padAudio(pad) {
  CreateStates();
}

// The states keep progress in their members, such as time offsets and the drained slot, so every
// output needs new objects.
void MCStateContext::CreateStates() {
  states.clear();
  if (padAudio) states[kStateInit] = std::make_unique<StateInitPadAudio>();
  else states[kStateInit] = std::make_unique<StateInit>();
  states[kStateDeMux] = std::make_unique<StateDeMux>();
  states[kStateDeCode] = std::make_unique<StateDeCode>();
  states[kStateConvert] = std::make_unique<StateConvert>();
  states[kStateEnCode] = std::make_unique<StateEnCode>();
  states[kStateMux] = std::make_unique<StateMux>();
  states[kStateFlush] = std::make_unique<StateFlush>();
  states[kStateError] = std::make_unique<StateError>();
}

// The slots point to streams inside the demuxer and muxer and are cleared at the end. The packet
// is only emptied, because it is made once, in the constructor.
void MCStateContext::ReleaseComponents() {
  for (auto& s : slots) s.encoder.reset();
  for (auto& s : slots) s.decoder.reset();
  muxer.reset();
  demuxer.reset();
  videoConverter.reset();
  audioConverter.reset();
  frame.reset();
  if (packet) av_packet_unref(packet.get());
  ClearSubtitle(subtitle);
  for (auto& s : slots) s = MCStreamSlot{};
}

MCStateContext::~MCStateContext() {
  ReleaseComponents();
  states.clear();
}

// Prepares the same context for another output; inputPath, hook and running stay as they are. It
// destroys the state objects, so no state may call it from its own StateHandle.
void MCStateContext::Restart(const MCConvertParam& p, const std::string& out) {
  ReleaseComponents();
  param = p;
  outputPath = out;
  videoSettings = MCVideoSettings{};
  error = MCErrorInfo{};
  curIndex = -1;
  prevState = kStateError;
  curState = kStateInit;
  startTimeUs = 0;
  lastDemuxDtsUs = 0;
  videoGraphEnded = false;
  CreateStates();
}

// Drops the input side only; encoders, muxer and converters stay, so the output can go on. The
// stream pointers are cleared before the demuxer that owns the streams goes, since SlotOfStream
// reads through them.
void MCStateContext::ReleaseInput() {
  for (auto& s : slots) {
    s.decoder.reset();
    s.in = nullptr;
  }
  if (packet) av_packet_unref(packet.get());
  ClearSubtitle(subtitle);
  demuxer.reset();
}

// Leaves the loop at the end state or on a stop. Position and components stay in the context, and
// the return value is 0 unless an error was recorded.
int MCStateContext::Run() {
  if (!packet) {
    SetError(error, AVERROR(ENOMEM), "MCStateContext::Run");
    return error.code;
  }
  MCStageClock clock;
  while (running) {
    clock.EnterHook();
    if (hook) Apply(hook->StatePrepare(*this));
    clock.LeaveHook();
    // A stop seen by the hook ends the job before another state runs (nothing more is written).
    if (!running || curState == kStateEnd) break;
    // Looked up only after the hook has run, as Restart may have replaced the state objects.
    auto it = states.find(curState);
    if (it == states.end()) {
      SetError(error, AVERROR_BUG, "MCStateContext::Run");
      break;
    }
    clock.Enter();
    // The return value is not used here; a state steers by its next state and the error records.
    it->second->StateHandle(*this);
    curState = it->second->NextState();
    prevState = it->second->StateId();
    clock.Leave(prevState, curIndex, curState);
  }
  clock.Report();
  return error.code;
}

// kGoTo keeps the frame for the state it jumps to, while kSkipFrame releases it because no state
// will consume it. Both set prevState as well, since the states choose between sending and
// fetching by it.
void MCStateContext::Apply(const MCHookDecision& d) {
  switch (d.action) {
    case MCHookDecision::kGoOn:
      return;
    case MCHookDecision::kSkipFrame:
      if (frame) av_frame_unref(frame.get());
      ClearSubtitle(subtitle);
      prevState = d.prevState;
      curState = d.curState;
      return;
    case MCHookDecision::kGoTo:
      prevState = d.prevState;
      curState = d.curState;
      return;
    case MCHookDecision::kStop:
      StopMachine();
      return;
  }
}

// Gives -1 for a stream no slot uses, and StateDeMux then drops the packet.
int MCStateContext::SlotOfStream(int streamIndex) const {
  for (int t = 0; t < kTypeCount; ++t)
    if (slots[t].in && slots[t].in->index == streamIndex) return t;
  return -1;
}

// Called from a hook decision, it ends the loop before another state runs. Slots that are copied
// may have no decoder to abort.
void MCStateContext::StopMachine() {
  for (auto& s : slots)
    if (s.decoder) s.decoder->Abort();
  running = false;
}

// Undoes StopMachine without touching curState or prevState, so a further Run continues at the
// state where the loop ended.
void MCStateContext::ContinueMachine() {
  for (auto& s : slots)
    if (s.decoder) s.decoder->Continue();
  running = true;
}
