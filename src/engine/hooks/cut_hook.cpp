#include "engine/hooks/cut_hook.h"

#include <chrono>
#include <thread>

namespace {

const AVRational kMicros{1, 1000000};

}  // namespace

CutHook::CutHook(MCConverter* c, std::vector<MCTimeRange> r, int frames)
    : ranges(std::move(r)), converter(c), maxFrames(frames) {
  if (ranges.empty()) ranges.push_back(MCTimeRange{0, INT64_MAX});
}

void CutHook::StopCheck(MCStateContext& ctx) {
  if (converter && !converter->IsRunning()) ctx.StopMachine();
}

int CutHook::StatePrepare(MCStateContext& ctx) {
  if (ctx.curState == kStateInit) {
    ctx.param.allowStreamCopy = 0;
    ctx.param.normalizeTimestamps = ranges.size() == 1 && ranges[0].startUs == 0;
  }

  if (ctx.prevState == kStateDeCode && ctx.curState == kStateConvert && ctx.curIndex >= 0) {
    int t = ctx.curIndex;
    int64_t tUs = AV_NOPTS_VALUE;
    AVFrame* f = ctx.frame.get();
    if (t == 3) {
      tUs = ctx.subtitle.pts;
    } else if (t == 0 && f->pts != AV_NOPTS_VALUE) {
      tUs = av_rescale_q(f->pts, ctx.inStream[0]->time_base, kMicros);
    } else if (t == 1 && f->pts != AV_NOPTS_VALUE && ctx.decoder[1] && f->sample_rate > 0) {
      int rate = ctx.decoder[1]->Context()->sample_rate > 0 ? ctx.decoder[1]->Context()->sample_rate : f->sample_rate;
      tUs = av_rescale_q(f->pts, AVRational{1, rate}, kMicros);
    }
    bool limit = maxFrames > 0 && frameCount >= maxFrames;
    if (tUs == AV_NOPTS_VALUE || tUs < segStartUs || tUs > segEndUs || limit) {
      av_frame_unref(f);
      ClearSubtitle(ctx.subtitle);
      ctx.prevState = kStateConvert;
      ctx.curState = kStateDeCode;
      if ((tUs != AV_NOPTS_VALUE && tUs > segEndUs) || limit) {
        if (!finished[t]) {
          finished[t] = true;
          ++finishedCount;
        }
        if (finishedCount >= kTypeCount) {
          if (segmentIndex >= static_cast<int>(ranges.size())) {
            ctx.prevState = kStateDeMux;
            ctx.curState = kStateFlush;
          } else {
            ctx.prevState = kStateInit;
            ctx.curState = kStateDeMux;
          }
        }
      }
    } else if (t == 0) {
      ++frameCount;
    }
  }

  if (ctx.prevState == kStateConvert && ctx.curState == kStateEnCode && ctx.curIndex >= 0) {
    int t = ctx.curIndex;
    int64_t shift = outputOffsetUs - segStartUs;
    int64_t positionUs = 0;
    AVFrame* f = ctx.frame.get();
    if (t == 3) {
      ctx.subtitle.pts += shift;
      maxPts[3] = std::max(maxPts[3], ctx.subtitle.pts);
      positionUs = ctx.subtitle.pts;
    } else if (t == 0 && ctx.encoder[0]) {
      AVRational tb = ctx.encoder[0]->Context()->time_base;
      positionUs = av_rescale_q(f->pts, tb, kMicros) + shift;
      f->pts = av_rescale_q(positionUs, kMicros, tb);
      maxPts[0] = std::max(maxPts[0], f->pts);
    } else if (t == 1 && ctx.encoder[1]) {
      maxPts[1] = std::max(maxPts[1], f->pts);
      positionUs = av_rescale_q(maxPts[1], ctx.encoder[1]->Context()->time_base, kMicros);
    }
    if (converter) {
      if (maxFrames > 0) converter->ReportOutput(displayName, frameCount, maxFrames);
      converter->ReportOutput(displayName, positionUs, totalUs);
    }
  }

  if (ctx.curState == kStateFlush && segmentIndex < static_cast<int>(ranges.size())) {
    if (ctx.prevState == kStateDeMux || ctx.prevState == kStateEnCode) {
      int found = -1;
      for (int t = drainIndex + 1; t < 3; ++t) {
        if (ctx.encoder[t] && ctx.decoder[t]) {
          found = t;
          break;
        }
      }
      if (found >= 0) {
        drainIndex = found;
        ctx.curIndex = found;
        av_packet_unref(ctx.packet.get());
        ctx.packet->stream_index = ctx.inStream[found] ? ctx.inStream[found]->index : -1;
        ctx.prevState = kStateFlush;
        ctx.curState = kStateDeCode;
      } else {
        ctx.prevState = kStateInit;
        ctx.curState = kStateDeMux;
      }
    } else if (ctx.prevState == kStateDeCode) {
      // The drained decoder reported its end; the next read (at end of input) moves to the next type.
      ctx.prevState = kStateFlush;
      ctx.curState = kStateDeMux;
    }
  }

  if (ctx.prevState == kStateInit && ctx.curState == kStateDeMux) return StartRange(ctx);
  StopCheck(ctx);
  return 0;
}

int CutHook::StartRange(MCStateContext& ctx) {
  AVFormatContext* in = ctx.demuxer ? ctx.demuxer->Context() : nullptr;
  if (!in) return AVERROR(EINVAL);
  if (segmentIndex >= static_cast<int>(ranges.size())) {
    ctx.prevState = kStateDeMux;
    ctx.curState = kStateFlush;
    return 0;
  }
  if (!rangesResolved) {
    rangesResolved = true;
    int64_t durationUs = in->duration > 0 ? in->duration : AV_NOPTS_VALUE;
    totalUs = 0;
    for (auto& r : ranges) {
      if (durationUs != AV_NOPTS_VALUE) {
        // A range past the end of the input ends there, so that the next range follows without a gap.
        if (r.endUs == INT64_MAX || r.endUs > durationUs) r.endUs = durationUs;
        if (r.startUs > r.endUs) r.startUs = r.endUs;
      }
      int64_t len = r.endUs - r.startUs;
      if (len > 0 && totalUs <= INT64_MAX - len) totalUs += len;
    }
    if (totalUs <= 0) totalUs = 1;
    displayName = Utf8ToUtf16(ctx.inputPath);
  }
  drainIndex = -1;
  finishedCount = 0;
  frameCount = 0;
  for (int t = 0; t < kTypeCount; ++t) {
    if (ctx.decoder[t]) ctx.decoder[t]->Flush();
    finished[t] = ctx.outStream[t] == nullptr;
    if (finished[t]) ++finishedCount;
  }
  if (segEndUs > segStartUs) outputOffsetUs += segEndUs - segStartUs;
  const MCTimeRange& r = ranges[segmentIndex];
  segStartUs = r.startUs;
  segEndUs = r.endUs;
  if (!ctx.param.normalizeTimestamps) {
    segStartUs += ctx.startTimeUs;
    if (segEndUs <= INT64_MAX - ctx.startTimeUs) segEndUs += ctx.startTimeUs;
  }
  // A freshly opened input already stands at its start; seeking there could only fail.
  bool atStart = segmentIndex == 0 && (ctx.param.normalizeTimestamps ? segStartUs <= 0 : segStartUs <= ctx.startTimeUs);
  bool seeked = atStart;
  MCErrorInfo before = ctx.demuxer->error;
  for (int attempt = 0; attempt < 10 && !seeked; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seeked = ctx.demuxer->SeekStream(-1, segStartUs) >= 0;
    if (!seeked && !ctx.running) break;
  }
  if (seeked) ctx.demuxer->error = before;  // a retried seek that worked is no failure
  bool convertersOk = true;
  if (ctx.videoConverter && ctx.encoder[0] && ctx.inStream[0]) {
    AVRational etb = ctx.encoder[0]->Context()->time_base;
    int64_t start = av_rescale_q(outputOffsetUs + segStartUs, kMicros, etb) - maxPts[0];
    start = av_rescale_q(start, etb, ctx.inStream[0]->time_base);
    convertersOk = ctx.videoConverter->Init(ctx.decoder[0]->Context(), ctx.encoder[0]->Context(), start) >= 0;
  }
  if (ctx.audioConverter && ctx.encoder[1] && ctx.decoder[1]) {
    AVRational etb = ctx.encoder[1]->Context()->time_base;
    int rate = ctx.decoder[1]->Context()->sample_rate > 0 ? ctx.decoder[1]->Context()->sample_rate : 44100;
    int64_t start = av_rescale_q(outputOffsetUs + segStartUs, kMicros, etb) - maxPts[1];
    start = av_rescale_q(start, etb, AVRational{1, rate});
    if (ctx.audioConverter->Init(ctx.decoder[1]->Context(), ctx.encoder[1]->Context(), start) < 0)
      convertersOk = false;
  }
  if ((!seeked || !convertersOk) && in->pb) avio_seek(in->pb, 0, SEEK_SET);
  ++segmentIndex;
  return 0;
}
