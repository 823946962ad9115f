// Helper of bench_photo.sh, built by the script itself (g++ and pkg-config). Qt only, so that the
// floor pays for nothing but decoding and encoding:
//
//   photo_bench_tools make-photos DIR COUNT WIDTH HEIGHT   photo_NN.jpg, smooth content with fine
//                                                          grain, JPEG quality 92
//   photo_bench_tools floor OUTDIR PHOTO...                decode and encode each photo at quality
//                                                          100 with Qt and nothing else: the floor
//                                                          of photo-add
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

int MakePhotos(const char* dir, int count, int width, int height) {
  QDir().mkpath(QString::fromLocal8Bit(dir));
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int n = 0; n < count; ++n) {
    QImage img(width, height, QImage::Format_RGB32);
    const int shift = n * 37;
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < width; ++x) {
        const int r = 30 + 180 * ((x + shift) % width) / width + grain(rng);
        const int g = 40 + 160 * y / height + grain(rng);
        const int b = 60 + 100 * ((x + y + shift) % (width + height)) / (width + height) + grain(rng);
        line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "photo_%02d.jpg", n + 1);
    QImageWriter writer(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
    writer.setQuality(92);
    if (!writer.write(img)) {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}

int Floor(const char* outDir, int count, char** photos) {
  for (int i = 0; i < count; ++i) {
    QImageReader reader(QString::fromLocal8Bit(photos[i]));
    reader.setAutoTransform(true);
    const QImage img = reader.read();
    if (img.isNull()) {
      std::fprintf(stderr, "cannot read %s\n", photos[i]);
      return 1;
    }
    QImageWriter writer(QDir(QString::fromLocal8Bit(outDir)).filePath(QFileInfo(reader.fileName()).fileName()));
    writer.setQuality(100);
    if (!writer.write(img)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && !std::strcmp(argv[1], "make-photos")) return MakePhotos(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc >= 4 && !std::strcmp(argv[1], "floor")) {
    QGuiApplication app(argc, argv);  // the same set-up photo-add has (image plugins)
    return Floor(argv[2], argc - 3, argv + 3);
  }
  std::fprintf(stderr, "usage: see the comment at the top of photo_bench_tools.cpp\n");
  return 2;
}
