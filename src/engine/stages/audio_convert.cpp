/*
 * Turns decoded audio frames into encoder-sized frames by way of an FFmpeg filter graph and a
 * sample FIFO. Init sets up both ends and must come first. SendFrameConvert places each frame on
 * the input timeline kept in nextPts and feeds the graph; GetFrameConvert pulls from the graph
 * through the FIFO. The graph is rebuilt when the input format changes or the position crosses the
 * effect range, while the FIFO and outPts live on. Inside that range a second reader supplies
 * music for the mix.
 */
#include "engine/stages/audio_convert.h"

#include <cstdio>
#include <string>

#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace {

std::string LayoutText(const AVChannelLayout& l) {
  char buf[256] = {0};
  av_channel_layout_describe(&l, buf, sizeof(buf));
  return buf;
}

// INT64_MAX stands for an open end and passes through unscaled; other values scale, so 500000 us
// at 48000 Hz is 24000 samples.
int64_t UsToSamples(int64_t us, int rate) {
  if (us == INT64_MAX) return INT64_MAX;
  return av_rescale(us, rate, 1000000);
}

}  // namespace

MCAudioConvertBase::MCAudioConvertBase(const MCVideoSettings& s) : settings(s) {}

int MCAudioConvertBase::OpenMusic() {
  if (musicDemuxer) return 0;
  auto demuxer = std::make_unique<MCDeMuxerBase>();
  int rc = demuxer->InitDeMuxer(settings.musicFile.c_str(), nullptr);
  if (rc < 0) return rc;
  if (demuxer->audioIndex < 0) return AVERROR_STREAM_NOT_FOUND;
  AVStream* st = demuxer->Context()->streams[demuxer->audioIndex];
  auto decoder = std::make_unique<MCDeCoderBase>();
  rc = decoder->InitDeCoder(st->codecpar, st->time_base.num, st->time_base.den, nullptr);
  if (rc < 0) return rc;
  // The members are set only once both demuxer and decoder are open, so a failed attempt leaves
  // them empty and a later call starts afresh.
  musicDemuxer = std::move(demuxer);
  musicDecoder = std::move(decoder);
  musicSeeked = false;
  musicEnded = false;
  return 0;
}

// Decodes the next music frame; EOF at the end of the music file.
int MCAudioConvertBase::NextMusicFrame(AVFrame* frame) {
  PacketPtr pkt = MakePacket();
  if (!pkt) return AVERROR(ENOMEM);
  // Packets of other streams use up rounds too; the limit ends a file that yields no frame with
  // AVERROR_INVALIDDATA instead of reading on and on.
  for (int guard = 0; guard < 100000; ++guard) {
    int rc = musicDecoder->ReceiveFrame(frame, nullptr);
    if (rc == 0) return 0;
    if (rc == AVERROR_EOF) return rc;
    rc = musicDemuxer->GetStreamPacket(pkt.get());
    if (rc == AVERROR_EOF) {
      // The null packet makes the decoder give out the frames it still holds; the following rounds
      // collect them until ReceiveFrame itself reports the end.
      musicDecoder->SendPacket(nullptr);
      continue;
    }
    if (rc < 0) return rc;
    if (pkt->stream_index != musicDemuxer->audioIndex) continue;
    musicDecoder->SendPacket(pkt.get());
  }
  return AVERROR_INVALIDDATA;
}

// Keeps the music ahead of the main sound, so that amix never waits for it.
int MCAudioConvertBase::FeedMusic() {
  if (!musicSource || musicEnded) return 0;
  if (!musicSeeked) {
    musicSeeked = true;
    int64_t mainUs = av_rescale(mainSamples, 1000000, inSampleRate);
    int64_t target = mainUs - (settings.effectStartUs > 0 ? settings.effectStartUs : 0);
    if (target > 0) musicDemuxer->SeekStream(-1, target);
    musicSamples = mainSamples;
  }
  FramePtr f = MakeFrame();
  if (!f) return AVERROR(ENOMEM);
  // Push has already counted the frame it is about to send, so music is fed until it reaches past
  // the end of that frame; at equal counts one more music frame goes in.
  while (musicSamples <= mainSamples) {
    int rc = NextMusicFrame(f.get());
    if (rc < 0) {
      // The music is over: amix goes on with the main sound alone.
      musicEnded = true;
      av_buffersrc_add_frame(musicSource, nullptr);
      return 0;
    }
    int rate = f->sample_rate > 0 ? f->sample_rate : inSampleRate;
    f->pts = av_rescale(musicSamples, rate, inSampleRate);
    // The pts is in the music's own rate, the position in main input samples: 1152 samples at
    // 44100 Hz move it by 1254 when the main input runs at 48000 Hz.
    musicSamples += av_rescale(f->nb_samples, inSampleRate, rate);
    rc = av_buffersrc_add_frame_flags(musicSource, f.get(), 0);
    if (rc < 0) return rc;
  }
  return 0;
}

MCAudioConvertBase::~MCAudioConvertBase() {
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
}

int MCAudioConvertBase::Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) {
  inSampleFmt = decoder->sample_fmt;
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_copy(&inLayout, &decoder->ch_layout);
  int newRate = decoder->sample_rate > 0 ? decoder->sample_rate : 44100;
  // On a restart the position so far is carried into the new rate, 44100 at 44100 Hz becoming
  // 48000 at 48000 Hz, unless startPts replaces it.
  nextPts = av_rescale_q(nextPts, inTimeBase, AVRational{1, newRate});
  if (startPts != -1) nextPts = startPts;
  inSampleRate = newRate;
  inTimeBase = AVRational{1, newRate};

  outSampleFmt = encoder->sample_fmt;
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_copy(&outLayout, &encoder->ch_layout);
  outSampleRate = encoder->sample_rate;
  frameSize = encoder->frame_size > 0 ? encoder->frame_size : 2048;
  if (!fifo) {
    // Starts with room for one sample, as av_audio_fifo_write enlarges the buffer when needed. A
    // later Init keeps the FIFO, and with it the sound not yet handed out.
    fifo.reset(av_audio_fifo_alloc(static_cast<AVSampleFormat>(outSampleFmt), outLayout.nb_channels, 1));
    if (!fifo) {
      SetError(error, AVERROR(ENOMEM), "MCAudioConvertBase::Init");
      return error.code;
    }
  }
  rangeStart = UsToSamples(settings.effectStartUs, inSampleRate);
  rangeEnd = UsToSamples(settings.effectEndUs, inSampleRate);
  inRange = rangeStart < nextPts && nextPts < rangeEnd;
  return ConfigureFilter();
}

// Sending a null frame ends the source for good, so this runs only right before the graph is
// replaced. With no graph yet, as on the first Init, it does nothing.
void MCAudioConvertBase::DrainGraph() {
  if (!graph || !source || !sink || !fifo) return;
  // Whatever the graph still holds belongs before what comes next: a rebuild must not drop it
  // (the silence fed between two inputs waits there until the next frame is sent).
  if (av_buffersrc_add_frame_flags(source, nullptr, 0) < 0) return;
  FramePtr f = MakeFrame();
  while (f && av_buffersink_get_frame(sink, f.get()) >= 0) {
    av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(f->extended_data), f->nb_samples);
    av_frame_unref(f.get());
  }
}

// Builds in -> volume -> music mix -> atempo -> out, leaving out each stage the settings do not
// need. The new graph stays local until it is fully configured; on failure graph and source remain
// null, and SendFrameConvert answers EINVAL until a rebuild succeeds.
int MCAudioConvertBase::ConfigureFilter() {
  static const char* kWhere = "MCAudioConvertBase::ConfigureFilter";
  DrainGraph();
  graph.reset();
  source = sink = nullptr;
  rangeStart = UsToSamples(settings.effectStartUs, inSampleRate);
  rangeEnd = UsToSamples(settings.effectEndUs, inSampleRate);
  FilterGraphPtr g(avfilter_graph_alloc());
  if (!g) {
    SetError(error, AVERROR(ENOMEM), kWhere);
    return error.code;
  }
  const char* fmtName = av_get_sample_fmt_name(static_cast<AVSampleFormat>(inSampleFmt));
  char args[512];
  int n = std::snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d", inSampleRate,
                        fmtName ? fmtName : "s16", inLayout.nb_channels, 1, inSampleRate);
  if (inLayout.order != AV_CHANNEL_ORDER_UNSPEC && inLayout.nb_channels > 0 && n > 0 &&
      n < static_cast<int>(sizeof(args)))
    std::snprintf(args + n, sizeof(args) - n, ":channel_layout=%s", LayoutText(inLayout).c_str());
  int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", args, nullptr, g.get());
  if (rc >= 0) {
    // Allocated without initialising, because the accepted formats below have to be set first.
    // They make avfilter_graph_config insert the resampling and remixing that the input needs.
    sink = avfilter_graph_alloc_filter(g.get(), avfilter_get_by_name("abuffersink"), "out");
    if (!sink) rc = AVERROR(ENOMEM);
  }
  if (rc >= 0) {
    enum AVSampleFormat fmts[] = {static_cast<AVSampleFormat>(outSampleFmt), AV_SAMPLE_FMT_NONE};
    int rates[] = {outSampleRate, -1};
    rc = av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0) rc = av_opt_set(sink, "ch_layouts", LayoutText(outLayout).c_str(), AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0) rc = av_opt_set_int_list(sink, "sample_fmts", fmts, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0) rc = av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0) rc = avfilter_init_str(sink, nullptr);
  }
  AVFilterContext* last = source;
  auto add = [&](const char* filter, const char* name, const std::string& arg) {
    if (rc < 0) return;
    AVFilterContext* ctx = nullptr;
    rc = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter), name, arg.c_str(), nullptr, g.get());
    if (rc >= 0) rc = avfilter_link(last, 0, ctx, 0);
    if (rc >= 0) last = ctx;
  };
  char num[64];
  if (settings.volume != 1) {
    std::snprintf(num, sizeof(num), "%f", settings.volume);
    add("volume", "volume", num);
  }
  musicSource = nullptr;
  if (rc >= 0 && !settings.musicFile.empty() && inRange) {
    // amix halves each input, hence the factors of 2.
    std::snprintf(num, sizeof(num), "%f", 2.0);
    add("volume", "volume1", num);
    if (rc >= 0) rc = OpenMusic();
    AVFilterContext* mixer = nullptr;
    if (rc >= 0) {
      AVCodecContext* m = musicDecoder->Context();
      char margs[512];
      std::snprintf(margs, sizeof(margs), "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d", m->sample_rate,
                    av_get_sample_fmt_name(m->sample_fmt) ? av_get_sample_fmt_name(m->sample_fmt) : "s16",
                    m->ch_layout.nb_channels, 1, m->sample_rate);
      rc = avfilter_graph_create_filter(&musicSource, avfilter_get_by_name("abuffer"), "in1", margs, nullptr, g.get());
      AVFilterContext* mv = nullptr;
      // With a music volume of 0.5 the filter gets 1.0, and the halving in amix brings it back to
      // 0.5.
      std::snprintf(num, sizeof(num), "%f", settings.musicVolume * 2);
      if (rc >= 0)
        rc = avfilter_graph_create_filter(&mv, avfilter_get_by_name("volume"), "volume2", num, nullptr, g.get());
      if (rc >= 0) rc = avfilter_link(musicSource, 0, mv, 0);
      if (rc >= 0)
        rc = avfilter_graph_create_filter(&mixer, avfilter_get_by_name("amix"), "amix", "inputs=2", nullptr, g.get());
      if (rc >= 0) rc = avfilter_link(last, 0, mixer, 0);
      if (rc >= 0) rc = avfilter_link(mv, 0, mixer, 1);
      if (rc >= 0) last = mixer;
      musicSeeked = false;
      musicEnded = false;
    }
  }
  // Placed after the mixer, so the music changes speed with the main sound. At speed 2, one second
  // of input comes out as about half a second; outPts counts the samples that come out and needs
  // no correction.
  if (rc >= 0 && settings.speed != 1 && settings.speed > 0) {
    std::snprintf(num, sizeof(num), "%f", settings.speed);
    add("atempo", "atempo", num);
  }
  if (rc >= 0) rc = avfilter_link(last, 0, sink, 0);
  if (rc >= 0) rc = avfilter_graph_config(g.get(), nullptr);
  if (rc < 0) {
    source = sink = musicSource = nullptr;
    SetError(error, rc, kWhere);
    return rc;
  }
  graph = std::move(g);
  return 0;
}

// Common way into the graph for frames and silence, so both move the music along. The caller keeps
// its frame, since the source takes its own reference.
int MCAudioConvertBase::Push(AVFrame* frame) {
  if (musicSource) {
    mainSamples += frame->nb_samples;
    int rc = FeedMusic();
    if (rc < 0) return rc;
  }
  return av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int MCAudioConvertBase::SendFrameConvert(AVFrame* frame) {
  static const char* kWhere = "MCAudioConvertBase::SendFrameConvert";
  // Both bounds are exclusive, and a frame without a pts counts as outside.
  bool nowInRange = frame->pts != AV_NOPTS_VALUE && rangeStart < frame->pts && frame->pts < rangeEnd;
  bool flipped = nowInRange != inRange;
  if (flipped) inRange = nowInRange;
  bool layoutChanged = frame->ch_layout.nb_channels > 0 && av_channel_layout_compare(&frame->ch_layout, &inLayout) != 0;
  if (flipped || layoutChanged || frame->sample_rate != inSampleRate || frame->format != inSampleFmt) {
    if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
      av_frame_unref(frame);
      return AVERROR(EINVAL);
    }
    if (frame->sample_rate != inSampleRate) {
      nextPts = av_rescale_q(nextPts, inTimeBase, AVRational{1, frame->sample_rate});
      inSampleRate = frame->sample_rate;
      inTimeBase = AVRational{1, inSampleRate};
    }
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_copy(&inLayout, &frame->ch_layout);
    inSampleFmt = frame->format;
    int rc = ConfigureFilter();
    if (rc < 0) return rc;
  }
  if (!source) return AVERROR(EINVAL);
  int rc = 0;
  // A pts may run up to 0.1 s ahead, 4800 samples at 48000 Hz, before silence is put in; a lead of
  // 4801 inserts all 4801 samples. After AddSilence the limit is 0 for one frame.
  int64_t tolerance = fillNextHoleExactly ? 0 : static_cast<int64_t>(inSampleRate * 0.1);
  fillNextHoleExactly = false;
  if (frame->pts == AV_NOPTS_VALUE || frame->pts <= nextPts + tolerance) {
    // Early, slightly late or unstamped frames are joined to the previous sound without dropping
    // samples, so the input timeline stays continuous.
    frame->pts = nextPts;
  } else {
    int64_t gap = frame->pts - nextPts;
    // A hole longer than an hour is damage, not silence worth writing.
    if (gap > static_cast<int64_t>(inSampleRate) * 3600) gap = 0;
    rc = PushSilence(gap);
    frame->pts = nextPts;
  }
  if (rc >= 0) {
    nextPts += frame->nb_samples;
    rc = Push(frame);
  }
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) SetError(error, rc, kWhere);
  return rc;
}

// A count of 150000 goes out as 65536, 65536 and 18928 samples, each stamped with nextPts, which
// moves along chunk by chunk. Zero or fewer samples send nothing.
int MCAudioConvertBase::PushSilence(int64_t samples) {
  int rc = 0;
  while (samples > 0 && rc >= 0) {
    // Chunks of at most 64 Ki samples keep each frame's buffer small.
    int chunk = static_cast<int>(samples > 65536 ? 65536 : samples);
    FramePtr silence = MakeFrame();
    if (!silence) return AVERROR(ENOMEM);
    silence->format = inSampleFmt;
    silence->sample_rate = inSampleRate;
    av_channel_layout_copy(&silence->ch_layout, &inLayout);
    silence->nb_samples = chunk;
    if (av_frame_get_buffer(silence.get(), 0) < 0) return AVERROR(ENOMEM);
    av_samples_set_silence(silence->extended_data, 0, chunk, inLayout.nb_channels,
                           static_cast<AVSampleFormat>(inSampleFmt));
    silence->pts = nextPts;
    rc = Push(silence.get());
    nextPts += chunk;
    samples -= chunk;
  }
  return rc;
}

int MCAudioConvertBase::AddSilence(int64_t samples) {
  if (!source) return AVERROR(EINVAL);
  // nextPts moves with the silence; the next frame's own pts then lands after it.
  int64_t target = nextPts + samples;
  int rc = PushSilence(samples);
  // An error ends PushSilence early; the position still advances by the full length, so later
  // frames keep their place.
  nextPts = target;
  fillNextHoleExactly = true;
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) SetError(error, rc, "MCAudioConvertBase::AddSilence");
  return rc == AVERROR(EAGAIN) ? 0 : rc;
}

// Counts only the FIFO, in the output rate: 480 samples at 48000 Hz are 10000 us. Sound still
// inside the filter graph is not included.
int64_t MCAudioConvertBase::HeldBackUs() const {
  if (!fifo || outSampleRate <= 0) return 0;
  return av_rescale(av_audio_fifo_size(fifo.get()), 1000000, outSampleRate);
}

// Init must have created the FIFO. Each round either hands out a frame from the FIFO or moves one
// graph frame into it; when the graph has nothing, its EAGAIN or EOF goes to the caller and out
// stays empty.
int MCAudioConvertBase::GetFrameConvert(AVFrame* out) {
  static const char* kWhere = "MCAudioConvertBase::GetFrameConvert";
  for (;;) {
    av_frame_unref(out);
    int have = av_audio_fifo_size(fifo.get());
    // After MarkEnd a remainder goes out short: 1500 samples with a frame size of 1024 give 1024,
    // then 476.
    if (have >= frameSize || (have > 0 && status == AVERROR_EOF)) {
      int n = have < frameSize ? have : frameSize;
      out->nb_samples = n;
      out->format = outSampleFmt;
      out->sample_rate = outSampleRate;
      av_channel_layout_copy(&out->ch_layout, &outLayout);
      int rc = av_frame_get_buffer(out, 0);
      if (rc < 0) {
        SetError(error, rc, kWhere);
        return rc;
      }
      if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(out->data), n) < n) {
        SetError(error, AVERROR(EIO), kWhere);
        return error.code;
      }
      // Counted from samples handed out rather than from input pts, so timestamps have no holes
      // across graph rebuilds and repeated Init calls.
      out->pts = outPts;
      outPts += n;
      return 0;
    }
    if (!sink) return AVERROR(EAGAIN);
    FramePtr f = MakeFrame();
    if (!f) return AVERROR(ENOMEM);
    int rc = av_buffersink_get_frame(sink, f.get());
    if (rc < 0) {
      if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) SetError(error, rc, kWhere);
      return rc;
    }
    if (av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(f->extended_data), f->nb_samples) < f->nb_samples) {
      SetError(error, AVERROR(EIO), kWhere);
      return error.code;
    }
  }
}
