#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
  batch.SetLayerSize({400, 300});  // the preview the next file is fitted into (the layer sets it)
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

TEST_F(BatchTest, AFileWhoseReceivedWatermarksWereDeletedHasNoneLeft) {
  AddFiles({{800, 600}, {800, 600}, {800, 600}});
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({40, 20}), "/p.png");
  batch.MakeTemplate();
  batch.SelectFile(1, {400, 300});
  ASSERT_EQ(batch.Count(), 1);  // received the template
  EXPECT_EQ(batch.HasWatermarks(1), 1);
  batch.RemoveItem(0);
  EXPECT_EQ(batch.HasWatermarks(1), 0);  // the template is spent on this file
  EXPECT_EQ(batch.HasWatermarks(2), 1);  // not shown yet: still covered
  batch.SelectFile(0, {400, 300});
  batch.RemoveItem(0);
  EXPECT_EQ(batch.HasWatermarks(0), 0);

  // The export agrees with the answer: nothing for files 0 and 1, the template for file 2.
  batch.TakeSnapshot();
  const QString folder = QDir::temp().filePath(QStringLiteral("kelvora-has-wm-%1").arg(QCoreApplication::applicationPid()));
  QDir().mkpath(folder);
  for (int i = 0; i < 3; ++i) {
    const RenderResult r = batch.RenderFile(folder + QStringLiteral("/%1.png").arg(i), i, nullptr);
    EXPECT_EQ(r.ok(), batch.HasWatermarks(i) != 0) << "file " << i;
  }
  QDir(folder).removeRecursively();
}

TEST_F(BatchTest, ApplyToAllKeepsTheTenWatermarkLimitShownAndExported) {
  AddFiles({{800, 600}, {800, 600}, {800, 600}});
  batch.SetNoticeHandler([&](const QString& n) { notices.push_back(n); });
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({40, 20}, Qt::red), "/p.png");
  batch.SetOpacity(10);
  for (int t = 0; t < 11; ++t) batch.MakeTemplate();  // eleven templates of one faint picture
  ASSERT_EQ(batch.Templates().size(), 11u);
  EXPECT_TRUE(notices.empty());

  batch.SelectFile(1, {400, 300});
  EXPECT_EQ(batch.Count(), 10);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], QStringLiteral("最多可添加十个水印！"));

  // File 2 was never shown: the export re-creates the templates itself and stops at ten too, so
  // its middle is as opaque as that of file 1 with its ten shown copies (each layer at 10 % adds
  // about 8 of 255 there: 1 - 0.9^10 is 166).
  batch.TakeSnapshot();
  auto centreAlpha = [&](int file) {
    const QString out = QDir::temp().filePath(QStringLiteral("kelvora-limit-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(file));
    EXPECT_TRUE(batch.RenderFile(out, file, nullptr).ok());
    const QImage img(out);
    QFile::remove(out);
    return img.isNull() ? -1 : qAlpha(img.pixel(img.width() / 2, img.height() / 2));
  };
  const int shown = centreAlpha(1), exported = centreAlpha(2);
  EXPECT_NEAR(shown, 166, 8);
  EXPECT_NEAR(exported, shown, 2);
}

TEST_F(BatchTest, TemplatesWaitForTheFileFrame) {
  AddFiles({{800, 600}, {1000, 1000}});
  batch.SelectFile(0, {400, 300});
  batch.AddPicture(Picture({40, 20}), "/p.png");
  batch.SetNineCell(8);  // bottom-right: anchored to the right and bottom edges
  batch.MakeTemplate();
  batch.SelectFile(1, {});  // shown before the preview has a size: no frame yet
  EXPECT_EQ(batch.Count(), 0);
  EXPECT_EQ(batch.HasWatermarks(1), 1);
  batch.Resize({300, 300});
  ASSERT_EQ(batch.Count(), 1);
  const WatermarkItem& copy = batch.Items(1)[0];
  EXPECT_EQ(copy.size, QSize(124, 62));
  EXPECT_NEAR(copy.position.x() + copy.size.width(), 297, 1);  // 99 % of the width, as on file 0
  EXPECT_NEAR(copy.position.y() + copy.size.height(), 297, 1);
}

TEST_F(BatchTest, DraggingATextRendersItOnlyWhenItsSizeChangesAndAtImageResolutionAtTheEnd) {
  AddFiles({{2000, 1000}});
  batch.SelectFile(0, {1000, 500});
  ASSERT_TRUE(batch.UpdateText("水印", platform::DefaultFontBlock(96), false));
  const WatermarkItem& item = batch.Items(0)[0];
  const qint64 firstBitmap = item.image.cacheKey();
  const QSize size = item.size;

  batch.BoxMoved(QRect(QPoint(10, 20), size));  // a move, even an immediate one, keeps the bitmap
  EXPECT_EQ(item.position, QPoint(10, 20));
  EXPECT_EQ(item.image.cacheKey(), firstBitmap);

  const QSize bigger = size + QSize(100, 40);
  batch.BoxMoved(QRect(QPoint(10, 20), bigger), TextRender::Deferred);
  EXPECT_EQ(item.size, bigger);
  EXPECT_EQ(item.image.cacheKey(), firstBitmap);  // shown stretched while the drag runs

  batch.TakeSnapshot();  // an export started mid-drag still gets the image-resolution text
  EXPECT_NE(item.image.cacheKey(), firstBitmap);
  EXPECT_EQ(item.image.size(), bigger * 2);

  const qint64 second = item.image.cacheKey();
  batch.BoxMoved(QRect(0, 0, 200, 90), TextRender::Deferred);
  batch.RenderDeferredTexts();
  EXPECT_NE(item.image.cacheKey(), second);
  EXPECT_EQ(item.image.size(), QSize(400, 180));  // image pixels: twice the display units
  const qint64 third = item.image.cacheKey();
  batch.RenderDeferredTexts();  // nothing left to do
  EXPECT_EQ(item.image.cacheKey(), third);
}
