// The finer removal: closer to the photo that never had the mark than Telea on texture, and
// nothing outside the mark changes, whatever the mark's shape and place.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "test_support.h"
#include "watermark/fine_inpaint.h"
#include "wm_test_support.h"

namespace {

// Woven texture: two crossing waves of a few pixels' period, which Telea smears into a blur.
QImage Weave(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double v = 60 * std::sin(x * 0.9) * std::sin(y * 0.7) + 30 * std::sin((x + 2 * y) * 0.31);
      img.setPixel(x, y, qRgb(qBound(0, int(120 + v), 255), qBound(0, int(100 + v / 2), 255), qBound(0, int(90 - v / 3), 255)));
    }
  return img;
}

QPainterPath Text() {
  QFont font;
  font.setPixelSize(48);
  font.setBold(true);
  QPainterPath path;
  path.addText(40, 110, font, QStringLiteral("Kelvora"));
  return path;
}

// Mean squared difference over the pixels where mask is white.
double MseInside(const QImage& a, const QImage& b, const QImage& mask) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (qGray(mask.pixel(x, y)) > 127) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) sum += d * d;
        n += 3;
      }
  return n ? sum / n : 0;
}

}  // namespace

TEST(FineInpaint, CloserToTheCleanPhotoThanTeleaOnTextureAndNothingChangesOutsideTheMark) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("fine-inpaint");
  const QImage clean = Weave(360, 160);
  QImage marked = clean;
  {
    QPainter p(&marked);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Text(), Qt::white);
  }
  QImage mask(clean.size(), QImage::Format_RGB32);
  mask.fill(Qt::black);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::white);
    p.drawPath(Text());
  }
  const std::string photo = dir.file("woven.png"), maskFile = dir.file("mask.png");
  ASSERT_TRUE(wmtest::WriteImage(marked, photo));
  ASSERT_TRUE(wmtest::WriteImage(mask, maskFile));

  double mse[2] = {0, 0};
  const char* methods[2] = {"telea", "fine"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(methods[k]);
    const auto r = testsupport::Run({testsupport::CliPath(), "photo-remove", "--method", methods[k], "--mask", maskFile,
                                     "--output-dir", dir.file(methods[k]), photo},
                                    120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const QImage out = wmtest::ReadImage(wmtest::Lines(r.out).at(0).third).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(out.size(), clean.size());
    long changedOutside = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) changedOutside += qGray(mask.pixel(x, y)) <= 127 && out.pixel(x, y) != marked.pixel(x, y);
    EXPECT_EQ(changedOutside, 0);
    mse[k] = MseInside(out, clean, mask);
  }
  EXPECT_GT(MseInside(marked, clean, mask), mse[0]) << "Telea removed something";
  EXPECT_LT(mse[1], mse[0] * 0.8) << "fine " << mse[1] << " against Telea " << mse[0];

  const auto r = testsupport::Run({testsupport::CliPath(), "photo-remove", "--method", "best", "--rect", "1,1,5,5", photo});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--method 'best'"), std::string::npos) << r.err;
}

TEST(FineInpaint, MarksAtEdgesOnTinyOrFullyMarkedPicturesFillOnlyTheMark) {
  struct Case {
    std::string name;
    cv::Size size;
    cv::Rect marked;
    int channels;
  };
  const std::vector<Case> cases = {
      {"corner", {200, 120}, {0, 0, 30, 20}, 3},
      {"across the whole width", {200, 120}, {0, 50, 200, 8}, 3},
      {"one pixel high picture", {300, 1}, {100, 0, 20, 1}, 3},
      {"tiny picture", {20, 12}, {5, 5, 4, 4}, 3},
      {"everything marked", {64, 48}, {0, 0, 64, 48}, 3},
      {"transparency channel", {200, 120}, {60, 40, 50, 10}, 1},
  };
  cv::RNG rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat photo(c.size, CV_8UC(c.channels));
    rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = photo.clone();
    cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
    mask(c.marked).setTo(255);
    QString error;
    ASSERT_TRUE(watermark::InpaintFine(photo, mask, &error)) << error.toStdString();
    cv::Mat changed;
    cv::compare(photo, before, changed, cv::CMP_NE);
    if (c.channels > 1) cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(changed & (mask == 0)), 0);
  }
  cv::Mat photo(10, 10, CV_8UC3, cv::Scalar::all(7));
  EXPECT_FALSE(watermark::InpaintFine(photo, cv::Mat::zeros(5, 5, CV_8UC1)));
  EXPECT_TRUE(watermark::InpaintFine(photo, cv::Mat::zeros(10, 10, CV_8UC1)));
  EXPECT_EQ(cv::countNonZero(photo.reshape(1) != 7), 0);
}
