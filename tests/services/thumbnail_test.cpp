#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <fstream>

#include "services/thumbnail_worker.h"
#include "test_support.h"

TEST(Thumbnails, PhotosAndVideosFitIn128AndBadFilesGiveNone) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0};
  QGuiApplication app(argc, argv);
  testsupport::ScratchDir dir("thumbs");
  QImage photo(640, 320, QImage::Format_RGB32);
  photo.fill(QColor(20, 200, 40));
  ASSERT_TRUE(photo.save(QString::fromStdString(dir.file("wide.jpg"))));
  const QImage p = shell::MakeThumbnail(QString::fromStdString(dir.file("wide.jpg")), shell::MediaKind::Photo);
  EXPECT_EQ(p.size(), QSize(128, 64));
  EXPECT_GT(qGreen(p.pixel(64, 32)), 180);

  const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=red:s=320x240:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                   dir.file("red.mkv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const QImage v = shell::MakeThumbnail(QString::fromStdString(dir.file("red.mkv")), shell::MediaKind::Video);
  EXPECT_EQ(v.size(), QSize(128, 96));
  EXPECT_GT(qRed(v.pixel(64, 48)), 200);

  std::ofstream(dir.file("junk.mp4")) << std::string(3000, 'j');
  EXPECT_TRUE(shell::MakeThumbnail(QString::fromStdString(dir.file("junk.mp4")), shell::MediaKind::Video).isNull());
  EXPECT_TRUE(shell::MakeThumbnail(QString::fromStdString(dir.file("none.jpg")), shell::MediaKind::Photo).isNull());
}
