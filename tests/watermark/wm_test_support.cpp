#include "wm_test_support.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace wmtest {

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "test_watermark";
  static char* argv[] = {arg0, nullptr};
  new QGuiApplication(argc, argv);  // lives until the process ends
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

QImage Gradient(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int r = 40 + 160 * x / std::max(1, width - 1);
      const int g = 40 + 160 * y / std::max(1, height - 1);
      const int b = 40 + 80 * (x + y) / std::max(1, width + height - 2);
      line[x] = qRgb(r, g, b);
    }
  }
  return img;
}

bool WriteImage(const QImage& image, const std::string& path, int quality) {
  QImageWriter writer(QString::fromStdString(path));
  writer.setQuality(quality);
  return writer.write(image);
}

QImage ReadImage(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(true);
  return reader.read();
}

int ColourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

double MeanDifference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      n += 3;
    }
  }
  return n ? sum / n : 0;
}

std::string ToUtf8(const QString& s) { return s.toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

}  // namespace wmtest
