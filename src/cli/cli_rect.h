#pragma once
// The X,Y,W,H rectangles of photo-remove and video-remove, under one set of rules: four integers,
// W and H from 1 to 1,000,000, X and Y from -1,000,000 to 1,000,000. A rectangle may reach past
// the picture's edges (only the part inside counts) but must have a pixel inside it.
#include <QSize>

#include <optional>
#include <string>

namespace cli {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The rectangle, or nothing with the reason in problem (Simplified Chinese, naming the text).
std::optional<PixelRect> ParsePixelRect(const std::string& text, std::string* problem);

// True when the rectangle has at least one pixel inside a picture of `size`.
bool MeetsPicture(const PixelRect& r, QSize size);

// The rectangle cut to a picture of `size`; empty when it has no pixel inside.
PixelRect ClipToPicture(const PixelRect& r, QSize size);

}  // namespace cli
