#include "wm_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace wmtest {

ScopedApp::ScopedApp() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "test_watermark";
  static char* argv[] = {arg0, nullptr};
  app_ = new QGuiApplication(argc, argv);
}

ScopedApp::~ScopedApp() { delete app_; }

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

QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation) {
  // Big-endian TIFF header, one IFD with a single SHORT entry: Orientation (0x0112).
  QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
  tiff += QByteArray("\x00\x01", 2);
  tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
  tiff += char(0);
  tiff += char(orientation);
  tiff += QByteArray(2, '\0');
  tiff += QByteArray(4, '\0');  // no next IFD
  QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  const int length = payload.size() + 2;
  QByteArray app1("\xff\xe1", 2);
  app1 += char((length >> 8) & 0xff);
  app1 += char(length & 0xff);
  app1 += payload;
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

QByteArray EncodeImage(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

bool WriteBytes(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::string ToUtf8(const QString& s) { return s.toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

}  // namespace wmtest
