#pragma once
// A woven texture of a few pixels' period (two crossing waves): a smooth fill blurs it away, a
// texture-copying one keeps it, so removal tests can tell the two apart.
#include <QImage>
#include <QtGlobal>

#include <cmath>

namespace testsupport {

inline QImage WovenTexture(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double v = 60 * std::sin(x * 0.9) * std::sin(y * 0.7) + 30 * std::sin((x + 2 * y) * 0.31);
      img.setPixel(x, y, qRgb(qBound(0, int(120 + v), 255), qBound(0, int(100 + v / 2), 255), qBound(0, int(90 - v / 3), 255)));
    }
  return img;
}

}  // namespace testsupport
