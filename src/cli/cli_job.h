#pragma once
// Runs one engine job for a command: a progress bar on a terminal, Ctrl-C stops it (the engine then
// removes what it wrote), and the failure in one line: "kelvora-cli COMMAND: FILE: text (where)".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/mc_converter.h"

// Exit status 0 (done) or 1 (failed or interrupted). A failure names the file at fault: the input
// the engine was reading (file when it does not say), or output when writing it failed (a name
// taken meanwhile, a missing folder).
int RunEngineJob(const char* command, const std::string& file, const std::function<int(MCConverter&)>& job,
                 const std::string& output = {});

// Prints the refusal and returns true when path exists: an existing output may be the user's only
// copy of something and is never replaced.
bool OutputTaken(const char* command, const std::string& path);

// The input's length in microseconds as its probe reports it; -1 when it is not a regular file (a
// FIFO would block the probe), cannot be read or has no known length.
int64_t InputDurationUs(const std::string& path);

// "12.5" for 12500000 microseconds: times in messages.
std::string SecondsText(int64_t us);

// Prints the refusal and returns true when path exists but is no regular file: a folder, or a
// FIFO or device, whose open could block for good. A missing file is left to the engine to report.
bool InputRefused(const char* command, const std::string& path);

// The settings of the program's video export (1 Mbit/s video, the container's default codecs) with
// stream copy allowed where an operation leaves a stream as it is.
MCConvertParam CliExportParam();
