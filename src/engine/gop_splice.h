#pragma once
// Keeps a video whole while only a time range of it is re-encoded. The GOPs (key frame to key
// frame) that touch the range are encoded separately by an ordinary job (the "middle"); the video
// packets before and after them and all of the sound are copied from the source as they are, so
// those parts are byte-identical to it. Works on H.264 and HEVC with their parameter sets in the
// container's header (MP4, MOV, Matroska), without display rotation and with closed GOPs. The
// middle carries its own parameter sets in-band; H.264 middles number them apart from the source's,
// HEVC ones cannot, so there the source's are repeated in front of the key frame where copying
// resumes (that one packet then differs from the source's by them). Runs on the caller's thread.
#include <cstdint>
#include <string>

#include "engine/mc_converter.h"
#include "engine/mc_error.h"

// What MCFindGopWindow and MCSpliceGops return when the source or the middle does not allow a
// splice: AVERROR(ENOSYS).
extern const int kSpliceNotPossible;

struct MCGopWindow {
  // Source video times in microseconds from the stream's start: the last key frame at or before
  // the range's start, and the first key frame at or after its end (INT64_MAX: none, to the end).
  int64_t fromUs = 0;
  int64_t toUs = INT64_MAX;
};

// Finds the GOPs that [startUs, endUs) touches (endUs INT64_MAX: to the end). Returns 0, or
// AVERROR(ENOSYS) when the source cannot be spliced (another codec, parameter sets in-band,
// display rotation, no key frame), or another negative code when it cannot be read.
int MCFindGopWindow(const std::string& inputPath, int64_t startUs, int64_t endUs, MCGopWindow* window);

// The options an encoder of the middle needs: no reordered (B) pictures, so that its timestamps fit
// between the copied packets, and (H.264) parameter set ids apart from the source's.
void MCMiddleEncoderOptions(MCConvertParam& param);

// Writes outputPath from the source and the middle (the source's [fromUs, toUs) encoded alone, video
// only, starting at 0). Returns 0, AVERROR(ENOSYS) when the middle does not match the source's
// codec, size and pixel format or reorders pictures (nothing written then), or another negative
// code with error filled. The output takes its name as the engine's outputs do (nameTaken);
// takenPath receives the name it got.
int MCSpliceGops(const std::string& inputPath, const std::string& middlePath, const std::string& outputPath,
                 const MCGopWindow& window, MCNameTaken nameTaken, MCErrorInfo* error, std::string* takenPath);
