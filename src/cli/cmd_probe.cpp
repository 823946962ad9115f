// kelvora-cli probe FILE...: one JSON object per file on stdout. Width and height are the upright
// picture's (display rotation applied); coded_width and coded_height are as stored.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "engine/mc_converter.h"
#include "engine/media_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

// Builds a quoted JSON string. The bytes are read as unsigned so that those from 0x80 up, parts of
// UTF-8 characters, are not taken for control characters below 0x20.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // Bytes that are not UTF-8 would make the whole line invalid JSON.
  return Utf16ToUtf8(Utf8ToUtf16(out)) + "\"";
}

// Keeps six significant digits: 12345.678 becomes 12345.7, and 1234567 becomes 1.23457e+06, which
// is still valid JSON.
std::string JsonNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.6g", v);
  return buf;
}

// Id 0 is FFmpeg's "no codec" and gives an empty string, where avcodec_get_name would say "none".
std::string CodecName(int id) { return id ? avcodec_get_name(static_cast<AVCodecID>(id)) : ""; }

// Each field after the first brings its own leading comma, so a new one can be added anywhere
// before the closing brace.
std::string Describe(const std::string& file, const MCMediaInfo& info) {
  std::string j = "{\"file\": " + JsonString(file);
  j += ", \"duration\": " + JsonNumber(info.duration);
  j += ", \"format\": " + JsonString(info.formatName);
  j += ", \"size\": " + std::to_string(info.fileSize);
  j += ", \"width\": " + std::to_string(info.width);
  j += ", \"height\": " + std::to_string(info.height);
  j += ", \"coded_width\": " + std::to_string(info.codedWidth);
  j += ", \"coded_height\": " + std::to_string(info.codedHeight);
  // A denominator of 0 is reported as a rate of 0. A rate of 30000/1001 is printed as 29.97.
  double fps = info.frameRate.den ? static_cast<double>(info.frameRate.num) / info.frameRate.den : 0.0;
  j += ", \"frame_rate\": " + JsonNumber(fps);
  // A missing stream gives null, which differs from the empty string of a stream without a codec
  // id.
  j += ", \"video_codec\": " + (info.hasVideo ? JsonString(CodecName(info.videoCodecId)) : std::string("null"));
  j += ", \"audio_codec\": " + (info.hasAudio ? JsonString(CodecName(info.audioCodecId)) : std::string("null"));
  j += ", \"sample_rate\": " + std::to_string(info.audioSampleRate);
  j += ", \"channels\": " + std::to_string(info.audioChannels);
  j += ", \"video_bit_rate_kbps\": " + std::to_string(info.videoBitRate);
  j += ", \"audio_bit_rate_kbps\": " + JsonNumber(info.audioBitRate);
  auto rot = info.videoMetadata.find("rotate");
  // The rotation is stored as text; a missing tag or one that does not start with a number gives
  // 0.
  j += ", \"rotation\": " + JsonNumber(rot == info.videoMetadata.end() ? 0.0 : std::atof(rot->second.c_str()));
  j += ", \"has_subtitle\": " + std::string(info.hasSubtitle ? "true" : "false");
  j += "}";
  return j;
}

}  // namespace

// A file that fails gets an error line and sets the status to 1 for good, but the files after it
// are still probed.
int RunProbe(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelvora-cli probe FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string file = argv[i];
    // A new probe for each file keeps LastError from carrying over.
    MCMediaProbe probe;
    auto info = probe.Open(file);
    std::string line;
    if (!info) {
      std::string text = probe.LastError().text.empty() ? ErrorText(AVERROR_INVALIDDATA) : probe.LastError().text;
      line = "{\"file\": " + JsonString(file) + ", \"error\": " + JsonString(text) + "}";
      status = 1;
    } else if (!info->hasVideo && !info->hasAudio) {
      // A file that opens but has neither video nor audio counts as a failure too.
      line = "{\"file\": " + JsonString(file) + ", \"error\": " + JsonString(ErrorText(AVERROR_STREAM_NOT_FOUND)) + "}";
      status = 1;
    } else {
      line = Describe(file, *info);
    }
    std::printf("%s\n", line.c_str());
    // Flushing per file lets a program reading the pipe have each result before the next file is
    // opened.
    std::fflush(stdout);
  }
  return status;
}
