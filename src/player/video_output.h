#pragma once
// Where the refresh thread hands finished pictures. The widget behind it only paints the last
// image it was given; all scaling and conversion happen before, on the refresh thread.
#include <cstdint>
#include <memory>
#include <vector>

namespace player {

// A picture ready to paint: 32-bit pixels, bytes B, G, R, A, placed at (x, y) of the drawing area.
struct VideoImage {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int stride = 0;  // bytes per row
  int areaWidth = 0, areaHeight = 0;
  double ptsS = 0;
  std::vector<uint8_t> pixels;
};

class IVideoOutput {
 public:
  virtual ~IVideoOutput() = default;
  // Size of the drawing area in pixels (0 x 0 when it is hidden). Any thread.
  virtual void AreaSize(int* width, int* height) = 0;
  // Takes the newest picture, or null to clear the area to black. Never blocks on the UI thread.
  virtual void Present(std::shared_ptr<const VideoImage> image) = 0;
};

}  // namespace player
