#pragma once
// Rules of the play bar, free of the toolkit so that the page turning bar positions into media
// times can share them: the slider value under a mouse position on the rail, where a value sits on
// the rail, and the time text of the hover tip.
#include <cstdint>
#include <string>

namespace player {

// A duration the player could not tell (INT64_MIN or any negative value).
inline bool IsKnownDuration(int64_t durationUs) { return durationUs >= 0; }

// The slider value under xPx on a rail starting at railStartPx and railLengthPx long:
// (x - start) * (maximum - minimum + 1) / length + minimum, clamped to [minimum, maximum].
// minimum when the rail has no length.
int BarValueAt(int xPx, int railStartPx, int railLengthPx, int minimum, int maximum);

// The x of value on that rail, for drawing: railStartPx at minimum, railStartPx + length at maximum.
int BarPixelOf(int value, int railStartPx, int railLengthPx, int minimum, int maximum);

// The media time of a slider value: durationUs * value / maximum. -1 when the duration is unknown
// or the slider has no positive maximum to scale by.
int64_t BarTimeUs(int64_t durationUs, int value, int maximum);

// "HH:MM:SS.t" with the tenths truncated; "未知" (UTF-8) for a negative time.
std::string BarTimeText(int64_t timeUs);

}  // namespace player
