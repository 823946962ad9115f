#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <fstream>

#include "services/thumbnail_worker.h"
#include "test_support.h"

// Thumbnails stand in for photos still being read: one must be recognised whichever way its sides
// were rounded, and one of another photo's shape must not.
TEST(Thumbnails, AThumbnailFitsItsPhotosShapeWithinRounding) {
  const struct {
    QSize thumbnail, photo;
    bool fits;
  } cases[] = {
      {{128, 71}, {5640, 3172}, true},   // 71.99 rounded down
      {{128, 72}, {5640, 3172}, true},
      {{128, 85}, {3000, 2000}, true},
      {{72, 128}, {3172, 5640}, true},   // upright
      {{128, 128}, {1, 1}, true},
      {{1, 128}, {10, 20000}, true},
      {{128, 69}, {5640, 3172}, false},  // two pixels short: another shape
      {{128, 96}, {4000, 3000}, true},
      {{128, 96}, {3000, 2000}, false},
      {{128, 72}, {3172, 5640}, false},  // turned
      {{0, 0}, {3000, 2000}, false},
      {{128, 85}, {0, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::ThumbnailFits(c.thumbnail, c.photo), c.fits)
        << c.thumbnail.width() << "x" << c.thumbnail.height() << " of " << c.photo.width() << "x" << c.photo.height();
}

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

TEST(Thumbnails, RotatedVideosAreShownUprightAsFfmpegTurnsThem) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0};
  QGuiApplication app(argc, argv);
  testsupport::ScratchDir dir("thumbs-rotated");
  // Left third red, the rest blue: a turn moves the red part to another side.
  const auto made = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=blue:s=320x240:r=10:d=1,drawbox=x=0:y=0:w=106:h=240:color=red:t=fill",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", dir.file("flat.mp4")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (int degrees : {90, 180, 270}) {
    const std::string rotated = dir.file("rot" + std::to_string(degrees) + ".mp4");
    ASSERT_TRUE(testsupport::MakeRotatedCopy(dir.file("flat.mp4"), rotated, degrees));
    const QImage thumb = shell::MakeThumbnail(QString::fromStdString(rotated), shell::MediaKind::Video);
    const QSize expected = degrees == 180 ? QSize(128, 96) : QSize(96, 128);
    ASSERT_EQ(thumb.size(), expected) << degrees;
    // ffmpeg's own upright picture at the same size is the reference.
    const std::string png = dir.file("ref" + std::to_string(degrees) + ".png");
    const auto ref = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-i", rotated, "-frames:v", "1", "-vf",
                                       "scale=" + std::to_string(expected.width()) + ":" +
                                           std::to_string(expected.height()),
                                       png});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const QImage reference(QString::fromStdString(png));
    ASSERT_EQ(reference.size(), expected);
    int mismatched = 0;
    for (int y = 4; y < expected.height(); y += 8)
      for (int x = 4; x < expected.width(); x += 8)
        mismatched += (qRed(thumb.pixel(x, y)) > 128) != (qRed(reference.pixel(x, y)) > 128);
    EXPECT_LE(mismatched, 4) << degrees << " degrees";
  }
}

// A photo that only decodes whole (PNG) gets no thumbnail above the limit, whatever allocation
// limit the process runs with; a JPEG of the same size decodes at reduced size and gets one.
TEST(Thumbnails, PhotosTooLargeToDecodeWholeGetNone) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0};
  QGuiApplication app(argc, argv);
  testsupport::ScratchDir dir("thumbs-large");
  const int savedLimit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(0);  // as while a photo export has it raised
  for (const char* name : {"large.png", "large.jpg"}) {
    const auto made = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=8000x6000",
                                        "-frames:v", "1", dir.file(name)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  EXPECT_TRUE(shell::MakeThumbnail(QString::fromStdString(dir.file("large.png")), shell::MediaKind::Photo).isNull());
  const QImage jpeg = shell::MakeThumbnail(QString::fromStdString(dir.file("large.jpg")), shell::MediaKind::Photo);
  EXPECT_EQ(jpeg.size(), QSize(128, 96));
  EXPECT_GT(qGreen(jpeg.pixel(64, 48)), 100);
  QImageReader::setAllocationLimit(savedLimit);
}
