#include "engine/gop_splice.h"

#include <algorithm>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/media_probe.h"
#include "engine/stages/muxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

const int kSpliceNotPossible = AVERROR(ENOSYS);

namespace {

const AVRational kMicros{1, 1000000};

int OpenInput(const std::string& path, InputFormatPtr& out) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return rc;
  out.reset(raw);
  rc = avformat_find_stream_info(raw, nullptr);
  return rc < 0 ? rc : 0;
}

// The parameter sets of an avcC/hvcC header and the size of the NAL length fields after it.
struct ParameterSets {
  std::vector<std::vector<uint8_t>> nals;
  int lengthSize = 0;  // 0: not a length-prefixed header
};

ParameterSets ReadParameterSets(const AVCodecParameters* p) {
  ParameterSets sets;
  const uint8_t* d = p->extradata;
  const int n = p->extradata_size;
  if (!d || n < 7 || d[0] != 1) return sets;
  auto take = [&](int& at) {
    if (at + 2 > n) return false;
    const int len = (d[at] << 8) | d[at + 1];
    at += 2;
    if (len <= 0 || at + len > n) return false;
    sets.nals.emplace_back(d + at, d + at + len);
    at += len;
    return true;
  };
  int at = 0;
  if (p->codec_id == AV_CODEC_ID_H264) {
    sets.lengthSize = (d[4] & 3) + 1;
    at = 5;
    for (int list = 0; list < 2; ++list) {
      if (at >= n) return {};
      const int count = list == 0 ? (d[at] & 0x1f) : d[at];
      ++at;
      for (int i = 0; i < count; ++i)
        if (!take(at)) return {};
    }
  } else if (p->codec_id == AV_CODEC_ID_HEVC) {
    if (n < 23) return {};
    sets.lengthSize = (d[21] & 3) + 1;
    const int arrays = d[22];
    at = 23;
    for (int a = 0; a < arrays; ++a) {
      if (at + 3 > n) return {};
      const int count = (d[at + 1] << 8) | d[at + 2];
      at += 3;
      for (int i = 0; i < count; ++i)
        if (!take(at)) return {};
    }
  } else {
    return {};
  }
  return sets;
}

void PutLength(std::vector<uint8_t>& out, size_t length, int lengthSize) {
  for (int i = lengthSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

// The packet's NAL units rewritten with the output's length size, after the given parameter sets.
// False when the packet is not a clean sequence of length-prefixed units.
bool Rewrite(const AVPacket* pkt, int inLength, const std::vector<std::vector<uint8_t>>& prefix, int outLength,
             std::vector<uint8_t>& out) {
  out.clear();
  for (const auto& nal : prefix) {
    PutLength(out, nal.size(), outLength);
    out.insert(out.end(), nal.begin(), nal.end());
  }
  int at = 0;
  while (at < pkt->size) {
    if (at + inLength > pkt->size) return false;
    size_t len = 0;
    for (int i = 0; i < inLength; ++i) len = (len << 8) | pkt->data[at + i];
    at += inLength;
    if (len > static_cast<size_t>(pkt->size - at)) return false;
    if (outLength < 4 && len >> (8 * outLength)) return false;
    PutLength(out, len, outLength);
    out.insert(out.end(), pkt->data + at, pkt->data + at + len);
    at += static_cast<int>(len);
  }
  return true;
}

int ReplaceData(AVPacket* pkt, const std::vector<uint8_t>& data) {
  PacketPtr fresh(av_packet_alloc());
  if (!fresh) return AVERROR(ENOMEM);
  int rc = av_new_packet(fresh.get(), static_cast<int>(data.size()));
  if (rc < 0) return rc;
  std::copy(data.begin(), data.end(), fresh->data);
  rc = av_packet_copy_props(fresh.get(), pkt);
  if (rc < 0) return rc;
  av_packet_unref(pkt);
  av_packet_move_ref(pkt, fresh.get());
  return 0;
}

// The id of an H.264 sequence parameter set (the first Exp-Golomb number after profile and level);
// -1 when it cannot be read.
int H264SpsId(const std::vector<uint8_t>& nal) {
  if (nal.size() < 5 || (nal[0] & 0x1f) != 7) return -1;
  int bit = 32;  // after the NAL header, profile, constraint flags and level
  auto next = [&]() { return bit < static_cast<int>(nal.size()) * 8 ? (nal[bit / 8] >> (7 - bit % 8)) & 1 : -1; };
  int zeros = 0;
  for (int b; (b = next()) == 0; ++bit) ++zeros;
  if (next() < 0 || zeros > 16) return -1;
  ++bit;
  int value = 1;
  for (int i = 0; i < zeros; ++i, ++bit) {
    const int b = next();
    if (b < 0) return -1;
    value = value << 1 | b;
  }
  return value - 1;
}

// Whether the middle's parameter sets may replace the source's in a decoder: always for HEVC
// (x265 numbers them from 0), for H.264 when an SPS id is shared.
bool SameIds(const ParameterSets& src, const ParameterSets& mid, AVCodecID codec) {
  if (codec != AV_CODEC_ID_H264) return true;
  for (const auto& a : src.nals)
    for (const auto& b : mid.nals) {
      const int ia = H264SpsId(a), ib = H264SpsId(b);
      if (ia >= 0 && ia == ib) return true;
    }
  return false;
}

int64_t StreamStart(const AVStream* st) { return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time; }

}  // namespace

int MCFindGopWindow(const std::string& inputPath, int64_t startUs, int64_t endUs, MCGopWindow* window) {
  InputFormatPtr in;
  int rc = OpenInput(inputPath, in);
  if (rc < 0) return rc;
  const int vi = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0) return AVERROR(ENOSYS);
  const AVStream* st = in->streams[vi];
  if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) || MCStreamRotationDegrees(st) != 0 ||
      ReadParameterSets(st->codecpar).lengthSize == 0)
    return AVERROR(ENOSYS);
  for (unsigned i = 0; i < in->nb_streams; ++i)
    if (static_cast<int>(i) != vi) in->streams[i]->discard = AVDISCARD_ALL;
  const int64_t start = StreamStart(st);
  bool found = false;
  MCGopWindow w{0, INT64_MAX};
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return AVERROR(ENOMEM);
  while ((rc = av_read_frame(in.get(), pkt.get())) >= 0) {
    const bool key = pkt->stream_index == vi && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE;
    const int64_t us = key ? av_rescale_q(pkt->pts - start, st->time_base, kMicros) : 0;
    av_packet_unref(pkt.get());
    if (!key) continue;
    if (us <= startUs && (!found || us > w.fromUs)) {
      w.fromUs = us;
      found = true;
    }
    if (endUs != INT64_MAX && us >= endUs && us < w.toUs) w.toUs = us;
  }
  if (rc != AVERROR_EOF) return rc;
  if (!found) return AVERROR(ENOSYS);
  *window = w;
  return 0;
}

void MCMiddleEncoderOptions(MCConvertParam& param) {
  // x265 takes its own count of B pictures; x264 reads the generic one. H.264 parameter sets get
  // ids of their own (sources use 0): the source's stay valid beside them, so that parsers, which
  // read no further than a packet's first slice, never apply the middle's to the source's pictures.
  static const std::string kOptions[][2] = {{"bf", "0"}, {"x265-params", "bframes=0"}, {"x264-params", "sps-id=7"}};
  for (const auto& option : kOptions) param.videoEncoderOptions[option[0]] = option[1];
}

int MCSpliceGops(const std::string& inputPath, const std::string& middlePath, const std::string& outputPath,
                 const MCGopWindow& window, MCNameTaken nameTaken, MCErrorInfo* error, std::string* takenPath) {
  static const char* kWhere = "MCSpliceGops";
  MCErrorInfo local;
  MCErrorInfo& err = error ? *error : local;
  auto fail = [&](int rc) {
    if (rc != AVERROR(ENOSYS)) SetError(err, rc, kWhere);
    return rc;
  };
  InputFormatPtr src, mid;
  int rc = OpenInput(inputPath, src);
  if (rc < 0) return fail(rc);
  rc = OpenInput(middlePath, mid);
  if (rc < 0) return fail(rc);
  const int vi = av_find_best_stream(src.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(src.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const int mi = av_find_best_stream(mid.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vi < 0 || mi < 0) return fail(AVERROR(ENOSYS));
  AVStream* sv = src->streams[vi];
  AVStream* mv = mid->streams[mi];
  const AVCodecParameters* sp = sv->codecpar;
  const AVCodecParameters* mp = mv->codecpar;
  const ParameterSets srcSets = ReadParameterSets(sp), midSets = ReadParameterSets(mp);
  // Pictures that a decoder set up for the source cannot take, or timestamps that would not fit
  // between the copied packets: the caller encodes the whole video instead.
  if (mp->codec_id != sp->codec_id || mp->width != sp->width || mp->height != sp->height || mp->format != sp->format ||
      mp->video_delay > 0 || srcSets.lengthSize == 0 || midSets.lengthSize == 0)
    return fail(AVERROR(ENOSYS));

  // Where the middle's timeline starts, and whether it holds a picture before the copied part
  // resumes at all.
  int64_t midLastPts = AV_NOPTS_VALUE, midStartPts = AV_NOPTS_VALUE;
  {
    PacketPtr p(av_packet_alloc());
    if (!p) return fail(AVERROR(ENOMEM));
    const int64_t limit = window.toUs == INT64_MAX ? INT64_MAX : av_rescale_q(window.toUs - window.fromUs, kMicros, mv->time_base);
    while (av_read_frame(mid.get(), p.get()) >= 0) {
      if (p->stream_index == mi && p->pts != AV_NOPTS_VALUE) {
        if (midStartPts == AV_NOPTS_VALUE) midStartPts = p->pts;
        if (p->pts - midStartPts < limit && (midLastPts == AV_NOPTS_VALUE || p->pts > midLastPts)) midLastPts = p->pts;
      }
      av_packet_unref(p.get());
    }
    if (midLastPts == AV_NOPTS_VALUE) return fail(AVERROR(ENOSYS));
    // Read again from its start (a fresh reader: no seek can land short of the first packet).
    mid.reset();
    rc = OpenInput(middlePath, mid);
    if (rc < 0) return fail(rc);
    mv = mid->streams[mi];
  }

  MCMuxerBase muxer;
  rc = muxer.InitOutputFmt(outputPath.c_str(), nullptr, nameTaken);
  if (rc < 0) return fail(rc);
  AVFormatContext* out = muxer.Context();
  av_dict_copy(&out->metadata, src->metadata, 0);
  int outIndex[2] = {-1, -1};
  const int srcIndex[2] = {vi, ai};
  for (int k = 0; k < 2; ++k) {
    if (srcIndex[k] < 0) continue;
    AVStream* is = src->streams[srcIndex[k]];
    CodecParametersPtr params(avcodec_parameters_alloc());
    if (!params) return fail(AVERROR(ENOMEM));
    rc = avcodec_parameters_copy(params.get(), is->codecpar);
    if (rc < 0) return fail(rc);
    params->codec_tag = 0;
    AVRational tb = is->time_base;
    outIndex[k] = muxer.AddStream(params.get(), &tb);
    if (outIndex[k] < 0) return fail(outIndex[k]);
    av_dict_copy(&out->streams[outIndex[k]]->metadata, is->metadata, 0);
  }
  for (unsigned i = 0; i < src->nb_streams; ++i)
    if (static_cast<int>(i) != vi && static_cast<int>(i) != ai) src->streams[i]->discard = AVDISCARD_ALL;
  rc = muxer.WriteHead(nullptr);
  if (rc < 0) return fail(rc);

  const int64_t start = StreamStart(sv);
  const int64_t fromTs = start + av_rescale_q(window.fromUs, kMicros, sv->time_base);
  const int64_t toTs = window.toUs == INT64_MAX ? INT64_MAX : start + av_rescale_q(window.toUs, kMicros, sv->time_base);
  // The key frame where the middle begins: its pts - dts is the source's reordering delay, which the
  // middle's packets keep so that decode times stay in order across both seams.
  int64_t delay = -1;
  bool skipping = false, resumed = false, midFirst = true, midDone = false;
  PacketPtr pkt(av_packet_alloc()), mpkt(av_packet_alloc());
  if (!pkt || !mpkt) return fail(AVERROR(ENOMEM));
  std::vector<uint8_t> buffer;

  auto writeTo = [&](AVPacket* p, AVStream* from, int k) {
    AVStream* os = out->streams[outIndex[k]];
    av_packet_rescale_ts(p, from->time_base, os->time_base);
    p->stream_index = outIndex[k];
    p->pos = -1;
    return muxer.WritePacket(p);
  };
  // Writes the middle's packets up to source decode time limitTs (in the source's time base).
  auto drainMiddle = [&](int64_t limitTs) -> int {
    while (!midDone) {
      if (!mpkt->data) {
        int r;
        do {
          r = av_read_frame(mid.get(), mpkt.get());
          if (r >= 0 && mpkt->stream_index != mi) av_packet_unref(mpkt.get());
        } while (r >= 0 && !mpkt->data);
        if (r == AVERROR_EOF) {
          midDone = true;
          return 0;
        }
        if (r < 0) return r;
        if (mpkt->pts == AV_NOPTS_VALUE) return AVERROR_INVALIDDATA;
        const int64_t pts = fromTs + av_rescale_q(mpkt->pts - midStartPts, mv->time_base, sv->time_base);
        mpkt->dts = pts - std::max<int64_t>(delay, 0);
        mpkt->duration = av_rescale_q(mpkt->duration, mv->time_base, sv->time_base);
        if (pts >= toTs) {  // a picture the copied part shows already
          av_packet_unref(mpkt.get());
          continue;
        }
        mpkt->pts = pts;
        if (!Rewrite(mpkt.get(), midSets.lengthSize, midFirst ? midSets.nals : std::vector<std::vector<uint8_t>>{},
                     srcSets.lengthSize, buffer))
          return AVERROR_INVALIDDATA;
        midFirst = false;
        r = ReplaceData(mpkt.get(), buffer);
        if (r < 0) return r;
      }
      if (mpkt->dts > limitTs) return 0;
      const int r = writeTo(mpkt.get(), sv, 0);
      av_packet_unref(mpkt.get());
      if (r < 0) return r;
    }
    return 0;
  };

  while ((rc = av_read_frame(src.get(), pkt.get())) >= 0) {
    const int s = pkt->stream_index;
    if (s == vi) {
      const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      if (!skipping && !resumed && key && pkt->pts == fromTs) {
        skipping = true;
        delay = pkt->dts != AV_NOPTS_VALUE ? pkt->pts - pkt->dts : 0;
      } else if (skipping && key && pkt->pts == toTs) {
        skipping = false;
        resumed = true;
        rc = drainMiddle(INT64_MAX);
        if (rc < 0) break;
        // Where the middle's parameter sets took the source's ids, decoders must get the source's
        // back before its next picture: in front of it, where a stream may always repeat them.
        if (SameIds(srcSets, midSets, sp->codec_id)) {
          if (!Rewrite(pkt.get(), srcSets.lengthSize, srcSets.nals, srcSets.lengthSize, buffer)) {
            rc = AVERROR_INVALIDDATA;
            break;
          }
          rc = ReplaceData(pkt.get(), buffer);
          if (rc < 0) break;
        }
      }
      if (skipping) {
        av_packet_unref(pkt.get());
        continue;
      }
      rc = writeTo(pkt.get(), sv, 0);
    } else if (s == ai) {
      if (skipping && pkt->dts != AV_NOPTS_VALUE) {
        rc = drainMiddle(av_rescale_q(pkt->dts, src->streams[ai]->time_base, sv->time_base));
        if (rc < 0) break;
      }
      rc = writeTo(pkt.get(), src->streams[ai], 1);
    } else {
      av_packet_unref(pkt.get());
      continue;
    }
    av_packet_unref(pkt.get());
    if (rc < 0) break;
  }
  if (rc == AVERROR_EOF) rc = skipping || !resumed ? drainMiddle(INT64_MAX) : 0;
  if (rc >= 0 && delay < 0) rc = AVERROR_INVALIDDATA;  // the window's key frame never came
  if (rc >= 0) rc = muxer.WriteTrailer();
  if (rc >= 0) rc = muxer.Commit();
  if (rc < 0) {
    muxer.Discard();
    if (muxer.error.code != 0) err = muxer.error;
    else SetError(err, rc, kWhere);
    return rc;
  }
  if (takenPath) *takenPath = muxer.path;
  return 0;
}
