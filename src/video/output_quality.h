#pragma once
// The picture quality of a video export, as the user chooses it ("输出画质" on the video pages,
// --quality on the command line, [Video] quality in config.ini), and what it means to the engine.
#include <optional>
#include <string>

#include "engine/mc_converter.h"

namespace video {

struct OutputQuality {
  enum class Kind {
    Same,    // looks like the source, at most a little above its bit rate
    Small,   // 1 Mbit/s: small files, visibly softer on large pictures
    Custom,  // customKbps
  };
  Kind kind = Kind::Same;
  int customKbps = 0;
  bool operator==(const OutputQuality&) const = default;
};

// The bit rates a custom setting may have: below 100 kbit/s H.264 falls apart even on small
// pictures; above 200 Mbit/s is more than any camera writes.
constexpr int kMinCustomKbps = 100;
constexpr int kMaxCustomKbps = 200000;
constexpr int64_t kSmallBitRate = 1000000;

// "same", "small" or a whole number of kbit/s within the limits; nothing for anything else.
std::optional<OutputQuality> ParseOutputQuality(const std::string& text);
// The text ParseOutputQuality reads back.
std::string OutputQualityText(const OutputQuality& quality);
// Sets the picture's rate and the source format keeping of an export job.
void ApplyOutputQuality(const OutputQuality& quality, MCConvertParam& param);

}  // namespace video
