// A text watermark is part of the design: its characters keep their share of the picture on every
// file of a batch (apply to all, design files) and follow its box when the user resizes it.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

#include "services/file_list.h"
#include "test_support.h"
#include "watermark/design_file.h"
#include "watermark/photo_io.h"
#include "watermark/watermark_batch.h"

using namespace watermark;

namespace {

constexpr QSize kLayer(800, 600);  // the preview area the pages fit pictures into

// Bounding box of the pixels at least half covered.
QRect Ink(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(row[x]) < 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

class TextScaling : public ::testing::Test {
 protected:
  void AddFiles(const std::vector<QSize>& sizes) {
    for (QSize s : sizes) {
      auto item = shell::FileItem::Make(QStringLiteral("/batch/%1.jpg").arg(files.Count()), 1);
      item->width = s.width();
      item->height = s.height();
      files.Add(item);
    }
    batch.LoadFiles(static_cast<int>(sizes.size()));
  }
  void Show(int i) {
    const auto item = files.Item(i);
    batch.SelectFile(i, FitImage(QSize(item->width, item->height), kLayer));
  }
  // What the export draws for file i, over a transparent canvas.
  QImage Exported(int i) {
    const QString path = QString::fromStdString(dir.file("out-" + std::to_string(i) + ".png"));
    const RenderResult r = batch.RenderFile(path, i, nullptr);
    EXPECT_TRUE(r.ok()) << r.reason.toStdString();
    QImageReader::setAllocationLimit(0);  // 8000 x 6000 is above Qt's default limit
    QImage image = QImageReader(path).read();
    QFile::remove(path);
    return image;
  }
  // A one-line text of black characters in a box as wide as a third of the picture and as
  // tall as its characters need, at the bottom right.
  void DesignText(const QString& text) {
    platform::FontBlock font = platform::DefaultFontBlock(96);
    font.color = 0;
    ASSERT_TRUE(batch.UpdateText(text, font, false));
    const WatermarkItem& item = batch.Items(batch.Current())[0];
    const FileWatermarkState& s = batch.State(batch.Current());
    // Wider only: the characters keep their size and the text stays on one line.
    batch.BoxMoved(QRect(s.displayWidth / 2, s.displayHeight * 3 / 4, s.displayWidth * 9 / 20, item.size.height()));
  }

  int argc = 1;
  char arg0[5] = "test";
  char* argv[1] = {arg0};
  QGuiApplication app{argc, argv};
  testsupport::ScratchDir dir{"text-scaling"};
  shell::FileList files;
  WatermarkBatch batch{&files};
};

}  // namespace

// Apply to all from an 868-pixel photo: on photos of every size, shown before the export or not,
// the text's width is the same share of the photo's width as on the photo it was designed on.
TEST_F(TextScaling, ApplyToAllKeepsTheTextsShareOfEveryPhoto) {
  const std::vector<QSize> sizes = {{868, 651},   {320, 240},   {640, 480},   {1024, 768},
                                    {1600, 1200}, {4000, 3000}, {5664, 4248}, {8000, 6000}};
  AddFiles(sizes);
  batch.SetLayerSize(kLayer);
  Show(0);
  DesignText(QStringLiteral("Kelvora 2026 水印"));
  batch.MakeTemplate();
  for (int i = 1; i < static_cast<int>(sizes.size()); i += 2) Show(i);  // every other one is previewed
  Show(0);
  batch.TakeSnapshot();

  const QRect designed = Ink(Exported(0));
  ASSERT_FALSE(designed.isEmpty());
  const double share = static_cast<double>(designed.width()) / sizes[0].width();
  EXPECT_GT(share, 0.15);  // a text that reads, not a sliver
  for (size_t i = 1; i < sizes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << sizes[i].width() << "x" << sizes[i].height() << (i % 2 ? " shown" : " not shown"));
    const QRect ink = Ink(Exported(static_cast<int>(i)));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(static_cast<double>(ink.width()) / sizes[i].width(), share, 0.02 * share);
    EXPECT_NEAR(static_cast<double>(ink.height()) / sizes[i].height(),
                static_cast<double>(designed.height()) / sizes[0].height(), 0.04 * share);
    EXPECT_LE(ink.right(), sizes[i].width() - 1);  // still whole, bottom right
    EXPECT_GT(ink.left(), sizes[i].width() / 2 - 2);
  }
}

// A new text reads on any photo: its characters are the same share of the photo's height on a
// small and a 24-megapixel photo, and its font says how many pixels that is.
TEST_F(TextScaling, ANewTextStartsAtAShareOfThePhotosHeight) {
  AddFiles({{320, 240}, {5664, 4248}});
  batch.SetLayerSize(kLayer);
  double shares[2] = {};
  for (int i = 0; i < 2; ++i) {
    Show(i);
    platform::FontBlock font = platform::DefaultFontBlock(96);
    font.height = 0;  // left to the picture, as the page leaves it
    ASSERT_TRUE(batch.UpdateText(QStringLiteral("HHHH"), font, false));
    const WatermarkItem& item = batch.Items(i)[0];
    const int height = files.Item(i)->height;
    EXPECT_NEAR(-item.textStyle.font.height, kNewTextHeightRatio * height, 1.0);
    batch.TakeSnapshot();
    shares[i] = static_cast<double>(Ink(Exported(i)).height()) / height;
  }
  EXPECT_GT(shares[0], 0.03);
  EXPECT_NEAR(shares[1], shares[0], 0.1 * shares[0]);
}

// Dragging a corner scales the characters with the box; dragging only the right edge makes room
// without enlarging them; the font then reports the new pixel height.
TEST_F(TextScaling, ResizingTheBoxScalesTheTextByTheSmallerRatio) {
  AddFiles({{1600, 1200}});
  batch.SetLayerSize(kLayer);
  Show(0);
  DesignText(QStringLiteral("Kelvora"));
  const WatermarkItem& item = batch.Items(0)[0];
  const QRect box(item.position, item.size);
  const int before = -item.textStyle.font.height;
  batch.TakeSnapshot();
  const QRect inkBefore = Ink(Exported(0));

  // Sizes in turn; the characters follow the smaller of the two ratios to the size before.
  const struct {
    const char* what;
    QSize size;
  } cases[] = {
      {"corner: half as large again", QSize(box.width() * 3 / 2, box.height() * 3 / 2)},
      {"right edge only: wider", QSize(box.width() * 2, box.height() * 3 / 2)},
      {"bottom edge only: taller", QSize(box.width() * 2, box.height() * 2)},
      {"corner: back to the first size", box.size()},
  };
  const double expected[] = {1.5, 1.5, 1.5, 0.75};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].what);
    batch.BoxMoved(QRect(QPoint(10, 10), cases[k].size));
    batch.TakeSnapshot();
    const QRect ink = Ink(Exported(0));
    EXPECT_NEAR(ink.width(), inkBefore.width() * expected[k], 0.03 * inkBefore.width() * expected[k] + 1);
    EXPECT_NEAR(-batch.Items(0)[0].textStyle.font.height, before * expected[k], 1.0);
  }
}

// In a design file the font's height is in pixels of the reference frame: the same design on a
// photo twice the reference's size draws characters twice as tall, and a text without a box
// stays on one line there.
TEST_F(TextScaling, DesignFileHeightsAreInPixelsOfTheReferenceFrame) {
  Design design;
  QString error;
  ASSERT_TRUE(ParseDesign(R"({"reference": {"width": 800, "height": 450},
      "watermarks": [{"type": "text", "text": "Studio 工作室",
                      "font": {"height": -40, "color": "#000000"}, "x": 20, "y": 20}]})",
                          QString(), &design, &error))
      << error.toStdString();
  int inkHeights[2] = {};
  const QSize photos[2] = {{800, 450}, {1600, 900}};
  for (int k = 0; k < 2; ++k) {
    shell::FileList list;
    WatermarkBatch b{&list};
    list.Add(MakeReferenceEntry());
    auto photo = shell::FileItem::Make(QStringLiteral("/p.jpg"), 1);
    photo->width = photos[k].width();
    photo->height = photos[k].height();
    list.Add(photo);
    b.LoadFiles(2);
    ASSERT_TRUE(ApplyDesign(design, design.reference, &b, &error)) << error.toStdString();
    const QString path = QString::fromStdString(dir.file("design.png"));
    ASSERT_TRUE(b.RenderFile(path, 1, nullptr).ok());
    const QImage out(path);
    QFile::remove(path);
    const QRect ink = Ink(out);
    ASSERT_FALSE(ink.isEmpty());
    inkHeights[k] = ink.height();
    // One line: the ink is no taller than about one line of 40 reference pixels.
    EXPECT_LT(ink.height(), 40 * photos[k].height() / 450 * 1.3);
    EXPECT_GT(ink.height(), 40 * photos[k].height() / 450 * 0.5);
  }
  EXPECT_NEAR(inkHeights[1], 2 * inkHeights[0], 2);
}
