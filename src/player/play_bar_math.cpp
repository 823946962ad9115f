/*
 * Maps mouse positions to slider values and back, then values to media times and their text. The
 * two mappings divide the rail differently, so a round trip need not return the same pixel.
 */
#include "player/play_bar_math.h"

#include <algorithm>
#include <cstdio>

namespace player {

int BarValueAt(int xPx, int railStartPx, int railLengthPx, int minimum, int maximum) {
  if (maximum < minimum || railLengthPx <= 0) return minimum;
  const int64_t span = static_cast<int64_t>(maximum) - minimum + 1;
  // Each value owns an equal share of the rail. For 0 to 99 on 200 pixels from 100, x = 150 gives
  // 25, while x = 300 gives 100 and is clamped to 99.
  const int64_t v = (static_cast<int64_t>(xPx) - railStartPx) * span / railLengthPx + minimum;
  return static_cast<int>(std::clamp<int64_t>(v, minimum, maximum));
}

int BarPixelOf(int value, int railStartPx, int railLengthPx, int minimum, int maximum) {
  if (maximum <= minimum) return railStartPx;
  const int64_t v = std::clamp(value, minimum, maximum);
  return railStartPx + static_cast<int>((v - minimum) * railLengthPx / (static_cast<int64_t>(maximum) - minimum));
}

int64_t BarTimeUs(int64_t durationUs, int value, int maximum) {
  if (!IsKnownDuration(durationUs) || maximum <= 0) return -1;
  // 128 bits: a long duration times a large slider value passes 2^63.
  const __int128 t = static_cast<__int128>(durationUs) * value / maximum;
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

std::string BarTimeText(int64_t timeUs) {
  if (timeUs < 0) return "未知";
  const int64_t seconds = timeUs / 1000000;
  char text[48];
  // Hours are not wrapped at 24. 3725400000 gives 01:02:05.4.
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(timeUs / 100000 % 10));
  return text;
}

}  // namespace player
