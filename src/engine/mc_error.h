#pragma once
// The error record every engine component keeps, and the one routine that fills it.
#include <string>

struct MCErrorInfo {
  int code = 0;       // FFmpeg error code (negative), 0 when no error
  std::string where;  // operation that failed, e.g. "MCDeMuxerBase::InitDeMuxer"
  std::string text;   // user-facing text (UTF-8)
  std::string file;   // the input being read when it failed, when the demuxer knows it
};

// Stores code and where, and the user-facing text for code: the first matching row of the
// engine's error table, else FFmpeg's own description. Thread-safe (the table is immutable).
void SetError(MCErrorInfo& info, int code, const char* where);

// The user-facing text SetError would store for code.
std::string ErrorText(int code);

// The text for an input that is a FIFO, a device or a socket: opening it could block for good.
inline constexpr const char* kNotRegularFileText = "不是普通文件";
