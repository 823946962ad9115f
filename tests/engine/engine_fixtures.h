#pragma once
// Fixtures for the engine tests: media made with the ffmpeg tool, facts read back with ffprobe or by
// decoding, never from the engine's own report.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/mc_converter.h"
#include "test_support.h"

namespace enginetest {

// The settings of the program's video export, over one range (the whole input by default).
MCConvertParam ExportParam(int64_t startUs = 0, int64_t endUs = INT64_MAX);

// Runs ffmpeg -v error -y ARGS; true on success (the failure text goes to the test log).
bool Ffmpeg(const std::vector<std::string>& args);

// A testsrc2 + sine clip: seconds long, size WxH, fps, written with the given extra output options.
bool MakeClip(const std::string& path, double seconds, const std::string& size = "160x120", double fps = 25,
              const std::vector<std::string>& outputOptions = {});

using Fields = std::map<std::string, std::string>;
struct ProbeResult {
  bool ok = false;
  Fields format;
  std::vector<Fields> streams;
  const Fields* Stream(const std::string& codecType) const;  // first stream of that type
};
ProbeResult FfProbe(const std::string& path);

// Presentation times (seconds) of every decoded frame of the first video or audio stream.
std::vector<double> FrameTimes(const std::string& path, const std::string& selector = "v:0");

// Number of decoded frames of the first video stream (also for containers without pts, like AVI).
int DecodedFrames(const std::string& path);
// A clip whose picture brightness encodes its time: luma = (t x lumaPerSecond) mod 256.
bool MakeTimeRamp(const std::string& path, double seconds, double fps, double lumaPerSecond);

// One decoded picture at time t (seconds) as gray bytes at its own size; empty on failure.
std::string GrayFrameAt(const std::string& path, double t, int* width = nullptr, int* height = nullptr);
// All decoded pictures as gray bytes of the given size, concatenated.
std::string GrayFrames(const std::string& path, int width, int height);
// Mono 16-bit samples at the given rate of the first audio stream.
std::vector<int16_t> PcmMono(const std::string& path, int rate);

// A white box shown from startS to endS, in the coordinates of a width x height subtitle frame.
struct BoxCue {
  double startS, endS;
  int x, y, w, h;
};
// A Matroska file holding one DVD (bitmap) subtitle stream with the given cues, written through the
// FFmpeg libraries (the ffmpeg tool cannot make bitmap subtitles from scratch).
bool MakeBitmapSubtitles(const std::string& path, int width, int height, const std::vector<BoxCue>& cues);

double MeanAbsDiff(const std::string& a, const std::string& b);
double ToDouble(const Fields* f, const std::string& key);

}  // namespace enginetest
