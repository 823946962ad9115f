#pragma once
// Reads the subtitle stream of a file for burning it into the picture. Bitmap subtitles become a
// sequence of BGRA pictures that covers the whole timeline: each subtitle for its display time,
// transparent pictures in between and after the last one.
#include <cstdint>
#include <deque>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/stages/decoder.h"
#include "engine/stages/demuxer.h"

class MCSubtitleReader {
 public:
  MCSubtitleReader() = default;
  MCSubtitleReader(const MCSubtitleReader&) = delete;
  MCSubtitleReader& operator=(const MCSubtitleReader&) = delete;
  ~MCSubtitleReader();

  // Opens path and chooses its subtitle stream; the demuxer's code on failure.
  int Open(const std::string& path);
  bool HasSubtitles() const { return demuxer.subtitleIndex >= 0; }
  bool IsText() const;

  // Opens the decoder of a bitmap subtitle stream (AVERROR_FILTER_NOT_FOUND for any other kind).
  // Pictures are canvasW x canvasH; the subtitles' own coordinates are scaled from the decoder's
  // size, or from videoW x videoH when the stream gives none. shiftUs moves subtitle times onto the
  // timeline of the video frames.
  int OpenBitmap(int canvasW, int canvasH, int videoW, int videoH, int64_t shiftUs);

  // The picture shown at tUs (a new reference in out, pts unset). Earlier times than the current
  // picture keep it: the reader never goes back. A damaged subtitle stream ends the subtitles
  // (the last picture stays); only a failed allocation is an error.
  int PictureAt(int64_t tUs, AVFrame* out);

 private:
  struct Entry {
    int64_t startUs = 0;
    int64_t endUs = 0;  // INT64_MAX when the subtitle gives no end
    AVSubtitle subtitle{};
  };

  bool Decode(Entry& entry);
  bool Queued(size_t count);
  int Advance();
  int Render(const AVSubtitle& subtitle, AVFrame* out);
  int Transparent(AVFrame* out);

  MCDeMuxerBase demuxer;
  MCDeCoderBase decoder;
  PacketPtr packet = MakePacket();
  std::deque<Entry> queue;
  bool inputEnded = false;
  int canvasW = 0, canvasH = 0, videoW = 0, videoH = 0;
  int64_t shiftUs = 0;

  FramePtr current = MakeFrame();
  FramePtr blank;
  bool currentBlank = true;
  int64_t currentStartUs = INT64_MIN;
  int64_t currentEndUs = INT64_MIN;
};
