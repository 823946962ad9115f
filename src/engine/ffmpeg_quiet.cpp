/*
 * Counts nested scopes per thread, so an inner one's end keeps quiet.
 */
#include "engine/ffmpeg_quiet.h"

namespace {
thread_local int quietDepth = 0;
}  // namespace

FfmpegQuietScope::FfmpegQuietScope() { ++quietDepth; }
FfmpegQuietScope::~FfmpegQuietScope() { --quietDepth; }

bool FfmpegQuietOnThisThread() { return quietDepth > 0; }
