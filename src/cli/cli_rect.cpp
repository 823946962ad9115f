/*
 * Reads a pixel rectangle from command-line text and cuts it to a picture. Parsing accepts
 * negative corners and sizes beyond the picture, which clipping then deals with.
 */
#include "cli_rect.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace cli {

namespace {

// Far beyond any picture, and small enough that X + W never overflows.
constexpr long long kMaxCoordinate = 1000000;

// Twelve characters always fit a long long, so strtoll cannot overflow. The end check rejects
// trailing text such as "12px", and the callers' bounds fit an int, which keeps the cast exact.
std::optional<int> ParseInt(const std::string& text, long long lo, long long hi) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<PixelRect> ParsePixelRect(const std::string& text, std::string* problem) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find(',', start);
    // Empty parts are kept, so "1,,3,4" fails as a bad number and "1,2,3,4," as five parts.
    parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  const auto fail = [&](const std::string& why) -> std::optional<PixelRect> {
    *problem = "--rect '" + text + "'：" + why;
    return std::nullopt;
  };
  if (parts.size() != 4) return fail("应为 X,Y,W,H 四个整数（像素）");
  const auto x = ParseInt(parts[0], -kMaxCoordinate, kMaxCoordinate), y = ParseInt(parts[1], -kMaxCoordinate, kMaxCoordinate);
  if (!x || !y) return fail("X 和 Y 应为 -1000000 到 1000000 的整数");
  const auto w = ParseInt(parts[2], 1, kMaxCoordinate), h = ParseInt(parts[3], 1, kMaxCoordinate);
  if (!w || !h) return fail("W 和 H 应为 1 到 1000000 的整数，区域不能为空");
  return PixelRect{*x, *y, *w, *h};
}

bool MeetsPicture(const PixelRect& r, QSize size) {
  const PixelRect c = ClipToPicture(r, size);
  return c.w > 0 && c.h > 0;
}

// Works on edges instead of sizes: -20,10,100,50 on a 60x40 picture has left 0, top 10, right 60
// and bottom 40, giving 0,10,60,30.
PixelRect ClipToPicture(const PixelRect& r, QSize size) {
  const long long left = std::max<long long>(0, r.x), top = std::max<long long>(0, r.y);
  const long long right = std::min<long long>(size.width(), static_cast<long long>(r.x) + r.w);
  const long long bottom = std::min<long long>(size.height(), static_cast<long long>(r.y) + r.h);
  // Touching an edge is no overlap: X = 60 on a picture 60 wide gives the empty result.
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

}  // namespace cli
