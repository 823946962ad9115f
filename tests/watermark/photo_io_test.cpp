// photo_io: names as bytes, the pixel limit and its messages, the output formats; and the hostile
// fixtures the photo tests make at test time.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "watermark/photo_io.h"
#include "watermark/photo_task_base.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;
using namespace watermark;

namespace {

// The reader holds a pointer to the buffer and the buffer one to the bytes, so both must outlive
// the reader. The caller owns the result; the tests declare the owning pointer after the buffer,
// so the reader is destroyed first.
QImageReader* ReaderOver(QByteArray* bytes, QBuffer* buffer) {
  buffer->setBuffer(bytes);
  buffer->open(QIODevice::ReadOnly);
  return new QImageReader(buffer);
}

}  // namespace

// Each name goes from bytes to QString and back and must come out byte for byte equal, whether or
// not the bytes are valid UTF-8; for valid ones the QString must also equal what QFile::decodeName
// gives.
TEST(PhotoNames, AnyBytesComeBackAsTheyWereAndUtf8ReadsAsQtReadsIt) {
  struct Case {
    const char* what;
    QByteArray bytes;
    bool utf8;
  };
  // The z after a hex escape ends it: z is no hex digit, while a letter such as b would be read as
  // part of the escape.
  const std::vector<Case> cases = {
      {"ascii", "/photos/a b.jpg", true},
      {"chinese", "/照片/水印 样例.jpg", true},
      {"four bytes", "/x/\xf0\x9f\x93\xb7.png", true},
      {"gbk byte 0xb2", "/x/\xb2\xe2\xca\xd4.jpg", false},  // "测试" in GBK
      {"lone continuation", "a\x80z", false},
      {"truncated sequence", "a\xe6\xb0", false},
      {"overlong slash", "a\xc0\xafz", false},
      {"utf-8 of a surrogate", "a\xed\xb2\x80z", false},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80", false},
      {"bytes 0xfe 0xff", "\xfe\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = PathFromNativeName(c.bytes);
    EXPECT_EQ(NativeName(path), c.bytes);
    if (c.utf8) EXPECT_EQ(path, QFile::decodeName(c.bytes));
    // Checks the table itself: if Qt's own decode and encode kept these bytes, the case would not
    // show that PathFromNativeName does more.
    if (!c.utf8) EXPECT_NE(QFile::encodeName(QFile::decodeName(c.bytes)), c.bytes) << "Qt alone loses it";
  }
  // Every byte string of a random sample survives.
  std::mt19937 rng(19);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 11, so the empty name is covered too; the fixed seed repeats the same
    // sample in each run.
    QByteArray bytes(static_cast<qsizetype>(rng() % 12), '\0');
    // Values 1 to 255: a zero byte cannot occur in a POSIX file name.
    for (char& b : bytes) b = static_cast<char>(1 + rng() % 255);
    ASSERT_EQ(NativeName(PathFromNativeName(bytes)), bytes) << bytes.toHex().constData();
  }
}

TEST(PhotoNames, FilesWithAnyNameAreOpenedCreatedAndWritten) {
  testsupport::ScratchDir dir("photo-names");
  const std::string folderBytes = dir.file("Fotos \xb2\xe2");
  const QString folder = PathFromNativeName(QByteArray::fromStdString(folderBytes));
  ASSERT_TRUE(MakeFolders(folder));
  EXPECT_TRUE(fs::is_directory(fs::path(folderBytes)));
  const QString photo = folder + QLatin1Char('/') + PathFromNativeName("\xb2\xe2.png");
  ASSERT_TRUE(WritePhoto(wmtest::Gradient(40, 30), photo, 90, nullptr));
  EXPECT_TRUE(fs::exists(fs::path(folderBytes + "/\xb2\xe2.png")));
  EXPECT_TRUE(PathExists(photo));
  EXPECT_GT(FileSizeOf(photo), 0);
  QString reason;
  EXPECT_EQ(DecodePhoto(photo, Pages::RefuseMore, &reason).size(), QSize(40, 30)) << reason.toStdString();
  const QString numbered = NumberedPath(folder + QLatin1Char('/'), PathFromNativeName("\xb2"), QStringLiteral(".jpg"));
  EXPECT_TRUE(NativeName(numbered).startsWith(QByteArray::fromStdString(folderBytes + "/\xb2")));
  // Not a regular file: refused with a reason, a FIFO without blocking.
  const std::string fifo = dir.file("pipe.png");
  // A plain blocking open of a FIFO for reading waits until a writer comes, and none does here; an
  // OpenForReading that did so would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), folderBytes, dir.file("missing.png")}) {
    QFile file;
    QString error;
    EXPECT_FALSE(OpenForReading(PathFromNativeName(QByteArray::fromStdString(path)), &file, &error)) << path;
    EXPECT_FALSE(error.isEmpty()) << path;
  }
  // Nothing but the written files is left in the folder (no temporary file).
  int files = 0;
  // The bool counts as 0 or 1. The FIFO lies outside this folder, so the photo is the one file
  // expected.
  for (const auto& e : fs::directory_iterator(fs::path(folderBytes))) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(PhotoLimit, FollowsMemoryUnderTheCeilingAndTheMessageNamesTheSize) {
  const qint64 limit = PhotoPixelLimit();
  EXPECT_GT(limit, 0);
  EXPECT_LE(limit, kPhotoPixelCeiling);
  EXPECT_GE(kPhotoPixelCeiling, 200'000'000) << "every camera's photo";
  EXPECT_LT(kPhotoPixelCeiling, 30000LL * 30000);
  const qint64 usable = UsableMemoryBytes();
  // A negative amount skips the check. Otherwise the smaller of the two bounds wins, with integer
  // division rounding the pixel count down.
  if (usable >= 0) EXPECT_EQ(limit, std::min(kPhotoPixelCeiling, usable / kPhotoBytesPerPixel));
  // The ceiling is passed in place of PhotoPixelLimit(), so the text does not depend on this
  // machine's memory. 30000 x 30000 is 900,000,000 pixels, hence 900 megapixels.
  const QString reason = TooLargeReason(QSize(30000, 30000), kPhotoPixelCeiling);
  EXPECT_TRUE(reason.contains(QStringLiteral("30000 x 30000"))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("900 百万像素"))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("268 百万像素"))) << reason.toStdString();
  EXPECT_FALSE(reason.contains(kReasonUnreadable));
}

TEST(PhotoFormats, WhatQtCannotWriteGoesToTheClosestFormatItCan) {
  testsupport::ScratchDir dir("photo-formats");
  const QString d = QString::fromStdString(dir.path().string()) + QLatin1Char('/');
  const bool tiffWriter = QImageWriter::supportedImageFormats().contains("tiff");
  struct Case {
    QString output;
    QByteArray source;
    QString expected;
  };
  // A writable extension wins over the source format: a.png from a gif stays. An extension that
  // cannot be written becomes png, even from a jpeg. Without an extension the source decides: jpeg
  // gives jpg, gif or an empty format png. The name b. gets no second dot.
  const std::vector<Case> cases = {
      {d + "a.jpg", "png", d + "a.jpg"},       {d + "a.JPEG", "jpeg", d + "a.JPEG"},
      {d + "a.tif", "tiff", d + "a.tif"},      {d + "a.png", "gif", d + "a.png"},
      {d + "a.gif", "gif", d + "a.png"},       {d + "a.tga", "tga", d + "a.png"},
      {d + "a.unknownext", "jpeg", d + "a.png"}, {d + "b.", "jpeg", d + "b.jpg"},
      {d + "b", "jpeg", d + "b.jpg"},          {d + "b", "png", d + "b.png"},
      {d + "b", "gif", d + "b.png"},           {d + "b", "", d + "b.png"},
      {d + "c", "tiff", tiffWriter ? d + "c.tiff" : d + "c.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WritableOutputPath(c.output, c.source), c.expected) << c.output.toStdString() << " " << c.source.constData();
    EXPECT_FALSE(WriterFormatFor(c.expected).isEmpty()) << c.expected.toStdString();
  }
  // Never the name of a file that is there.
  ASSERT_TRUE(wmtest::WriteBytes(dir.file("taken.png"), "x"));
  // taken.gif would turn into taken.png, which exists, so a different free name with the same
  // extension is due.
  const QString other = WritableOutputPath(d + "taken.gif", "gif");
  EXPECT_NE(other, d + "taken.png");
  EXPECT_TRUE(other.endsWith(QStringLiteral(".png")));
  EXPECT_FALSE(PathExists(other));
}

TEST(PhotoFixtures, HostilePhotosAreWhatTheySayTheyAre) {
  wmtest::ScopedApp app;
  // The bomb's layout, decoded for real at a small size.
  QByteArray small = wmtest::PngBomb(300, 200);
  QBuffer buffer;
  std::unique_ptr<QImageReader> reader(ReaderOver(&small, &buffer));
  const QImage black = reader->read();
  ASSERT_EQ(black.size(), QSize(300, 200)) << reader->errorString().toStdString();
  // Pixel (299, 199) is the last of the 300 x 200, so the data must reach down to the end.
  EXPECT_EQ(black.pixel(299, 199), qRgb(0, 0, 0));
  // Pages and frames.
  QByteArray tiff = wmtest::MultiPageTiff({wmtest::Gradient(64, 48), wmtest::Gradient(32, 24)});
  QBuffer tiffBuffer;
  std::unique_ptr<QImageReader> tiffReader(ReaderOver(&tiff, &tiffBuffer));
  EXPECT_EQ(tiffReader->imageCount(), 2);
  EXPECT_EQ(tiffReader->read().size(), QSize(64, 48)) << tiffReader->errorString().toStdString();
  QByteArray gif = wmtest::Gif({wmtest::Gradient(64, 48)});
  QBuffer gifBuffer;
  std::unique_ptr<QImageReader> gifReader(ReaderOver(&gif, &gifBuffer));
  const QImage frame = gifReader->read();
  ASSERT_EQ(frame.size(), QSize(64, 48)) << gifReader->errorString().toStdString();
  // A GIF frame has at most 256 colours, so the pixel is compared with a tolerance rather than for
  // equality.
  EXPECT_LE(wmtest::ColourDistance(frame.pixel(60, 40), wmtest::Gradient(64, 48).pixel(60, 40)), 64);
  QByteArray animated = wmtest::Gif({wmtest::Gradient(64, 48), wmtest::Gradient(64, 48), wmtest::Gradient(64, 48)});
  QBuffer animatedBuffer;
  std::unique_ptr<QImageReader> animatedReader(ReaderOver(&animated, &animatedBuffer));
  EXPECT_EQ(animatedReader->imageCount(), 3);
}
