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
#include "woven_texture.h"
#include "watermark/fine_inpaint.h"
#include "watermark/mark_set.h"
#include "wm_test_support.h"

namespace {

// Text sits on a baseline that starts at (40, 110). The photo and the mask are both painted from
// this outline, so they line up. Qt needs a GUI application before fonts are used, so call it only
// once the test's app object exists.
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
  // Sums over colour channels and divides by channel samples, not pixels: one white-mask pixel
  // that is off by 10 in each channel gives 300 / 3 = 100. Both b and mask must be at least as
  // large as a. A mask with no pixel above 127 gives 0.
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
  const QImage clean = testsupport::WovenTexture(360, 160);
  QImage marked = clean;
  {
    // The inner scope ends the painter before the image is written or read.
    QPainter p(&marked);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Text(), Qt::white);
  }
  QImage mask(clean.size(), QImage::Format_RGB32);
  mask.fill(Qt::black);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    // The 3 px pen widens the mask about 1.5 px beyond the outline, so the mark's antialiased rim
    // is covered too.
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
    // Compared with the marked input, not the clean photo, because pixels outside the mask must
    // come through untouched. The 127 threshold is the one MseInside uses, so a pixel falls under
    // exactly one of the two checks.
    long changedOutside = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) changedOutside += qGray(mask.pixel(x, y)) <= 127 && out.pixel(x, y) != marked.pixel(x, y);
    EXPECT_EQ(changedOutside, 0);
    mse[k] = MseInside(out, clean, mask);
  }
  // Guards the next comparison: Telea must itself improve on the unrepaired mark, or beating it
  // would prove little.
  EXPECT_GT(MseInside(marked, clean, mask), mse[0]) << "Telea removed something";
  // Demands a margin of a fifth: if Telea scored 500, the fine method would have to stay below
  // 400.
  EXPECT_LT(mse[1], mse[0] * 0.8) << "fine " << mse[1] << " against Telea " << mse[0];

  // An unknown method name must end with exit code 2 and be quoted in the error output.
  const auto r = testsupport::Run({testsupport::CliPath(), "photo-remove", "--method", "best", "--rect", "1,1,5,5", photo});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--method 'best'"), std::string::npos) << r.err;
}

// One marked rectangle on a picture of the given size and channel count.
struct MarkCase {
  std::string name;
  cv::Size size;
  // Must lie inside size, since it is used to cut a region out of the mask and OpenCV rejects one
  // that sticks out.
  cv::Rect marked;
  int channels;
};

TEST(FineInpaint, MarksAtEdgesOnTinyOrFullyMarkedPicturesFillOnlyTheMark) {
  const std::vector<MarkCase> cases = {
      {"corner", {200, 120}, {0, 0, 30, 20}, 3},
      {"across the whole width", {200, 120}, {0, 50, 200, 8}, 3},
      {"one pixel high picture", {300, 1}, {100, 0, 20, 1}, 3},
      {"tiny picture", {20, 12}, {5, 5, 4, 4}, 3},
      {"everything marked", {64, 48}, {0, 0, 64, 48}, 3},
      {"transparency channel", {200, 120}, {60, 40, 50, 10}, 1},
  };
  // The fixed seed makes runs repeatable, but the generator is shared by the loop, so reordering
  // or resizing cases changes the noise of later ones.
  cv::RNG rng(3);
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat photo(c.size, CV_8UC(c.channels));
    rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
    // A deep copy is needed: InpaintFine writes into photo, and a plain cv::Mat copy would share
    // its pixels.
    const cv::Mat before = photo.clone();
    cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
    mask(c.marked).setTo(255);
    QString error;
    ASSERT_TRUE(watermark::InpaintFine(photo, mask, &error)) << error.toStdString();
    cv::Mat changed;
    cv::compare(photo, before, changed, cv::CMP_NE);
    // Folds the per-channel flags into one. Even a change in blue alone, the lightest weight,
    // leaves about 0.114 * 255 = 29, so it still counts as non-zero.
    if (c.channels > 1) cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(changed & (mask == 0)), 0);
  }
  cv::Mat photo(10, 10, CV_8UC3, cv::Scalar::all(7));
  // A mask of another size is refused, while an all-black one of the right size succeeds. The
  // count below runs after both calls, so neither may alter a pixel.
  EXPECT_FALSE(watermark::InpaintFine(photo, cv::Mat::zeros(5, 5, CV_8UC1)));
  EXPECT_TRUE(watermark::InpaintFine(photo, cv::Mat::zeros(10, 10, CV_8UC1)));
  EXPECT_EQ(cv::countNonZero(photo.reshape(1) != 7), 0);
}

TEST(FineInpaint, MarksReachingTheRightOrBottomEdgeAreFilledLikeTheRestOfTheHole) {
  // Widths and heights that are no multiple of FSR's blocks, marks touching the last columns/rows.
  const std::vector<MarkCase> cases = {
      {"right edge", {203, 121}, {180, 40, 23, 12}, 3},
      {"bottom edge", {203, 121}, {50, 105, 70, 16}, 3},
      {"bottom right corner", {190, 99}, {160, 80, 30, 19}, 3},
      {"right edge, one channel", {203, 121}, {185, 30, 18, 40}, 1},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A smooth gradient: any sound fill stays within a few levels of it.
    cv::Mat clean(c.size, CV_8UC(c.channels));
    // Rises one level every 2 columns and every 3 rows. The clamp matters in the third channel: at
    // x = 202, y = 120 the sum is 60 + 101 + 40 + 80 = 281, stored as 255 instead of wrapping to
    // 25.
    for (int y = 0; y < clean.rows; ++y)
      for (int x = 0; x < clean.cols; ++x)
        for (int k = 0; k < c.channels; ++k) clean.ptr<uchar>(y)[x * c.channels + k] = cv::saturate_cast<uchar>(60 + x / 2 + y / 3 + 40 * k);
    cv::Mat photo = clean.clone();
    // White is far from the gradient in the first channel: in the right edge case that channel
    // runs from 163 to 178 under the mark, so an unfilled pixel would be at least 77 off, well
    // over the limit of 24.
    photo(c.marked).setTo(cv::Scalar::all(255));
    cv::Mat mask = cv::Mat::zeros(c.size, CV_8UC1);
    mask(c.marked).setTo(255);
    QString error;
    ASSERT_TRUE(watermark::InpaintFine(photo, mask, &error)) << error.toStdString();
    cv::Mat diff;
    cv::absdiff(photo, clean, diff);
    double worst = 0;
    // minMaxLoc with several channels needs the single-channel view. The maximum covers the whole
    // picture, so damage outside the mark would show up as well.
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 24) << "a hole pixel was left far from the gradient";
  }
}

TEST(FineInpaint, ThickMarksBeatTeleaAndWhatLiesUnderTheMarkDoesNotMatter) {
  const QImage weave = testsupport::WovenTexture(320, 200);
  cv::Mat clean(weave.height(), weave.width(), CV_8UC3);
  for (int y = 0; y < clean.rows; ++y)
    for (int x = 0; x < clean.cols; ++x) {
      const QRgb p = weave.pixel(x, y);
      // OpenCV's channel order is blue, green, red, the reverse of how QRgb is usually read.
      clean.at<cv::Vec3b>(y, x) = cv::Vec3b(qBlue(p), qGreen(p), qRed(p));
    }
  struct Case {
    std::string name;
    cv::Rect marked;
  };
  // Deep enough that most of the hole is filled at half scale.
  for (const Case& c : std::vector<Case>{{"bar 36 px high", {40, 80, 240, 36}}, {"block", {100, 50, 90, 90}}}) {
    SCOPED_TRACE(c.name);
    cv::Mat mask = cv::Mat::zeros(clean.size(), CV_8UC1);
    mask(c.marked).setTo(255);
    cv::Mat white = clean.clone(), noise = clean.clone(), telea = clean.clone();
    white(c.marked).setTo(cv::Scalar::all(255));
    cv::RNG rng(5);
    cv::Mat junk(c.marked.size(), CV_8UC3);
    rng.fill(junk, cv::RNG::UNIFORM, 0, 256);
    // The region shares its pixels with noise and matches junk in size and type, so the copy lands
    // in the picture itself.
    junk.copyTo(noise(c.marked));
    ASSERT_TRUE(watermark::InpaintFine(white, mask));
    ASSERT_TRUE(watermark::InpaintFine(noise, mask));
    ASSERT_TRUE(watermark::InpaintMarked(telea, mask, watermark::kInpaintRadius));
    // White and random junk under the same mask must give identical results, pixel for pixel.
    EXPECT_EQ(cv::norm(white, noise, cv::NORM_INF), 0) << "the fill depends on the pixels under the mark";
    // These are sums of squared errors, not means. They can be compared directly because both
    // cover the same rectangle.
    const double fine = cv::norm(white(c.marked), clean(c.marked), cv::NORM_L2SQR);
    const double smooth = cv::norm(telea(c.marked), clean(c.marked), cv::NORM_L2SQR);
    EXPECT_LT(fine, smooth) << "fine " << fine << " against Telea " << smooth;
    EXPECT_EQ(cv::norm(white, clean, cv::NORM_INF, mask == 0), 0);
  }
}
