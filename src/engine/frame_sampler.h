#pragma once
// A bounded sample of a video's frames spread evenly over a time range, for analysis that needs
// many different pictures of one clip but not every picture (finding and estimating a static
// logo). A short range is decoded straight through and the frames nearest the sample times kept; a
// long one is sought sample by sample, each time keeping the key frame found there, so the work
// does not grow with the video's length. No Qt; the caller's thread.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/mc_error.h"

struct AVFrame;

struct MCSampleRequest {
  int64_t startUs = 0;
  int64_t endUs = INT64_MAX;  // INT64_MAX: to the end of the video
  int count = 40;             // at most this many frames
  int grayMaxSide = 0;        // > 0: frames handed out as GRAY8 scaled down to fit this, else as decoded
  bool everyFrame = false;    // a straight run hands out frames nothing refers to as well
};

struct MCSampleInfo {
  int width = 0;  // stored (decoded) size and format
  int height = 0;
  int pixFmt = -1;
  int rotationDeg = 0;     // display rotation, clockwise
  int64_t durationUs = 0;  // 0 when unknown
  int delivered = 0;
};

// frame: the picture (stored orientation); tUs: its time from the start of the file. Return false
// to stop early.
using MCSampleSink = std::function<bool(const AVFrame& frame, int64_t tUs)>;

// 0 with at least one frame delivered, else a negative AVERROR code with *error saying why.
int MCSampleFrames(const std::string& path, const MCSampleRequest& request, const MCSampleSink& sink,
                   MCSampleInfo* info, MCErrorInfo* error);
