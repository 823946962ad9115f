/*
 * Opens an input through libavformat, settles on one video, one audio and one subtitle stream, and
 * then serves packets, cover pictures and seeks from the context it keeps. InitDeMuxer has to
 * succeed first: without a context, packet reads return 0 with an empty packet and seeks return
 * EINVAL. The context is stored in the object as the last step of opening, so a half-opened input
 * stays out of sight of the other methods. For two formats a fixer corrects the durations just
 * before that. Another thread can end a blocking call through the interrupted flag, which
 * libavformat polls.
 */
#include "engine/stages/demuxer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "engine/media_probe.h"

namespace {

// A non-zero result makes libavformat give up its blocking call. opaque is the demuxer itself, so
// the object has to outlive its context.
int InterruptCallback(void* opaque) { return static_cast<MCDeMuxerBase*>(opaque)->interrupted ? 1 : 0; }

}  // namespace

std::string FileExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t sep = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "/a.b/clip" gives "", "/a.b/clip.TS"
  // gives "TS" with its case kept.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
  return path.substr(dot + 1);
}

std::string ExtensionToFormat(const std::string& extension) {
  std::string e = extension;
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e == "mpeg") return "mpg";
  if (e == "wma" || e == "asf") return "wmv";
  if (e == "ts" || e == "m2t" || e == "m2ts" || e == "mts") return "mpegts";
  return e;
}

MCDeMuxerBase::~MCDeMuxerBase() = default;

int MCDeMuxerBase::InitDeMuxer(const char* inPath, AVDictionary** options) {
  static const char* kWhere = "MCDeMuxerBase::InitDeMuxer";
  AVDict localOptions;
  // The options are copied and freed before the first check, so the early returns below also leave
  // the caller nothing to free.
  if (options) {
    av_dict_copy(localOptions.addr(), *options, 0);
    av_dict_free(options);
  }
  if (!inPath) {
    SetError(error, AVERROR(EINVAL), kWhere);
    return error.code;
  }
  // A second call on the same object closes the previous input here.
  formatContext.reset();
  path = inPath;
  error.file = path;  // a merge or a title reads several files: a failure names its own
  // A FIFO or device would block the open (for good, when nobody writes); a folder is no media.
  struct stat sb;
  // When stat itself fails the code goes on, and avformat_open_input reports the reason.
  if (::stat(inPath, &sb) == 0 && !S_ISREG(sb.st_mode)) {
    SetError(error, AVERROR(S_ISDIR(sb.st_mode) ? EISDIR : EINVAL), kWhere);
    if (!S_ISDIR(sb.st_mode)) error.text = kNotRegularFileText;
    return error.code;
  }
  if (!localOptions.Get("scan_all_pmts")) localOptions.Set("scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  // A picture's name is never a sequence pattern: "%d" in a path is just a character.
  if (!localOptions.Get("pattern_type")) localOptions.Set("pattern_type", "none", AV_DICT_DONT_OVERWRITE);

  // Each attempt needs a new context and its own copy of the options: a failed open frees the
  // context, and opening removes the entries it used.
  auto open = [&](const AVInputFormat* fmt, AVFormatContext** out) -> int {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return AVERROR(ENOMEM);
    ctx->interrupt_callback.callback = InterruptCallback;
    ctx->interrupt_callback.opaque = this;
    AVDict opts(localOptions);
    int rc = avformat_open_input(&ctx, path.c_str(), fmt, opts.addr());  // frees ctx on failure
    if (rc >= 0) *out = ctx;
    return rc;
  };

  AVFormatContext* ctx = nullptr;
  int rc;
  // A transport stream extension forces that demuxer; if it refuses the file, a second attempt
  // lets libavformat probe the content.
  if (ExtensionToFormat(FileExtension(path)) == "mpegts") {
    rc = open(av_find_input_format("mpegts"), &ctx);
    if (rc < 0) rc = open(nullptr, &ctx);
  } else {
    rc = open(nullptr, &ctx);
  }
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  // From here an error return closes the input through this owner.
  InputFormatPtr owned(ctx);
  struct stat st {};
  openedSizeBytes = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  rc = avformat_find_stream_info(ctx, nullptr);
  if (rc < 0) {
    SetError(error, rc, kWhere);
    return rc;
  }
  // Probing may have read a short file to its end; without this reset the first packet reads could
  // see an end of file.
  if (ctx->pb) ctx->pb->eof_reached = 0;
  // The index fields are both wish and result: a value set beforehand is requested from
  // libavformat, -1 leaves the choice to it. Audio is matched to the video stream, and subtitles
  // to the audio, or to the video when there is no audio.
  int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, videoIndex, -1, nullptr, 0);
  videoIndex = v < 0 ? -1 : v;
  int a = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, audioIndex, videoIndex, nullptr, 0);
  audioIndex = a < 0 ? -1 : a;
  int s = av_find_best_stream(ctx, AVMEDIA_TYPE_SUBTITLE, subtitleIndex, audioIndex >= 0 ? audioIndex : videoIndex,
                              nullptr, 0);
  subtitleIndex = s < 0 ? -1 : s;

  std::map<std::string, std::function<std::unique_ptr<IFmtBugfixer>()>> fixers;
  fixers["aac"] = [] { return std::make_unique<MCaacFmtBugfixer>(); };
  fixers["swf"] = [] { return std::make_unique<MCswfFmtBugfixer>(); };
  if (ctx->iformat && ctx->iformat->name) {
    // The fixer's result is ignored on purpose of the flow: when it returns false, the durations
    // from probing stay.
    auto it = fixers.find(ctx->iformat->name);
    if (it != fixers.end()) it->second()->Fix(ctx);
  }
  formatContext = std::move(owned);
  return 0;
}

bool MCDeMuxerBase::CutShort() const {
  if (openedSizeBytes < 0) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) < openedSizeBytes;
}

int MCDeMuxerBase::GetStreamPacket(AVPacket* packet) {
  av_packet_unref(packet);
  if (!formatContext) return 0;
  int rc = av_read_frame(formatContext.get(), packet);
  if (rc == 0) {
    // Some packets carry a decoding time only; it then stands in for the missing presentation
    // time. Both can still be unset.
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
  } else if (rc == AVERROR_EOF || rc == AVERROR(EAGAIN)) {
    error.code = rc;
  } else {
    SetError(error, rc, "MCDeMuxerBase::GetStreamPacket");
  }
  return rc;
}

int MCDeMuxerBase::GetAttachedPic(AVPacket* packet) {
  av_packet_unref(packet);
  if (!formatContext) return 0;
  AVFormatContext* ctx = formatContext.get();
  AVStream* st = nullptr;
  // The chosen video stream wins if it is itself a cover, else the first cover in file order.
  // Index 0 needs no test here because the loop starts with it.
  if (videoIndex >= 1 && (ctx->streams[videoIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    st = ctx->streams[videoIndex];
  } else {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      if (ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        st = ctx->streams[i];
        break;
      }
    }
  }
  if (!st) return 0;
  // The packet gets its own reference, so the caller can release it while the stream keeps its
  // picture.
  int rc = av_packet_ref(packet, &st->attached_pic);
  if (rc < 0) SetError(error, rc, "MCDeMuxerBase::GetAttachedPic");
  return rc;
}

void MCDeMuxerBase::DiscardStream(unsigned index) {
  if (formatContext && index < formatContext->nb_streams) formatContext->streams[index]->discard = AVDISCARD_ALL;
}

int MCDeMuxerBase::SeekStream(int streamIndex, int64_t timestamp) {
  if (!formatContext) return AVERROR(EINVAL);
  int rc = avformat_seek_file(formatContext.get(), streamIndex, INT64_MIN, timestamp, INT64_MAX, AVSEEK_FLAG_BACKWARD);
  if (rc != 0) SetError(error, rc, "MCDeMuxerBase::SeekStream");
  return rc;
}

int64_t MCDeMuxerBase::SeekSlackUs() const {
  // Longer than the groups of pictures of broadcast recordings and camcorders (half a second to a
  // few seconds); what lies between is decoded and dropped.
  constexpr int64_t kSlackUs = 20LL * 1000000;
  const AVInputFormat* f = formatContext ? formatContext->iformat : nullptr;
  if (!f || !f->name) return 0;
  const std::string name = f->name;
  // To decode from 60 s of a transport stream, a caller would seek to 40 s.
  return name == "mpegts" || name == "mpeg" || name == "mpegvideo" ? kSlackUs : 0;
}

bool MCaacFmtBugfixer::Fix(AVFormatContext* ctx) {
  // Measures the duration by hopping from ADTS header to ADTS header and counting frames, without
  // decoding anything.
  if (!ctx || !ctx->iformat || !ctx->url) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(ctx->url, "rb"), &std::fclose);
  if (!f) return false;
  // Find the first ADTS sync word; the last byte of a block is kept so a word across blocks is found.
  std::vector<unsigned char> buf(1025);
  long base = 0;
  long syncPos = -1;
  size_t carry = 0;
  while (syncPos < 0) {
    size_t n = std::fread(buf.data() + carry, 1, 1024, f.get());
    if (n == 0) break;
    size_t total = carry + n;
    for (size_t i = 0; i + 1 < total; ++i) {
      // The mask 0xF6 checks the last four sync bits and that both layer bits are zero; the
      // version and checksum bits may be either.
      if (buf[i] == 0xFF && (buf[i + 1] & 0xF6) == 0xF0) {
        // base counts the bytes read before this block. With 0xFF as byte 1023 and its partner
        // first in the next block, 1024 - 1 + 0 gives 1023.
        syncPos = base - static_cast<long>(carry) + static_cast<long>(i);
        break;
      }
    }
    base += static_cast<long>(n);
    buf[0] = buf[total - 1];
    carry = 1;
  }
  if (syncPos < 0 || std::fseek(f.get(), syncPos, SEEK_SET) != 0) return false;
  static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  int64_t frames = 0;
  int sampleRate = 0;
  unsigned char h[7];
  while (std::fread(h, 1, 7, f.get()) == 7 && h[0] == 0xFF && (h[1] & 0xF6) == 0xF0) {
    ++frames;
    sampleRate = kRates[(h[2] >> 2) & 0x0F];
    // The 13-bit length covers the header too, hence the skip of len - 7 below.
    long len = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (len < 7) break;  // a zero length would never advance
    if (std::fseek(f.get(), len - 7, SEEK_CUR) != 0) break;
  }
  if (sampleRate <= 0) return false;
  // A frame holds 1024 samples: at 44100 Hz that is 23220 us rounded up, so 1000 frames give 23.22
  // s. The rate is that of the last header read.
  int64_t durationUs = static_cast<int64_t>(std::ceil(1024.0 * 1000000.0 / sampleRate)) * frames;
  if (durationUs < 0) return false;
  ctx->duration = durationUs;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      st->duration = av_rescale_q(durationUs, AVRational{1, 1000000}, st->time_base);
  }
  return true;
}

bool MCswfFmtBugfixer::Fix(AVFormatContext* ctx) {
  if (!ctx || !ctx->url) return false;
  double seconds = MediaInfoGeneralDurationSeconds(ctx->url);
  if (seconds <= 0) return false;  // keep what FFmpeg found rather than a zero duration
  int64_t durationUs = static_cast<int64_t>(seconds) * 1000000;
  ctx->duration = durationUs;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    ctx->streams[i]->duration = av_rescale_q(durationUs, AVRational{1, 1000000}, ctx->streams[i]->time_base);
  return true;
}
