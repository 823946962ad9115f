#include <gtest/gtest.h>

#include <QGuiApplication>

#include "services/file_list.h"
#include "watermark/watermark_batch.h"

using namespace watermark;

namespace {

class BatchTest : public ::testing::Test {
 protected:
  void AddFiles(std::initializer_list<QSize> sizes) {
    for (QSize s : sizes) {
      auto item = shell::FileItem::Make(QStringLiteral("/batch/%1.jpg").arg(files.Count()), 1);
      item->width = s.width();
      item->height = s.height();
      files.Add(item);
    }
    batch.LoadFiles(static_cast<int>(sizes.size()));
  }
  QImage Picture(QSize size, QColor colour = Qt::blue) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
  }

  int argc = 1;
  char arg0[5] = "test";
  char* argv[1] = {arg0};
  QGuiApplication app{argc, argv};
  shell::FileList files;
  WatermarkBatch batch{&files};
  std::vector<QString> notices;
};

}  // namespace

TEST_F(BatchTest, NewItemsAreCentredAtAThirdOfTheDisplay) {
  AddFiles({{2000, 1000}});
  batch.SelectFile(0, {1000, 500});
  ASSERT_TRUE(batch.AddPicture(Picture({200, 100}), "/logo.png"));
  const WatermarkItem& p = batch.Items(0)[0];
  EXPECT_EQ(p.size, QSize(311, 155));
  EXPECT_EQ(p.position, QPoint(500 - 155, 250 - 77));
  ASSERT_TRUE(batch.UpdateText("水印", platform::DefaultFontBlock(96), false));
  const WatermarkItem& t = batch.Items(0)[1];
  EXPECT_EQ(t.kind, WatermarkKind::Text);
  EXPECT_EQ(t.size, QSize(311, 155));
  EXPECT_EQ(t.image.size(), QSize(622, 310));  // bitmap at image scale
  EXPECT_EQ(batch.State(0).textCount, 1);
  EXPECT_EQ(batch.State(0).pictureCount, 1);
  EXPECT_EQ(batch.SelectedItem(), 1);
}

TEST_F(BatchTest, TheEleventhWatermarkIsRefusedWithANotice) {
  AddFiles({{800, 600}});
  batch.SetNoticeHandler([&](const QString& n) { notices.push_back(n); });
  batch.SelectFile(0, {400, 300});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(batch.AddPicture(Picture({10, 10}), "/p.png"));
  batch.SetRotation(33);
  EXPECT_FALSE(batch.AddPicture(Picture({10, 10}), "/p.png"));
  EXPECT_FALSE(batch.UpdateText("x", platform::DefaultFontBlock(96), false));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], QStringLiteral("最多可添加十个水印！"));
  EXPECT_EQ(batch.Count(), 10);
  EXPECT_EQ(batch.Items(0)[9].rotation, 33);
}

TEST_F(BatchTest, NineCellOutOfRangeChangesNothing) {
  AddFiles({{1000, 500}});
  batch.SelectFile(0, {1000, 500});
  batch.AddPicture(Picture({100, 50}), "/p.png");
  batch.SetPictureSize(10);
  EXPECT_EQ(batch.Items(0)[0].size, QSize(100, 50));
  batch.SetNineCell(8);
  EXPECT_EQ(batch.Items(0)[0].position, QPoint(890, 445));
  batch.SetNineCell(9);
  batch.SetNineCell(-1);
  EXPECT_EQ(batch.NineCell(), 8);
  EXPECT_EQ(batch.Items(0)[0].position, QPoint(890, 445));
}

TEST_F(BatchTest, ApplyToAllNeedsTwoFilesAndAnItem) {
  AddFiles({{800, 600}});
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({10, 10}), "/p.png");
  batch.MakeTemplate();
  EXPECT_TRUE(batch.Templates().empty());  // one file only

  AddFiles({{800, 600}});
  batch.SelectFile(1, {});
  batch.MakeTemplate();
  EXPECT_TRUE(batch.Templates().empty());  // the current file has no item
}

TEST_F(BatchTest, TemplatesFollowFileRemovalAndLaterFilesAreNotCovered) {
  AddFiles({{800, 600}, {1600, 1200}, {400, 300}});
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({40, 20}), "/p.png");
  batch.MakeTemplate();
  ASSERT_EQ(batch.Templates().size(), 1u);
  EXPECT_EQ(batch.HasWatermarks(2), 1);  // covered by the template, no own item yet

  files.Remove(0);
  batch.RemoveFile(0, 0);
  EXPECT_EQ(batch.Templates()[0].lastFileIndex, 1);  // now files 0 and 1 of the two left
  EXPECT_EQ(batch.Count(), 1);                       // file shown next received it
  EXPECT_EQ(batch.State(0).templatesApplied, 1);

  AddFiles({{800, 600}});
  EXPECT_EQ(batch.HasWatermarks(1), 1);
  EXPECT_EQ(batch.HasWatermarks(2), 0);  // added after the template was made
}

TEST_F(BatchTest, SameShapeInheritsTheDisplayFrameAndResizeOnlyMovesTheView) {
  AddFiles({{800, 600}, {1600, 1200}, {1000, 1000}});
  batch.SelectFile(0, {400, 300});
  batch.SelectFile(1, {640, 480});
  EXPECT_EQ(batch.State(1).displayWidth, 400);  // same aspect: the previous frame
  EXPECT_TRUE(batch.State(1).displayFixed);
  batch.Resize({800, 600});
  EXPECT_EQ(batch.State(1).displayWidth, 400);
  EXPECT_EQ(batch.State(1).viewWidth, 800);
  batch.SelectFile(2, {300, 300});
  EXPECT_EQ(batch.State(2).displayWidth, 300);
}

TEST_F(BatchTest, RemovingItemsMovesTheSelections) {
  AddFiles({{800, 600}});
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({10, 10}), "/a.png");
  batch.UpdateText("t", platform::DefaultFontBlock(96), false);
  batch.AddPicture(Picture({10, 10}), "/b.png");
  batch.SelectItem(1);
  batch.RemoveItem(1);  // the text item
  EXPECT_EQ(batch.TextCount(), 0);
  EXPECT_EQ(batch.State(0).selectedText, -1);
  EXPECT_EQ(batch.SelectedItem(), 1);  // last remaining
  batch.RemoveItem(0);
  EXPECT_EQ(batch.State(0).selectedPicture, 0);
  EXPECT_EQ(batch.PictureCount(), 1);
  batch.RemoveItem(0);
  EXPECT_EQ(batch.SelectedItem(), -1);
  EXPECT_EQ(batch.Count(), 0);
}
