/*
 * Opens a media file a second time for its subtitles alone and draws them with libass. Open
 * prepares the demuxer, decoder, fonts and track, then starts ReadLoop on its own thread, which
 * turns decoded packets into track events with millisecond times. Render may run meanwhile and
 * blends whatever has been read so far; the mutex guards the track between the two threads. Stop
 * ends and joins the reader before the members it uses are destroyed.
 */
#include "player/ass_render.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/ff_ptr.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"
#include "player/picture_converter.h"

namespace player {

// Defined here so that the header needs no engine includes. The constructor and destructor are in
// this file too, because destroying the unique_ptr needs the complete type.
struct ASSRender::Reader {
  MCDeMuxerBase demuxer;
  MCDeCoderBase decoder;
};

ASSRender::ASSRender() = default;

ASSRender::~ASSRender() { Stop(); }

void ASSRender::Stop() {
  stop_ = true;
  // ReadLoop tests the flag only between packets, so the demuxer is interrupted as well before the
  // join waits. Without a reader or a running thread both steps are skipped, so repeated calls do
  // no harm.
  if (reader_) reader_->demuxer.Interrupt();
  if (thread_.joinable()) thread_.join();
}

int ASSRender::Open(const std::string& path) {
  path_ = path;
  reader_ = std::make_unique<Reader>();
  if (reader_->demuxer.InitDeMuxer(path.c_str(), nullptr) < 0) {
    std::fprintf(stderr, "Unable to open %s\n", path.c_str());
    return -1;
  }
  AVFormatContext* ctx = reader_->demuxer.Context();
  int sub = av_find_best_stream(ctx, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (sub < 0) {
    std::fprintf(stderr, "Unable to locate subtitle stream in %s\n", path.c_str());
    return -1;
  }
  reader_->demuxer.subtitleIndex = sub;
  AVStream* st = ctx->streams[sub];
  if (reader_->decoder.InitDeCoder(st->codecpar, st->time_base.num, st->time_base.den, nullptr) < 0) return -1;
  int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    std::fprintf(stderr, "Unable to locate video stream in %s\n", path.c_str());
    return -1;
  }
  frameW_ = ctx->streams[video]->codecpar->width;
  frameH_ = ctx->streams[video]->codecpar->height;
  // Packets of the other streams are dropped inside the demuxer. Attachments still deliver their
  // fonts below, since these are in the stream's extradata and not in packets.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != sub && static_cast<int>(i) != video) ctx->streams[i]->discard = AVDISCARD_ALL;

  library_.reset(ass_library_init());
  if (!library_) return -1;
  // Only libass's warnings and errors; its informational lines would fill every log.
  ass_set_message_cb(
      library_.get(),
      [](int level, const char* fmt, va_list args, void*) {
        if (level > 2) return;
        std::vfprintf(stderr, fmt, args);
        std::fputc('\n', stderr);
      },
      nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* s = ctx->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    const AVDictionaryEntry* mime = av_dict_get(s->metadata, "mimetype", nullptr, AV_DICT_MATCH_CASE);
    const AVDictionaryEntry* name = av_dict_get(s->metadata, "filename", nullptr, AV_DICT_MATCH_CASE);
    if (!mime || !name || !std::strstr(mime->value, "font") || s->codecpar->extradata_size <= 0) continue;
    ass_add_font(library_.get(), name->value, reinterpret_cast<char*>(s->codecpar->extradata),
                 s->codecpar->extradata_size);
  }
  renderer_.reset(ass_renderer_init(library_.get()));
  if (!renderer_) return -1;
  // Comes after the embedded fonts were added to the library, so that they are there when the font
  // selection is set up; "sans-serif" is the fallback family.
  ass_set_fonts(renderer_.get(), nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  track_.reset(ass_new_track(library_.get()));
  if (!track_) return -1;
  AVCodecContext* dec = reader_->decoder.Context();
  // The header holds the script's styles, which events refer to by name, so it must be in the
  // track before ReadLoop adds the first event.
  if (dec->subtitle_header && dec->subtitle_header_size > 0)
    ass_process_codec_private(track_.get(), reinterpret_cast<char*>(dec->subtitle_header), dec->subtitle_header_size);
  // Cleared before the thread starts; a flag left set by an earlier Stop would end the loop at
  // once.
  stop_ = false;
  thread_ = std::thread([this] { ReadLoop(); });
  return 0;
}

void ASSRender::ReadLoop() {
  PacketPtr packet(av_packet_alloc());
  AVFormatContext* ctx = reader_->demuxer.Context();
  const int sub = reader_->demuxer.subtitleIndex;
  AVRational tb = ctx->streams[sub]->time_base;
  while (!stop_) {
    int rc = reader_->demuxer.GetStreamPacket(packet.get());
    if (rc < 0) break;
    if (packet->stream_index != sub) continue;
    AVSubtitle subtitle{};
    int got = 0;
    int64_t packetPts = packet->pts;
    rc = avcodec_decode_subtitle2(reader_->decoder.Context(), &subtitle, &got, packet.get());
    if (rc < 0) {
      std::fprintf(stderr, "decoder error\n");
      break;
    }
    if (!got) continue;
    // The decoder's pts is in microseconds, so 2500000 becomes 2500 ms. When it has none, the
    // packet's pts is converted from the stream's time base instead.
    int64_t startMs = subtitle.pts != AV_NOPTS_VALUE ? subtitle.pts / 1000
                                                     : av_rescale_q(packetPts, tb, AVRational{1, 1000});
    startMs += subtitle.start_display_time;
    int64_t durationMs = static_cast<int64_t>(subtitle.end_display_time) - subtitle.start_display_time;
    // An end time of UINT32_MAX means no known end, which taken literally would keep the text up
    // for about 49 days. The packet's duration replaces it when there is one: 3000 ticks of 1/1000
    // s give 3000 ms.
    if (packet->duration > 0 && subtitle.end_display_time == UINT32_MAX)
      durationMs = av_rescale_q(packet->duration, tb, AVRational{1, 1000});
    {
      // Held only while events are added; reading and decoding stay outside, so a slow read does
      // not hold up Render.
      std::lock_guard<std::mutex> lock(mutex_);
      for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* r = subtitle.rects[i];
        if (r->type != SUBTITLE_ASS || !r->ass) continue;
        ass_process_chunk(track_.get(), r->ass, static_cast<int>(std::strlen(r->ass)), startMs, durationMs);
      }
    }
    avsubtitle_free(&subtitle);
  }
}

int ASSRender::EventCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero until Open has created the track.
  return track_ ? track_->n_events : 0;
}

void ASSRender::Render(int64_t timeMs, VideoImage& image) {
  if (!renderer_ || image.width <= 0 || image.height <= 0) return;
  // Keeps ReadLoop from adding events while libass walks the track, and covers the blending too,
  // because the returned images belong to the renderer and last only until its next frame.
  std::lock_guard<std::mutex> lock(mutex_);
  // Laid out at the size the picture is shown, so a turned picture keeps its subtitles inside.
  ass_set_frame_size(renderer_.get(), image.width, image.height);
  ass_set_storage_size(renderer_.get(), image.width, image.height);
  int changed = 0;
  // The list is blended in the order libass gives, as later images lie over earlier ones. With no
  // active event it is null and the picture stays as it was.
  for (ASS_Image* img = ass_render_frame(renderer_.get(), track_.get(), timeMs, &changed); img; img = img->next)
    BlendCoverage(image, img->dst_x, img->dst_y, img->bitmap, img->w, img->h, img->stride, img->color);
}

}  // namespace player
