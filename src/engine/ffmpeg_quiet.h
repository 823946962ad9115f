#pragma once
// Trying something that may well fail (a hardware encoder on a machine without the hardware) makes
// FFmpeg print error lines that are no error of the job. While a FfmpegQuietScope lives on a
// thread, whoever routes FFmpeg's log (the platform layer's callback) treats that thread's lines
// as debug lines. Thread-local: other threads' lines and FFmpeg's global log level are untouched.

class FfmpegQuietScope {
 public:
  FfmpegQuietScope();
  ~FfmpegQuietScope();
  FfmpegQuietScope(const FfmpegQuietScope&) = delete;
  FfmpegQuietScope& operator=(const FfmpegQuietScope&) = delete;
};

// True while a FfmpegQuietScope lives on the calling thread.
bool FfmpegQuietOnThisThread();
