/*
 * Turns a quality setting from text into a value, back into text, and into the rate fields of an
 * export job. Custom rates stay in kbit/s until the job is filled in, and only parsing checks
 * their limits.
 */
#include "video/output_quality.h"

#include <cstdlib>

namespace video {

std::optional<OutputQuality> ParseOutputQuality(const std::string& text) {
  if (text == "same") return OutputQuality{};
  if (text == "small") return OutputQuality{OutputQuality::Kind::Small, 0};
  // Nine digits at most fit even a 32-bit long, so strtol cannot overflow; signs and spaces are
  // refused, while "0500" passes as 500.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long kbps = std::strtol(text.c_str(), nullptr, 10);
  if (kbps < kMinCustomKbps || kbps > kMaxCustomKbps) return std::nullopt;
  return OutputQuality{OutputQuality::Kind::Custom, static_cast<int>(kbps)};
}

std::string OutputQualityText(const OutputQuality& quality) {
  switch (quality.kind) {
    case OutputQuality::Kind::Small: return "small";
    case OutputQuality::Kind::Custom: return std::to_string(quality.customKbps);
    case OutputQuality::Kind::Same: break;
  }
  return "same";
}

void ApplyOutputQuality(const OutputQuality& quality, MCConvertParam& param) {
  param.keepSourceFormat = true;
  param.quality = 0;
  switch (quality.kind) {
    case OutputQuality::Kind::Same:
      param.videoRate = MCVideoRate::LikeSource;
      param.videoBitRate = 0;
      break;
    case OutputQuality::Kind::Small:
      param.videoRate = MCVideoRate::Param;
      param.videoBitRate = kSmallBitRate;
      break;
    case OutputQuality::Kind::Custom:
      param.videoRate = MCVideoRate::Param;
      // Widened before multiplying: a customKbps above 2147483, set without parsing, would
      // overflow a 32-bit int.
      param.videoBitRate = static_cast<int64_t>(quality.customKbps) * 1000;
      break;
  }
}

}  // namespace video
