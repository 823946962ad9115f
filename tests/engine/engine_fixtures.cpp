/*
 * Builds media inputs for the engine tests and measures the results, mostly by running the ffmpeg
 * and ffprobe programs. Tests create clips with known content, hand them to the converter and read
 * the output back as probe fields, frame times, gray pictures or samples. Failures are not thrown:
 * helpers return false, -1, an empty result or a huge difference, which the tests then check.
 * Bitmap subtitles are the exception to the command lines, as they are encoded and muxed through
 * libav directly.
 */
#include "engine_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace enginetest {

using testsupport::Run;

// One range is already in the list on return, so a test that wants only its own ranges has to
// replace the list.
MCConvertParam ExportParam(int64_t startUs, int64_t endUs) {
  MCConvertParam p;
  p.enableAudio = true;
  // Stream copy is off, so the tests exercise decoding and encoding even where the input's codecs
  // would suit the output.
  p.allowStreamCopy = 0;
  p.videoBitRate = 1000000;
  p.quality = 0;
  p.failOnCopyWriteError = false;
  p.cutRanges.push_back(MCTimeRange{startUs, endUs});
  return p;
}

// -y replaces an existing file without asking, and -nostdin keeps ffmpeg from waiting for keys.
// The error text is printed here because callers see just a bool.
bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = Run(argv, 300);
  if (r.exitCode != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
  return r.exitCode == 0;
}

// The options come after both inputs, so ffmpeg applies them to the output file. They must not
// contain the path, which is added last.
bool MakeClip(const std::string& path, double seconds, const std::string& size, double fps,
              const std::vector<std::string>& outputOptions) {
  char src[128], tone[128];
  std::snprintf(src, sizeof src, "testsrc2=size=%s:rate=%g:duration=%g", size.c_str(), fps, seconds);
  std::snprintf(tone, sizeof tone, "sine=frequency=440:sample_rate=44100:duration=%g", seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", src, "-f", "lavfi", "-i", tone};
  args.insert(args.end(), outputOptions.begin(), outputOptions.end());
  args.push_back(path);
  return Ffmpeg(args);
}

// Gives the first stream of that type, or nullptr. The pointer leads into this result and dies
// with it.
const Fields* ProbeResult::Stream(const std::string& codecType) const {
  for (const auto& s : streams) {
    auto it = s.find("codec_type");
    if (it != s.end() && it->second == codecType) return &s;
  }
  return nullptr;
}

// Turns ffprobe's sectioned key=value text into one map per stream plus one for the format. ok
// stays false when ffprobe fails.
ProbeResult FfProbe(const std::string& path) {
  ProbeResult p;
  auto r = Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_entries",
                "stream_disposition=attached_pic:stream_tags:format_tags", path});
  if (r.exitCode != 0) return p;
  p.ok = true;
  std::istringstream in(r.out);
  std::string line;
  Fields* cur = nullptr;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      p.streams.emplace_back();
      // emplace_back may move the earlier maps, so cur is taken anew after each one and never
      // points to an older stream.
      cur = &p.streams.back();
    } else if (line == "[FORMAT]") {
      cur = &p.format;
    } else if (line.size() > 2 && line[0] == '[' && line[1] == '/') {
      cur = nullptr;
    } else if (cur) {
      size_t eq = line.find('=');
      // Splits at the first '=', so a tag value may contain more of them.
      if (eq != std::string::npos) (*cur)[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return p;
}

// Times are those of decoded frames, in ffprobe's output order. Frames without a time are left
// out, and a failed run gives an empty list.
std::vector<double> FrameTimes(const std::string& path, const std::string& selector) {
  auto r = Run({"ffprobe", "-v", "error", "-select_streams", selector, "-show_entries", "frame=pts_time", "-of",
                "csv=p=0", path});
  std::vector<double> times;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()));
  return times;
}

// Decodes the whole stream instead of trusting a count stored in the header. A failure gives -1,
// which no expected count can match.
int DecodedFrames(const std::string& path) {
  auto r = Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atoi(r.out.c_str()) : -1;
}

// Brightness encodes time: a frame at T has level T * lumaPerSecond, modulo 256. Keep seconds *
// lumaPerSecond under 256 or two times share a level; 60 s at 4 gives 240. -qp 0 avoids encoding
// loss in the levels.
bool MakeTimeRamp(const std::string& path, double seconds, double fps, double lumaPerSecond) {
  char src[160];
  std::snprintf(src, sizeof src, "color=c=black:size=64x48:rate=%g:duration=%g,format=gray,geq=lum='mod(T*%g,256)'",
                fps, seconds, lumaPerSecond);
  return Ffmpeg({"-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-pix_fmt", "yuv420p",
                 "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25", "-c:a", "aac", "-b:a", "32k",
                 path});
}

// Returns the first frame at or after t as width * height bytes, row by row, or an empty string if
// there is none, for example when t lies past the end.
std::string GrayFrameAt(const std::string& path, double t, int* width, int* height) {
  char ts[32];
  std::snprintf(ts, sizeof ts, "%.3f", t);
  auto info = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                   "csv=p=0", path});
  int w = 0, h = 0;
  std::sscanf(info.out.c_str(), "%d,%d", &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  // Decoding from the start keeps the choice of frame exact (no key-frame seeking).
  auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf",
                std::string("select='gte(t\\,") + ts + ")'", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray",
                "-"});
  // Gray has one byte per pixel, so any other size means a missing or partial frame.
  if (r.exitCode != 0 || w <= 0 || h <= 0 || r.out.size() != static_cast<size_t>(w) * h) return "";
  return r.out;
}

// Without passthrough ffmpeg could repeat or drop frames to even out the rate, hiding what the
// file really holds.
std::string GrayFrames(const std::string& path, int width, int height) {
  auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf",
                "scale=" + std::to_string(width) + ":" + std::to_string(height), "-vsync", "passthrough", "-f",
                "rawvideo", "-pix_fmt", "gray", "-"});
  return r.exitCode == 0 ? r.out : "";
}

// Mixes the first audio stream down to mono at the given rate, so sample i lies at i / rate
// seconds. The bytes are joined low byte first, independent of the host's byte order.
std::vector<int16_t> PcmMono(const std::string& path, int rate) {
  auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar",
                std::to_string(rate), "-f", "s16le", "-"});
  std::vector<int16_t> s(r.out.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(r.out[2 * i]) | (static_cast<uint8_t>(r.out[2 * i + 1]) << 8));
  return s;
}

double MeanAbsDiff(const std::string& a, const std::string& b) {
  // Missing or unequal pictures count as hugely different, so a check for similarity fails instead
  // of passing on no data.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) - static_cast<int>(static_cast<uint8_t>(b[i])));
  return sum / a.size();
}

// -1 stands for a null map, a missing key or a value of N/A, so callers need not test for them
// separately.
double ToDouble(const Fields* f, const std::string& key) {
  if (!f) return -1;
  auto it = f->find(key);
  if (it == f->end() || it->second == "N/A") return -1;
  return std::atof(it->second.c_str());
}

bool MakeBitmapSubtitles(const std::string& path, int width, int height, const std::vector<BoxCue>& cues) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVFormatContext* oc = nullptr;
  if (!codec || avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()) < 0) return false;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  AVStream* st = enc ? avformat_new_stream(oc, nullptr) : nullptr;
  // From here on ok carries the result and later steps are skipped once it is false, so the
  // cleanup at the end runs on every path.
  bool ok = st != nullptr;
  if (ok) {
    enc->width = width;
    enc->height = height;
    enc->time_base = AVRational{1, 1000};
    // The parameters are copied after opening, since the encoder creates its header data there and
    // the muxer needs it.
    ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(st->codecpar, enc) >= 0;
    st->time_base = AVRational{1, 1000};
  }
  ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
  for (const BoxCue& c : cues) {
    if (!ok) break;
    // Each pixel has index 1, the opaque white entry of the palette below, so the cue is a solid
    // box.
    std::vector<uint8_t> indices(static_cast<size_t>(c.w) * c.h, 1);
    uint32_t palette[4] = {0x00000000u, 0xffffffffu, 0xff000000u, 0xff808080u};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = c.x;
    rect.y = c.y;
    rect.w = c.w;
    rect.h = c.h;
    rect.nb_colors = 4;
    rect.data[0] = indices.data();
    rect.linesize[0] = c.w;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    // Units differ: pts counts microseconds, end_display_time milliseconds from the start. A cue
    // from 1.0 s to 2.0 s gives 1000000 and 1000.
    sub.pts = static_cast<int64_t>(c.startS * AV_TIME_BASE);
    sub.end_display_time = static_cast<uint32_t>((c.endS - c.startS) * 1000);
    std::vector<uint8_t> buf(1 << 20);
    int size = avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), &sub);
    AVPacket* pkt = av_packet_alloc();
    ok = size > 0 && pkt && av_new_packet(pkt, size) >= 0;
    if (ok) {
      std::copy(buf.begin(), buf.begin() + size, pkt->data);
      pkt->stream_index = st->index;
      // Packet times are in milliseconds, matching the stream's time base of 1/1000.
      pkt->pts = pkt->dts = static_cast<int64_t>(c.startS * 1000);
      pkt->duration = static_cast<int64_t>((c.endS - c.startS) * 1000);
      ok = av_interleaved_write_frame(oc, pkt) >= 0;
    }
    // Runs for failed cues too; av_packet_free accepts a null packet.
    av_packet_free(&pkt);
  }
  if (ok) ok = av_write_trailer(oc) >= 0;
  // The file must be closed before the context that holds its handle is freed.
  if (oc->pb) avio_closep(&oc->pb);
  avcodec_free_context(&enc);
  avformat_free_context(oc);
  if (!ok) std::fprintf(stderr, "could not write bitmap subtitles to %s\n", path.c_str());
  return ok;
}

}  // namespace enginetest

extern "C" {
#include <libavutil/log.h>
}

namespace {
// The engine runs in this process; FFmpeg's own log would bury the test output.
const int kQuietFfmpeg = (av_log_set_level(AV_LOG_QUIET), 0);
}  // namespace
