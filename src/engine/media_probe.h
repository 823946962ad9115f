#pragma once
// What a media file contains: the probe opens it with the engine's demuxer and fills an MCMediaInfo;
// durations and bit rates FFmpeg does not know come from the MediaInfo library, loaded at run time
// (libmediainfo.so.0). Without that library those values stay as FFmpeg found them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/mc_error.h"
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

class MCDeMuxerBase;
struct AVStream;

struct MCMediaInfo {
  std::u16string filePath;
  std::u16string fileName;
  std::string formatName;
  int64_t fileSize = 0;
  double duration = -1.0;  // seconds
  bool hasVideo = false;
  bool hasAudio = false;
  bool hasSubtitle = false;
  double audioDuration = 0.0;
  int audioSampleRate = 0;
  int audioBits = 0;
  int audioChannels = 0;
  double audioBitRate = 0.0;  // kbit/s
  int audioCodecId = 0;
  AVRational audioTimeBase{0, 1};
  std::map<std::string, std::string> audioTags;  // ARTIST, ALBUM, TITLE, GENRE and the date key
  std::string creationTime;  // the container's or video stream's "creation_time" tag as written, or empty
  // The picture as a player shows it: the stored size turned by the display rotation.
  int width = 0;
  int height = 0;
  int codedWidth = 0;  // as stored in the stream
  int codedHeight = 0;
  AVRational sampleAspect{0, 1};  // of the stored picture
  std::u16string resolutionText;  // upright, "WxH"
  double videoDuration = 0.0;
  AVRational frameRate{0, 1};
  int64_t frameCount = 0;
  int64_t videoBitRate = 0;  // kbit/s
  AVRational videoTimeBase{0, 1};
  int videoCodecId = 0;
  std::map<std::string, std::string> videoMetadata;  // "rotate" holds the display rotation when not 0
};

class MCMediaProbe {
 public:
  MCMediaProbe();
  ~MCMediaProbe();
  // Opens path (UTF-8) and reads it; no record when FFmpeg cannot open it. The demuxer's error is
  // then available through LastError().
  std::optional<MCMediaInfo> Open(const std::string& path);
  std::optional<MCMediaInfo> Read();
  const MCErrorInfo& LastError() const;

 private:
  std::unique_ptr<MCDeMuxerBase> demuxer;
  std::u16string path;
  std::string pathUtf8;
};

// The display rotation of a video stream in degrees clockwise (0, 90, 180 or 270 for quarter
// turns), as players turn the picture; 0 without a display matrix.
int MCStreamRotationDegrees(const AVStream* st);

// "H:MM:SS.mmm" -> seconds (hours x 3600 + minutes x 60 + seconds); 0 when it does not parse.
double ParseDurationString3(const std::string& text);

// Queries through the MediaInfo library; 0 when the library or the value is missing.
double MediaInfoGeneralDurationSeconds(const std::string& path);
double MediaInfoBitRate(const std::string& path, int streamKind);  // 1 video, 2 audio; bit/s
// True when libmediainfo.so.0 could be loaded with every entry point (tests use it).
bool MediaInfoAvailable();
