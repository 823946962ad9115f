/*
 * Turns a file's bitmap subtitle stream into BGRA pictures for given moments of the video.
 * PictureAt moves a current interval along with Advance, which takes entries from a queue that
 * Decode fills from demuxer and decoder, then draws them with Render or puts the shared blank
 * picture in their place. Entries are consumed once, so callers ask for rising times. Open comes
 * first, then OpenBitmap, and only then PictureAt; a text stream is merely recognised here, by
 * IsText.
 */
#include "engine/stages/subtitle_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// A read error that repeats this often in a row ends the subtitles instead of spinning.
const int kMaxReadErrors = 64;

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

MCSubtitleReader::~MCSubtitleReader() {
  // Entries hold plain AVSubtitle structs whose rectangles nothing else frees: those never shown
  // are freed here, those taken off the queue in Advance.
  for (Entry& e : queue) avsubtitle_free(&e.subtitle);
}

int MCSubtitleReader::Open(const std::string& path) {
  int rc = demuxer.InitDeMuxer(path.c_str(), nullptr);
  // Callers test for rc < 0, so a positive code would pass for success; it becomes an error here.
  return rc <= 0 ? rc : AVERROR_UNKNOWN;
}

bool MCSubtitleReader::IsText() const {
  if (demuxer.subtitleIndex < 0) return false;
  const AVCodecDescriptor* d =
      avcodec_descriptor_get(demuxer.Context()->streams[demuxer.subtitleIndex]->codecpar->codec_id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

int MCSubtitleReader::OpenBitmap(int cw, int ch, int vw, int vh, int64_t shift) {
  if (demuxer.subtitleIndex < 0 || cw < 1 || ch < 1) return AVERROR_FILTER_NOT_FOUND;
  AVFormatContext* fc = demuxer.Context();
  AVStream* st = fc->streams[demuxer.subtitleIndex];
  const AVCodecDescriptor* d = avcodec_descriptor_get(st->codecpar->codec_id);
  if (!d || !(d->props & AV_CODEC_PROP_BITMAP_SUB)) return AVERROR_FILTER_NOT_FOUND;
  canvasW = cw;
  canvasH = ch;
  videoW = vw > 0 ? vw : cw;
  videoH = vh > 0 ? vh : ch;
  shiftUs = shift;
  // Only the subtitle packets are wanted; the demuxer skips the rest.
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (static_cast<int>(i) != demuxer.subtitleIndex) demuxer.DiscardStream(i);
  return decoder.InitDeCoder(st->codecpar, st->time_base.num, st->time_base.den, nullptr);
}

// Asks the decoder first and feeds it one more packet only when nothing is ready. False means the
// end of the subtitles; on true the entry owns the rectangles.
bool MCSubtitleReader::Decode(Entry& entry) {
  int readErrors = 0;
  for (;;) {
    AVSubtitle sub{};
    int rc = decoder.ReceiveFrame(nullptr, &sub);
    if (rc == 0) {
      // Without a pts the subtitle has no place on the timeline, but its rectangles still have to
      // be freed.
      if (sub.pts == AV_NOPTS_VALUE) {
        avsubtitle_free(&sub);
        continue;
      }
      // Display times are milliseconds after pts; an open end lasts until the next subtitle.
      entry.startUs = sub.pts + static_cast<int64_t>(sub.start_display_time) * 1000 + shiftUs;
      // With pts at 10 s, start 0 and end 2500 the subtitle covers 10 s to 12.5 s; with end 0 it
      // counts as open.
      bool openEnd = sub.end_display_time == UINT32_MAX || sub.end_display_time <= sub.start_display_time;
      entry.endUs = openEnd ? INT64_MAX : sub.pts + static_cast<int64_t>(sub.end_display_time) * 1000 + shiftUs;
      entry.subtitle = sub;
      return true;
    }
    if (rc == AVERROR_EOF || inputEnded) return false;
    rc = demuxer.GetStreamPacket(packet.get());
    // EAGAIN is not counted and a packet read well resets the count, so only an unbroken run of
    // failures is treated as the end of the file.
    if (rc == AVERROR_EOF || (rc < 0 && rc != AVERROR(EAGAIN) && ++readErrors >= kMaxReadErrors)) {
      // Draining hands out the subtitle the decoder holds back, then the end.
      inputEnded = true;
      decoder.SendPacket(nullptr);
      continue;
    }
    if (rc < 0) continue;
    readErrors = 0;
    if (packet->stream_index == demuxer.subtitleIndex) decoder.SendPacket(packet.get());
  }
}

bool MCSubtitleReader::Queued(size_t count) {
  // Entries already queued stay there on false, so a failed look-ahead for the second subtitle
  // does not lose the first.
  while (queue.size() < count) {
    Entry e;
    if (!Decode(e)) return false;
    queue.push_back(e);
  }
  return true;
}

int MCSubtitleReader::Transparent(AVFrame* out) {
  // Cleared once and then handed out by reference, so holders must not draw into it. Rows are
  // cleared one by one because linesize may exceed canvasW * 4.
  if (!blank) {
    FramePtr f = MakeFrame();
    if (!f) return AVERROR(ENOMEM);
    f->format = AV_PIX_FMT_BGRA;
    f->width = canvasW;
    f->height = canvasH;
    int rc = av_frame_get_buffer(f.get(), 0);
    if (rc < 0) return rc;
    for (int y = 0; y < canvasH; ++y) std::memset(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], 0, canvasW * 4);
    blank = std::move(f);
  }
  av_frame_unref(out);
  return av_frame_ref(out, blank.get());
}

int MCSubtitleReader::Render(const AVSubtitle& sub, AVFrame* out) {
  // A fresh buffer: the previous picture may still be referenced inside the filter graph.
  av_frame_unref(out);
  out->format = AV_PIX_FMT_BGRA;
  out->width = canvasW;
  out->height = canvasH;
  int rc = av_frame_get_buffer(out, 0);
  if (rc < 0) return rc;
  for (int y = 0; y < canvasH; ++y) std::memset(out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], 0, canvasW * 4);

  // Rectangles are placed in the subtitle stream's own frame; the canvas may differ in size.
  const AVCodecContext* dc = decoder.Context();
  int64_t sw = dc && dc->width > 0 ? dc->width : videoW;
  int64_t sh = dc && dc->height > 0 ? dc->height : videoH;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* r = sub.rects[i];
    if (r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1] || r->w <= 0 || r->h <= 0) continue;
    uint32_t palette[256] = {};
    int colors = std::min(std::max(r->nb_colors, 0), 256);
    std::memcpy(palette, r->data[1], static_cast<size_t>(colors) * 4);
    // Scales the edges and cuts them to the canvas: with sw 720 and canvasW 1440, x 100 and w 50
    // cover columns 200 up to, not including, 300.
    int64_t x0 = Clamp64(r->x * static_cast<int64_t>(canvasW) / sw, 0, canvasW);
    int64_t x1 = Clamp64((static_cast<int64_t>(r->x) + r->w) * canvasW / sw, 0, canvasW);
    int64_t y0 = Clamp64(r->y * static_cast<int64_t>(canvasH) / sh, 0, canvasH);
    int64_t y1 = Clamp64((static_cast<int64_t>(r->y) + r->h) * canvasH / sh, 0, canvasH);
    for (int64_t y = y0; y < y1; ++y) {
      // Maps back to the nearest source row; the clamp catches rounding at the rectangle's edges.
      // Columns work alike: in the example above, canvas column 201 reads source column 0.
      int64_t sy = Clamp64(y * sh / canvasH - r->y, 0, r->h - 1);
      const uint8_t* src = r->data[0] + sy * r->linesize[0];
      uint8_t* dst = out->data[0] + y * out->linesize[0];
      for (int64_t x = x0; x < x1; ++x) {
        int idx = src[Clamp64(x * sw / canvasW - r->x, 0, r->w - 1)];
        if (idx >= colors) continue;
        uint32_t c = palette[idx];  // 0xAARRGGBB, straight alpha
        uint8_t* p = dst + x * 4;
        p[0] = c & 0xff;
        p[1] = (c >> 8) & 0xff;
        p[2] = (c >> 16) & 0xff;
        p[3] = c >> 24;
      }
    }
  }
  return 0;
}

// Replaces the current interval by the one that follows it, starting from the old end. Returns 1
// for a new interval, 0 when the blank one after the last subtitle is already in place, negative
// on failure.
int MCSubtitleReader::Advance() {
  int64_t cursor = currentEndUs;
  int rc = 0;
  if (!Queued(1)) {
    if (currentBlank && current->buf[0]) return 0;
    rc = Transparent(current.get());
    currentBlank = true;
    currentStartUs = cursor;
    currentEndUs = INT64_MAX;
    return rc < 0 ? rc : 1;
  }
  Entry& next = queue.front();
  // The first cursor is INT64_MIN, so the time before the first subtitle is covered by a blank
  // interval too.
  if (next.startUs > cursor) {
    // Nothing is shown until the next subtitle starts.
    if (!currentBlank || !current->buf[0]) rc = Transparent(current.get());
    currentBlank = true;
    currentStartUs = cursor;
    currentEndUs = next.startUs;
    return rc < 0 ? rc : 1;
  }
  int64_t end = next.endUs;
  // A subtitle from 1 s to 5 s followed by one at 3 s ends at 3 s. This also closes an open end;
  // without a follower it stays INT64_MAX.
  if (Queued(2)) end = std::min(end, queue[1].startUs);  // a later subtitle replaces this one
  Entry& shown = queue.front();
  // A subtitle without rectangles clears the screen.
  bool empty = shown.subtitle.num_rects == 0;
  rc = empty ? Transparent(current.get()) : Render(shown.subtitle, current.get());
  currentBlank = empty;
  currentStartUs = std::max(shown.startUs, cursor);
  currentEndUs = end;
  avsubtitle_free(&shown.subtitle);
  queue.pop_front();
  return rc < 0 ? rc : 1;
}

int MCSubtitleReader::PictureAt(int64_t tUs, AVFrame* out) {
  // Subtitles that ended before tUs are passed over one at a time until an interval reaches beyond
  // it.
  while (currentEndUs <= tUs) {
    int rc = Advance();
    if (rc < 0) return rc;
    if (rc == 0) {
      currentEndUs = INT64_MAX;  // past the last subtitle: the last picture stays
      break;
    }
  }
  if (!current->buf[0]) {
    int rc = Transparent(current.get());
    if (rc < 0) return rc;
  }
  av_frame_unref(out);
  return av_frame_ref(out, current.get());
}
