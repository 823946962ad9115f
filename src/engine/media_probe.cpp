/*
 * Gathers the facts about a media file (duration, size, rates, codecs, tags, rotation) into one
 * MCMediaInfo. Open lets a demuxer open the file and then Read copies what FFmpeg reports, with
 * bit rates in kbit/s and durations in seconds. Where FFmpeg gives no bit rate or overall
 * duration, Read asks the MediaInfo library, which is loaded at run time on first use and may be
 * absent. Its text answers are narrowed to ASCII and parsed into numbers, and a missing library or
 * unknown value ends up as 0, so probing still succeeds without it.
 */
#include "engine/media_probe.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <vector>

#include "engine/mc_converter.h"
#include "engine/stages/demuxer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

// The MediaInfo C interface (wide-character build), resolved once per process.
class MediaInfoLibrary {
 public:
  using NewFn = void* (*)();
  using DeleteFn = void (*)(void*);
  using OpenFn = size_t (*)(void*, const wchar_t*);
  using CloseFn = void (*)(void*);
  using GetFn = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);

  // The function-local static makes the first call load the library, once even with several
  // threads; a failed load is not retried.
  static MediaInfoLibrary& Instance() {
    static MediaInfoLibrary lib;
    return lib;
  }
  bool Loaded() const { return handle != nullptr; }

  // Value of one parameter ("text" info, searched by name); empty when unknown.
  std::wstring Query(const std::string& path, int streamKind, const wchar_t* parameter) {
    if (!handle) return L"";
    std::lock_guard<std::mutex> lock(mutex);
    void* mi = newFn();
    if (!mi) return L"";
    std::wstring wpath;
    // The UTF-16 form is widened to one wchar_t per code point, since wchar_t has 32 bits on
    // Linux. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    std::u16string u16 = Utf8ToUtf16(path);
    for (size_t i = 0; i < u16.size(); ++i) {
      uint32_t cp = u16[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < u16.size()) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
        ++i;
      }
      wpath.push_back(static_cast<wchar_t>(cp));
    }
    std::wstring result;
    if (openFn(mi, wpath.c_str())) {
      const wchar_t* v = getFn(mi, streamKind, 0, parameter, 1 /* text */, 0 /* name */);
      // Copied before closeFn and deleteFn, because the text belongs to the MediaInfo object.
      if (v) result = v;
      closeFn(mi);
    }
    deleteFn(mi);
    return result;
  }

 private:
  MediaInfoLibrary() {
    void* h = dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    // All of these must resolve, though only five are called; one missing name rejects the library
    // and leaves handle null.
    static const char* kEntryPoints[] = {
        "MediaInfo_New", "MediaInfoList_New", "MediaInfo_Delete", "MediaInfoList_Delete", "MediaInfo_Open",
        "MediaInfoList_Open", "MediaInfo_Open_Buffer_Init", "MediaInfo_Open_Buffer_Continue",
        "MediaInfo_Open_Buffer_Continue_GoTo_Get", "MediaInfo_Open_Buffer_Finalize", "MediaInfo_Open_NextPacket",
        "MediaInfo_Close", "MediaInfoList_Close", "MediaInfo_Inform", "MediaInfoList_Inform", "MediaInfo_GetI",
        "MediaInfoList_GetI", "MediaInfo_Get", "MediaInfoList_Get", "MediaInfo_Output_Buffer_Get",
        "MediaInfo_Output_Buffer_GetI", "MediaInfo_Option", "MediaInfoList_Option", "MediaInfo_State_Get",
        "MediaInfoList_State_Get", "MediaInfo_Count_Get", "MediaInfoList_Count_Get", "MediaInfoList_Count_Get_Files"};
    for (const char* name : kEntryPoints) {
      if (!dlsym(h, name)) {
        dlclose(h);
        return;
      }
    }
    newFn = reinterpret_cast<NewFn>(dlsym(h, "MediaInfo_New"));
    deleteFn = reinterpret_cast<DeleteFn>(dlsym(h, "MediaInfo_Delete"));
    openFn = reinterpret_cast<OpenFn>(dlsym(h, "MediaInfo_Open"));
    closeFn = reinterpret_cast<CloseFn>(dlsym(h, "MediaInfo_Close"));
    getFn = reinterpret_cast<GetFn>(dlsym(h, "MediaInfo_Get"));
    // Set last, so a non-null handle implies that the function pointers are filled in.
    handle = h;  // kept for the life of the process
  }

  void* handle = nullptr;
  NewFn newFn = nullptr;
  DeleteFn deleteFn = nullptr;
  OpenFn openFn = nullptr;
  CloseFn closeFn = nullptr;
  GetFn getFn = nullptr;
  // Serialises queries: each holds it from creating its MediaInfo object to deleting it.
  std::mutex mutex;
};

// Non-ASCII characters become '?', which loses nothing in the digits and punctuation parsed here.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}


// Goes through whole milliseconds: 90090 ticks at 1/90000 become 1001 ms, hence 1.001. An unset or
// negative duration gives 0.
double StreamDurationSeconds(const AVStream* st) {
  if (st->duration == AV_NOPTS_VALUE || st->duration < 0) return 0.0;
  double d = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000}) / 1000.0;
  return d < 0 ? 0.0 : d;
}

}  // namespace

// FFmpeg reports the angle counterclockwise, so the sign is flipped to get clockwise degrees. No
// matrix, or one without a valid angle, counts as 0.
int MCStreamRotationDegrees(const AVStream* st) {
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  double theta = -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
  if (std::isnan(theta)) return 0;
  // Wraps the angle into 0 to 359: for -90, floor(-0.25 + 0.0025) is -1, so the result is 270.
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  return static_cast<int>(theta);
}

// Turns "01:02:03.500" into 3600 + 120 + 3.5 = 3723.5. The extra %c catches trailing text: exactly
// three conversions must succeed, so leftovers, empty text and negative parts give 0.
double ParseDurationString3(const std::string& text) {
  int h = 0, m = 0;
  double s = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &h, &m, &s, &tail) != 3) return 0.0;
  if (h < 0 || m < 0 || s < 0) return 0.0;
  return h * 3600.0 + m * 60.0 + s;
}

bool MediaInfoAvailable() { return MediaInfoLibrary::Instance().Loaded(); }

double MediaInfoGeneralDurationSeconds(const std::string& path) {
  return ParseDurationString3(Narrow(MediaInfoLibrary::Instance().Query(path, 0, L"Duration/String3")));
}

// In bits per second, 0 when unknown; strtoll stops at the first character that is not part of the
// number.
double MediaInfoBitRate(const std::string& path, int streamKind) {
  std::string v = Narrow(MediaInfoLibrary::Instance().Query(path, streamKind, L"BitRate"));
  return v.empty() ? 0.0 : static_cast<double>(std::strtoll(v.c_str(), nullptr, 10));
}

MCMediaProbe::MCMediaProbe() : demuxer(std::make_unique<MCDeMuxerBase>()) {}
MCMediaProbe::~MCMediaProbe() = default;

const MCErrorInfo& MCMediaProbe::LastError() const { return demuxer->error; }

// Both forms of the path are stored before Read, which needs them for the file name, the size and
// the MediaInfo queries.
std::optional<MCMediaInfo> MCMediaProbe::Open(const std::string& p) {
  pathUtf8 = p;
  path = Utf8ToUtf16(p);
  if (demuxer->InitDeMuxer(p.c_str(), nullptr) != 0) return std::nullopt;
  return Read();
}

std::optional<MCMediaInfo> MCMediaProbe::Read() {
  AVFormatContext* ctx = demuxer->Context();
  if (!ctx) return std::nullopt;
  MCMediaInfo info;
  info.filePath = path;
  size_t sep = pathUtf8.find_last_of("/\\");
  info.fileName = Utf8ToUtf16(sep == std::string::npos ? pathUtf8 : pathUtf8.substr(sep + 1));
  struct stat sb;
  if (::stat(pathUtf8.c_str(), &sb) == 0) info.fileSize = sb.st_size;
  // The container duration is in microseconds: 1500000 becomes 1.5.
  if (ctx->duration != AV_NOPTS_VALUE) info.duration = ctx->duration / 1000000.0;
  info.formatName = ctx->iformat && ctx->iformat->name ? ctx->iformat->name : "";

  if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, "creation_time", nullptr, 0)) info.creationTime = e->value;
  // The video stream's creation time counts only when the container has none.
  if (info.creationTime.empty() && demuxer->videoIndex >= 0)
    if (const AVDictionaryEntry* e = av_dict_get(ctx->streams[demuxer->videoIndex]->metadata, "creation_time", nullptr, 0))
      info.creationTime = e->value;

  std::string fmt = info.formatName;
  // The date tag's name depends on the container, and audioTags stores the value under that same
  // name.
  const char* dateKey = (fmt == "asf" || fmt == "wma") ? "WM/YEAR" : fmt == "mp3" ? "TYER" : "DATE";
  if (demuxer->audioIndex >= 0) {
    const AVStream* st = ctx->streams[demuxer->audioIndex];
    info.hasAudio = true;
    info.audioChannels = st->codecpar->ch_layout.nb_channels;
    info.audioBitRate = st->codecpar->bit_rate / 1000.0;
    info.audioSampleRate = st->codecpar->sample_rate;
    info.audioDuration = StreamDurationSeconds(st);
    info.audioTimeBase = st->time_base;
    info.audioCodecId = st->codecpar->codec_id;
    info.audioBits = st->codecpar->bits_per_raw_sample;
    const char* keys[] = {"ARTIST", "ALBUM", "TITLE", "GENRE", dateKey};
    for (const char* k : keys) {
      // The stream's own tag wins over the container's.
      const AVDictionaryEntry* e = av_dict_get(st->metadata, k, nullptr, 0);
      if (!e) e = av_dict_get(ctx->metadata, k, nullptr, 0);
      if (e) info.audioTags[k] = e->value;
    }
  }
  if (demuxer->videoIndex >= 0) {
    AVStream* st = ctx->streams[demuxer->videoIndex];
    info.hasVideo = true;
    const int rotation = MCStreamRotationDegrees(st);
    info.codedWidth = st->codecpar->width;
    info.codedHeight = st->codecpar->height;
    // A quarter turn swaps the displayed size: coded 1920x1080 at 90 degrees is reported as
    // 1080x1920, while codedWidth and codedHeight stay as stored.
    const bool quarterTurn = rotation == 90 || rotation == 270;
    info.width = quarterTurn ? info.codedHeight : info.codedWidth;
    info.height = quarterTurn ? info.codedWidth : info.codedHeight;
    info.sampleAspect = st->codecpar->sample_aspect_ratio;
    info.resolutionText = Utf8ToUtf16(std::to_string(info.width) + "x" + std::to_string(info.height));
    info.videoDuration = StreamDurationSeconds(st);
    AVRational r = av_guess_frame_rate(ctx, st, nullptr);
    AVRational real = st->r_frame_rate;
    // When one rate is below 1 and the other is not, the guess is taken as inverted: 1/25 against
    // a real rate of 25/1 becomes 25/1.
    if (r.num > 0 && r.den > 0 && real.num > 0 && real.den > 0 && (av_q2d(r) < 1) != (av_q2d(real) < 1))
      r = AVRational{r.den, r.num};
    // Guesses above 240 fps are replaced by 30.
    if (av_q2d(r) > 240) r = AVRational{30, 1};
    info.frameRate = r;
    // An estimate from r_frame_rate, not from the adjusted rate above: 10 s at 25 fps gives 250.
    info.frameCount = real.den > 0 ? static_cast<int64_t>(info.videoDuration * av_q2d(real)) : 0;
    // Integer division, so a rate under 1000 bit/s becomes 0 and triggers the MediaInfo fallback
    // below.
    info.videoBitRate = st->codecpar->bit_rate / 1000;
    info.videoTimeBase = st->time_base;
    info.videoCodecId = st->codecpar->codec_id;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(st->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) info.videoMetadata[e->key] = e->value;
    // Written after the metadata copy, so the matrix angle replaces a "rotate" tag of the stream,
    // as text like "90.000000".
    if (rotation != 0) {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "%lf", static_cast<double>(rotation));
      info.videoMetadata["rotate"] = buf;
    }
  }
  info.hasSubtitle = demuxer->subtitleIndex >= 0;

  // Stream kind 2 selects audio and 1 video; the general duration query uses 0.
  if (info.hasAudio && info.audioBitRate <= 0) info.audioBitRate = MediaInfoBitRate(pathUtf8, 2) / 1000.0;
  if (info.hasVideo && info.videoBitRate <= 0)
    info.videoBitRate = static_cast<int64_t>(MediaInfoBitRate(pathUtf8, 1) / 1000);
  // Without a container duration, MediaInfo's overall value also replaces both stream durations.
  if (info.duration <= 0) {
    double d = MediaInfoGeneralDurationSeconds(pathUtf8);
    if (d > 0) {
      info.duration = d;
      info.audioDuration = d;
      info.videoDuration = d;
    }
  }
  return info;
}
