// kelvora-cli photo-remove --mask: a black-and-white picture drawn on the first photo, carried to
// the others as the marks are; outputs decoded and compared with photos that never had the text.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

// A textured background (two crossing waves and a slow gradient) at a scale, so a photo of twice
// the size is the same picture at twice the resolution.
QImage Texture(int width, int height, double scale) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double u = x / scale, v = y / scale;
      const double wave = 40 * std::sin(u / 9.0) * std::cos(v / 13.0) + 20 * std::sin((u + v) / 23.0);
      line[x] = qRgb(qBound(0, static_cast<int>(110 + wave + u / 10), 255), qBound(0, static_cast<int>(130 + wave), 255),
                     qBound(0, static_cast<int>(90 - wave / 2 + v / 8), 255));
    }
  }
  return img;
}

// The text "KELVORA" on a 1000 x 500 frame, scaled to the picture it is drawn on.
QPainterPath TextPath(double scale) {
  QFont font;
  font.setPixelSize(90);
  font.setBold(true);
  QPainterPath path;
  path.addText(120, 300, font, QStringLiteral("KELVORA"));
  return QTransform::fromScale(scale, scale).map(path);
}

QImage WithText(QImage img, double scale) {
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(TextPath(scale), QColor(250, 250, 250));
  return img;
}

// White where the text is, grown by a few pixels as someone painting a mask would; black around.
QImage TextMask(int width, int height, QImage::Format format = QImage::Format_RGB32) {
  QImage mask(width, height, format);
  mask.fill(Qt::black);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 6));
  p.setBrush(Qt::white);
  p.drawPath(TextPath(width / 1000.0));
  return mask;
}

class CliPhotoMaskTest : public ::testing::Test {
 protected:
  testsupport::CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {testsupport::CliPath(), "photo-remove"});
    return testsupport::Run(args, 120);
  }
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"cli-photo-mask"};
};

}  // namespace

TEST_F(CliPhotoMaskTest, TextMaskDrawnOnTheFirstPhotoRemovesTheSameTextFromALargerOne) {
  const QImage cleanSmall = Texture(1000, 500, 1), cleanLarge = Texture(2000, 1000, 2);
  const QImage markedSmall = WithText(cleanSmall, 1), markedLarge = WithText(cleanLarge, 2);
  ASSERT_TRUE(wmtest::WriteImage(markedSmall, Path("small.png")));
  ASSERT_TRUE(wmtest::WriteImage(markedLarge, Path("large.png")));
  ASSERT_TRUE(wmtest::WriteImage(TextMask(1000, 500), Path("mask.png")));

  const auto r = Cli({"--mask", Path("mask.png"), Path("small.png"), Path("large.png")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto lines = wmtest::Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;

  struct Expect {
    QImage clean, marked;
    std::string output;
  };
  for (const Expect& e : {Expect{cleanSmall, markedSmall, lines[0].third}, Expect{cleanLarge, markedLarge, lines[1].third}}) {
    SCOPED_TRACE(e.output);
    const QImage out = wmtest::ReadImage(e.output).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(out.size(), e.clean.size());
    // The text is where the marked photo differs from the clean one; far from it (the mask's
    // margin and a little more) nothing may change.
    const double s = e.clean.width() / 1000.0;
    QImage far(e.clean.size(), QImage::Format_Grayscale8);
    far.fill(Qt::white);
    {
      QPainter p(&far);
      p.setPen(QPen(Qt::black, 10 * s));
      p.setBrush(Qt::black);
      p.drawPath(TextPath(s));
    }
    long textPixels = 0, changedFar = 0;
    double before = 0, after = 0;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        const QRgb clean = e.clean.pixel(x, y), marked = e.marked.pixel(x, y), got = out.pixel(x, y);
        if (wmtest::ColourDistance(clean, marked) > 40) {
          ++textPixels;
          before += wmtest::ColourDistance(clean, marked);
          after += wmtest::ColourDistance(clean, got);
        }
        if (qGray(far.pixel(x, y)) == 255 && got != marked) ++changedFar;
      }
    ASSERT_GT(textPixels, 5000 * s * s);
    EXPECT_GT(before / textPixels, 80);
    // Inpainting guesses the waves under bold text; text left behind would be about 100 a pixel.
    EXPECT_LT(after / textPixels, 20) << "mean distance to the clean photo inside the text";
    EXPECT_EQ(changedFar, 0);
  }
}

TEST_F(CliPhotoMaskTest, MaskCombinesWithRectanglesAndStrokes) {
  QImage photo(400, 200, QImage::Format_RGB32);
  photo.fill(QColor(60, 120, 180));
  {
    QPainter p(&photo);
    p.fillRect(QRect(20, 20, 40, 20), Qt::white);   // under the mask
    p.fillRect(QRect(300, 20, 40, 20), Qt::white);  // under the rectangle
    p.fillRect(QRect(100, 150, 200, 6), Qt::white); // under the stroke
  }
  ASSERT_TRUE(wmtest::WriteImage(photo, Path("p.png")));
  QImage mask(400, 200, QImage::Format_RGB32);
  mask.fill(Qt::black);
  QPainter(&mask).fillRect(QRect(16, 16, 48, 28), Qt::white);
  ASSERT_TRUE(wmtest::WriteImage(mask, Path("m.png")));

  const auto r = Cli({"--rect", "296,16,48,28", "--mask", Path("m.png"), "--stroke", "14:96,153;304,153", Path("p.png")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const QImage out = wmtest::ReadImage(wmtest::Lines(r.out).at(0).third);
  for (const QPoint at : {QPoint(40, 30), QPoint(320, 30), QPoint(200, 152)})
    EXPECT_LE(wmtest::ColourDistance(out.pixel(at), qRgb(60, 120, 180)), 3) << at.x() << "," << at.y();
}

TEST_F(CliPhotoMaskTest, AMaskThatCannotBeUsedStopsTheCommandBeforeAnyPhoto) {
  ASSERT_TRUE(wmtest::WriteImage(Texture(300, 200, 1), Path("p.png")));
  std::ofstream(Path("notes.png")) << "not a picture";
  QImage black(300, 200, QImage::Format_RGB32);
  black.fill(QColor(127, 127, 127));  // mid-grey is not white
  ASSERT_TRUE(wmtest::WriteImage(black, Path("grey.png")));
  QImage clear(300, 200, QImage::Format_ARGB32);
  clear.fill(QColor(255, 255, 255, 0));  // white but fully transparent
  ASSERT_TRUE(wmtest::WriteImage(clear, Path("clear.png")));

  struct Case {
    std::string mask, says;
  };
  for (const Case& c : {Case{"missing.png", "无法读取蒙版"}, Case{"notes.png", "无法读取蒙版"},
                        Case{"grey.png", "没有白色"}, Case{"clear.png", "没有白色"}}) {
    SCOPED_TRACE(c.mask);
    const auto r = Cli({"--rect", "10,10,20,20", "--mask", Path(c.mask), Path("p.png")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.mask), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "Kelvora"));
  }
}
