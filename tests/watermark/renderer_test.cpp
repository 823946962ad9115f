#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include <filesystem>

#include "services/file_list.h"
#include "test_support.h"
#include "watermark/renderer.h"
#include "watermark/watermark_batch.h"

using namespace watermark;

namespace {

struct GuiApp {
  int argc = 1;
  char arg0[5] = "test";
  char* argv[1] = {arg0};
  QGuiApplication app{argc, argv};
};

QImage Solid(QSize size, QColor colour) {
  QImage img(size, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

bool HasInk(const QImage& img, QRect area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qAlpha(img.pixel(x, y)) > 0) return true;
  return false;
}

int ChannelDiff(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

TEST(RenderTiles, TilesStepByWidthPlusFortyPercentGaps) {
  WatermarkItem item;
  item.image = Solid({100, 50}, Qt::red);
  item.size = {100, 50};
  item.placement = Placement::Tiled;
  const QImage layer = RenderTiles({1000, 1000}, item, 1000, 1000);
  // Columns at x = 0, 140, 280, ... and rows at y = 0, 90, 180, ...
  for (int x : {0, 140, 280, 840, 980})
    for (int y : {0, 90, 180, 900, 990}) EXPECT_EQ(qAlpha(layer.pixel(x + 5, y + 5)), 255) << x << "," << y;
  for (int x : {110, 250}) EXPECT_EQ(qAlpha(layer.pixel(x, 20)), 0) << x;  // horizontal gaps
  for (int y : {60, 150}) EXPECT_EQ(qAlpha(layer.pixel(20, y)), 0) << y;   // vertical gaps

  item.size = {0, 0};  // degenerate: an empty layer, not an endless loop
  EXPECT_FALSE(HasInk(RenderTiles({200, 200}, item, 200, 200), QRect(0, 0, 200, 200)));
}

TEST(RenderText, TooLongTextIsCutAtTheBottomNotScaled) {
  GuiApp app;
  WatermarkItem small, tall;
  small.kind = tall.kind = WatermarkKind::Text;
  small.textStyle.text = tall.textStyle.text =
      QStringLiteral("水印文字测试 watermark text that wraps over many lines of the box");
  small.textStyle.font = tall.textStyle.font = platform::DefaultFontBlock(96);
  RenderText(small, {200, 30}, {200, 30}, {200, 30});
  RenderText(tall, {200, 300}, {200, 300}, {200, 300});
  ASSERT_EQ(small.image.size(), QSize(200, 30));
  EXPECT_GT(small.textStyle.measuredHeight, 30);  // the laid-out text is taller than the box
  EXPECT_TRUE(HasInk(tall.image, QRect(0, 40, 200, 200)));  // it goes on below the box
  // The part that fits is drawn at the same size as with room to spare.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(small.image.pixel(x, y), tall.image.pixel(x, y)) << x << "," << y;
}

TEST(RenderFile, CompositesTextPictureAndTilesWhereTheModelSays) {
  GuiApp app;
  testsupport::ScratchDir dir("render");
  shell::FileList files;
  auto file = shell::FileItem::Make("/photos/p.png", 1);
  file->width = 800;
  file->height = 600;
  files.Add(file);
  WatermarkBatch batch(&files);
  batch.LoadFiles(1);
  batch.SelectFile(0, {400, 300});  // displayed at half size

  // Picture at 50 % opacity: display (20, 20, 100 x 50) -> image (40, 40, 200 x 100).
  ASSERT_TRUE(batch.AddPicture(Solid({100, 50}, QColor(0, 0, 255)), "/blue.png"));
  batch.BoxMoved({20, 20, 100, 50});
  batch.SetOpacity(50);
  // Opaque green bar rotated by 90 degrees about its centre: display (200, 200, 100 x 20).
  ASSERT_TRUE(batch.AddPicture(Solid({100, 20}, QColor(0, 255, 0)), "/green.png"));
  batch.BoxMoved({200, 200, 100, 20});
  batch.SetRotation(90);
  // White text in display (20, 230, 150 x 40) -> image (40, 460, 300 x 80).
  platform::FontBlock font = platform::DefaultFontBlock(96);
  font.color = 0xFFFFFF;
  ASSERT_TRUE(batch.UpdateText("水印 Mark", font, false));
  batch.BoxMoved({20, 230, 150, 40}, TextRender::Now, TextSize::Keep);  // the font's own size
  // Red tiles of display 10 x 5 -> 20 x 10 pixel tiles every 28 x 18 pixels, barely visible.
  ASSERT_TRUE(batch.AddPicture(Solid({10, 5}, QColor(255, 0, 0)), "/red.png"));
  batch.BoxMoved({0, 0, 10, 5});
  batch.SetPlacement(Placement::Tiled);
  batch.SetOpacity(20);

  batch.TakeSnapshot();
  batch.RemoveItem(0);  // edits after the snapshot do not reach the export

  const QColor photoColour(90, 90, 90);
  const QImage photo = Solid({800, 600}, photoColour).convertToFormat(QImage::Format_RGB32);
  const QString out = QString::fromStdString(dir.file("out.png"));
  const RenderResult r = batch.RenderFile(out, 0, &photo);
  ASSERT_EQ(r.status, RenderResult::Status::Saved);
  ASSERT_EQ(r.path, out);

  QImageReader reader(out);
  const QImage img = reader.read().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(img.size(), QSize(800, 600));
  const QRgb photoPx = photoColour.rgb();
  auto tileAt = [](int x, int y) { return x % 28 < 20 && y % 18 < 10; };
  auto expectTiled = [&](int x, int y, QRgb base) {
    // 20 % red over the base where a tile lies, the base itself in the gaps.
    const QRgb expected = tileAt(x, y) ? qRgb(qRound(qRed(base) * 0.8 + 51), qRound(qGreen(base) * 0.8),
                                             qRound(qBlue(base) * 0.8))
                                       : base;
    EXPECT_LE(ChannelDiff(img.pixel(x, y), expected), 3) << x << "," << y;
  };

  // Blue picture at half opacity, inside a tile-free spot and a tiled spot.
  const QRgb half = qRgb(45, 45, 172);
  expectTiled(45, 52, half);   // 45 % 28 = 17 < 20, 52 % 18 = 16 >= 10: gap
  expectTiled(57, 45, half);   // 57 % 28 = 1, 45 % 18 = 9: tile
  // The rotated green bar: image box (400, 400, 200 x 40) turned about (500, 420).
  EXPECT_GT(qGreen(img.pixel(500, 330)), 200);
  EXPECT_LT(qGreen(img.pixel(500, 330)) - qRed(img.pixel(500, 330)), 256);
  expectTiled(420, 424, photoPx);  // inside the unrotated box, outside the rotated one
  // Text: white ink inside its box, none far outside.
  int white = 0;
  for (int y = 460; y < 540; ++y)
    for (int x = 40; x < 340; ++x)
      if (qRed(img.pixel(x, y)) > 230 && qGreen(img.pixel(x, y)) > 200) ++white;
  EXPECT_GT(white, 30);
  // The rest of the photo: tiles over the untouched photo and nothing else.
  for (int y = 0; y < 600; y += 7)
    for (int x = 0; x < 800; x += 7) {
      const bool inBlue = QRect(40, 40, 200, 100).contains(x, y);
      const bool inGreen = QRect(478, 318, 44, 204).contains(x, y);
      const bool inText = QRect(38, 458, 304, 84).contains(x, y);
      if (!inBlue && !inGreen && !inText) expectTiled(x, y, photoPx);
    }
}

TEST(RenderFile, NothingToDrawWritesNothingAndAnEmptyPathWritesAnOverlay) {
  GuiApp app;
  testsupport::ScratchDir dir("render-none");
  qputenv("KELVORA_DATA_DIR", QByteArray::fromStdString(dir.file("data")));
  shell::FileList files;
  for (int i = 0; i < 2; ++i) {
    auto f = shell::FileItem::Make(QStringLiteral("/v/%1.mp4").arg(i), 1);
    f->width = 320;
    f->height = 240;
    files.Add(f);
  }
  WatermarkBatch batch(&files);
  batch.LoadFiles(2);
  batch.SelectFile(0, {320, 240});
  batch.AddPicture(Solid({32, 24}, Qt::yellow), "/y.png");
  batch.SetOpacity(0);  // fully transparent but still drawn
  batch.TakeSnapshot();

  const QString none = QString::fromStdString(dir.file("none.png"));
  EXPECT_EQ(batch.RenderFile(none, 1, nullptr).status, RenderResult::Status::NoWatermark);
  EXPECT_FALSE(std::filesystem::exists(none.toStdString()));
  EXPECT_EQ(batch.RenderFile(none, 2, nullptr).status, RenderResult::Status::NoWatermark);

  const RenderResult overlay = batch.RenderFile(QString(), 0, nullptr);
  ASSERT_EQ(overlay.status, RenderResult::Status::Saved);
  EXPECT_TRUE(overlay.path.startsWith(QString::fromStdString(dir.file("data/tqrx/"))));
  EXPECT_TRUE(overlay.path.endsWith(".png"));
  const QImage img(overlay.path);
  EXPECT_EQ(img.size(), QSize(320, 240));
  EXPECT_FALSE(HasInk(img, img.rect()));  // transparent canvas, transparent item

  // A failed save is reported as such, with the reason (GIF: Qt has no writer for it; the tasks
  // pick the output's format before they render).
  const RenderResult failed = batch.RenderFile(QString::fromStdString(dir.file("x.gif")), 0, nullptr);
  EXPECT_EQ(failed.status, RenderResult::Status::SaveFailed);
  EXPECT_FALSE(failed.reason.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.gif")));
  qunsetenv("KELVORA_DATA_DIR");
}

TEST(RenderFile, TemplatesReachFilesNeverShownAtImageScale) {
  GuiApp app;
  testsupport::ScratchDir dir("render-tmpl");
  shell::FileList files;
  for (QSize s : {QSize(1600, 900), QSize(3200, 2400)}) {
    auto f = shell::FileItem::Make(QStringLiteral("/p/%1.png").arg(s.width()), 1);
    f->width = s.width();
    f->height = s.height();
    files.Add(f);
  }
  WatermarkBatch batch(&files);
  batch.LoadFiles(2);
  batch.SetLayerSize({1600, 900});
  batch.SelectFile(0, {1600, 900});
  batch.AddPicture(Solid({320, 180}, Qt::black), "/b.png");
  batch.BoxMoved({1200, 700, 320, 180});  // anchored to the bottom-right
  batch.MakeTemplate();
  batch.TakeSnapshot();  // file 1 was never shown

  const QImage white = Solid({3200, 2400}, Qt::white).convertToFormat(QImage::Format_RGB32);
  const QString out = QString::fromStdString(dir.file("big.png"));
  ASSERT_TRUE(batch.RenderFile(out, 1, &white).ok());
  const QImage img(out);
  // Expected box: height 480, width 853, right edge at 0.95 of the width, bottom at 880/900.
  const int right = static_cast<int>(3200 * 0.95), bottom = static_cast<int>(2400 * 880.0 / 900);
  EXPECT_EQ(qRed(img.pixel(right - 10, bottom - 10)), 0);
  EXPECT_EQ(qRed(img.pixel(right - 843, bottom - 470)), 0);
  EXPECT_EQ(qRed(img.pixel(right + 5, bottom - 10)), 255);
  EXPECT_EQ(qRed(img.pixel(right - 10, bottom + 5)), 255);
  EXPECT_EQ(qRed(img.pixel(right - 870, bottom - 10)), 255);
}

TEST(RenderText, RasterisingOnlyTheVisiblePartDrawsTheSamePixels) {
  // The part of the box that lands on the canvas, drawn by DrawItem, against the whole box bitmap
  // drawn the same way: boxes larger than the canvas, moved off it, rotated.
  GuiApp app;
  struct Case {
    QSize box;
    QRectF rect;
    int degrees;
  };
  const QSize canvasSize(160, 120);
  const std::vector<Case> cases = {
      {{600, 300}, {0, 0, 600, 300}, 0},     {{600, 300}, {-250, -100, 600, 300}, 0},
      {{600, 300}, {-250, -100, 600, 300}, 30}, {{400, 400}, {-120, -150, 400, 400}, 300},
      {{300, 90}, {-40, 20, 450, 135}, 15},   {{500, 200}, {400, 300, 500, 200}, 0},  // wholly off the canvas
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.box.width()) + "x" + std::to_string(c.box.height()) + " rot " +
                 std::to_string(c.degrees));
    WatermarkItem whole;
    whole.kind = WatermarkKind::Text;
    whole.rotation = c.degrees;
    whole.textStyle.text = QStringLiteral("水印 Kelvora watermark 水印 Kelvora watermark 水印 Kelvora watermark\n第二行 second");
    whole.textStyle.font = platform::DefaultFontBlock(96);
    whole.textStyle.font.height = -28;
    whole.textStyle.font.color = 0x00FFFFFF;
    WatermarkItem part = whole;
    RenderText(whole, c.box, c.box, c.box);
    RenderText(part, c.box, c.box, c.box,
               VisibleBitmapPart(c.box, c.rect, c.degrees, QRectF(QPointF(0, 0), canvasSize)));
    EXPECT_LE(part.image.width() * part.image.height(), (canvasSize.width() + 8) * (canvasSize.height() + 8) * 2);
    QImage a(canvasSize, QImage::Format_ARGB32_Premultiplied), b = a;
    a.fill(Qt::darkBlue);
    b.fill(Qt::darkBlue);
    {
      QPainter pa(&a), pb(&b);
      SetHighQuality(pa);
      SetHighQuality(pb);
      DrawItem(pa, whole, c.rect);
      DrawItem(pb, part, c.rect);
    }
    int worst = 0;
    for (int y = 0; y < canvasSize.height(); ++y)
      for (int x = 0; x < canvasSize.width(); ++x) worst = std::max(worst, ChannelDiff(a.pixel(x, y), b.pixel(x, y)));
    EXPECT_LE(worst, 8);
  }
}
