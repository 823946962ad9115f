// The design file mapped onto the watermark model of the reference frame.
#include <gtest/gtest.h>

#include <QDir>

#include <string>

#include "services/file_list.h"
#include "test_support.h"
#include "watermark/design_file.h"
#include "watermark/watermark_batch.h"
#include "wm_test_support.h"

using namespace watermark;

namespace {

class DesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QImage logo(200, 100, QImage::Format_ARGB32);  // 2:1
    logo.fill(Qt::blue);
    ASSERT_TRUE(wmtest::WriteImage(logo, dir.file("logo.png")));
  }

  // Parses `watermarks` (the JSON list's items) and applies them to a 1000 x 500 frame followed by
  // one photo; returns the items made on the frame.
  std::vector<WatermarkItem> Apply(const std::string& watermarks) {
    const std::string json = R"({"reference": {"width": 1000, "height": 500}, "watermarks": [)" + watermarks + "]}";
    Design design;
    QString error;
    EXPECT_TRUE(ParseDesign(QByteArray::fromStdString(json), QString::fromStdString(dir.path().string()), &design, &error))
        << error.toStdString();
    EXPECT_EQ(design.reference, QSize(1000, 500));
    files.Add(MakeReferenceEntry());
    auto photo = shell::FileItem::Make(QStringLiteral("/photos/one.jpg"), 1);
    photo->width = 2000;
    photo->height = 1000;
    files.Add(photo);
    batch.LoadFiles(files.Count());
    EXPECT_TRUE(ApplyDesign(design, design.reference, &batch, &error)) << error.toStdString();
    return batch.Items(0);
  }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"design"};
  shell::FileList files;
  WatermarkBatch batch{&files};
};

}  // namespace

TEST_F(DesignTest, PictureSizesFollowTheirAspectUnlessGiven) {
  const auto items = Apply(R"(
      {"type": "picture", "path": "logo.png", "x": 10, "y": 20, "width": 120},
      {"type": "picture", "path": "logo.png", "x": 10, "y": 20, "width": 120, "height": 90},
      {"type": "picture", "path": "logo.png", "x": 0, "y": 0, "sizePercent": 20},
      {"type": "picture", "path": "logo.png"})");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].position, QPoint(10, 20));
  EXPECT_EQ(items[0].size, QSize(120, 60));
  EXPECT_EQ(items[1].size, QSize(120, 90));
  EXPECT_EQ(items[2].size, QSize(200, 100));  // 20 % of 1000
  EXPECT_EQ(items[2].sizePercent, 20);
  // Nothing given: the new item's size (31.1 % of the width) centred.
  EXPECT_EQ(items[3].size, QSize(311, 155));
  EXPECT_EQ(items[3].position, QPoint(500 - 155, 250 - 77));
  EXPECT_EQ(items[3].source, QDir::cleanPath(QString::fromStdString(dir.file("logo.png"))));
}

TEST_F(DesignTest, PlacementRotationOpacityAndTextBox) {
  const auto items = Apply(R"(
      {"type": "picture", "path": "logo.png", "width": 100, "placement": "grid", "cell": 8},
      {"type": "picture", "path": "logo.png", "width": 120, "placement": "tiled", "rotation": 30, "opacity": 25},
      {"type": "text", "text": "两行\nzwei", "font": {"family": "WenQuanYi Micro Hei", "height": -30, "weight": 700,
       "italic": true, "color": "#FF8000"}, "x": 600, "y": 380, "width": 300, "height": 90, "rotation": 350})");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].placement, Placement::NineGrid);
  EXPECT_EQ(items[0].position, QPoint(890, 445));  // cell 8 of 1000 x 500 with a 100 x 50 box
  EXPECT_EQ(items[1].placement, Placement::Tiled);
  EXPECT_EQ(items[1].rotation, 30);
  EXPECT_EQ(items[1].opacity, 25);
  EXPECT_EQ(items[2].kind, WatermarkKind::Text);
  EXPECT_EQ(items[2].position, QPoint(600, 380));
  EXPECT_EQ(items[2].size, QSize(300, 90));
  EXPECT_EQ(items[2].rotation, 350);
  EXPECT_EQ(items[2].textStyle.text, QStringLiteral("两行\nzwei"));
  EXPECT_EQ(items[2].textStyle.font.height, -30);
  EXPECT_EQ(items[2].textStyle.font.weight, 700);
  EXPECT_TRUE(items[2].textStyle.font.italic);
  EXPECT_EQ(items[2].textStyle.font.color, 0x000080FFu);  // red in the low byte
  // One template per watermark, reaching the photo after the frame.
  ASSERT_EQ(batch.Templates().size(), 3u);
  for (const auto& t : batch.Templates()) EXPECT_EQ(t.lastFileIndex, 1);
  EXPECT_GT(batch.HasWatermarks(1), 0);
}

TEST_F(DesignTest, DesignWithoutReferenceLeavesItToTheCaller) {
  Design design;
  QString error;
  ASSERT_TRUE(ParseDesign(R"({"watermarks": [{"type": "text", "text": "a"}]})", QString(), &design, &error));
  EXPECT_FALSE(design.reference.isValid());
  ASSERT_EQ(design.watermarks.size(), 1u);
  // The page's default block: an installed CJK face.
  EXPECT_EQ(design.watermarks[0].font.family, platform::InstalledFamily(QStringLiteral("微软雅黑")));
  EXPECT_EQ(design.watermarks[0].font.height, 0);  // the size is left to the reference frame
  EXPECT_EQ(design.watermarks[0].opacity, 100);
  EXPECT_EQ(design.watermarks[0].placement, Placement::Custom);

  // Eleven watermarks are one too many, as on the page.
  std::string many = R"({"watermarks": [)";
  for (int i = 0; i < 11; ++i) many += std::string(i ? "," : "") + R"({"type": "text", "text": "a"})";
  many += "]}";
  EXPECT_FALSE(ParseDesign(QByteArray::fromStdString(many), QString(), &design, &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("watermarks:"))) << error.toStdString();
}
