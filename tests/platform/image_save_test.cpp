/*
 * Saves a small image through SaveImage and judges the result by its return value and by what is
 * on disk. Every test works in a scratch folder of its own, and the written files are read back,
 * so a true result without a usable picture is noticed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>

#include <filesystem>

#include "platform/image_save.h"
#include "test_support.h"

namespace {

QImage Sample() {
  QImage img(40, 30, QImage::Format_ARGB32);
  img.fill(QColor(200, 30, 60));
  return img;
}

QByteArray FormatOf(const QString& path) {
  QImageReader reader(path);
  // Makes the reader ignore the extension; otherwise a file written by the wrong encoder could go
  // unnoticed.
  reader.setDecideFormatFromContent(true);
  return reader.format();
}

}  // namespace

TEST(SaveImage, EncoderFollowsTheExtension) {
  testsupport::ScratchDir dir("save");
  struct Case {
    const char* name;
    bool written;
    const char* format;  // decoded by content
  } cases[] = {
      {"a.JPG", true, "jpeg"},   {"b.jpeg", true, "jpeg"}, {"c.png", true, "png"}, {"d.PNG", true, "png"},
      {"e.bmp", true, "bmp"},    {"f.tiff", true, "tiff"}, {"g.tif", false, ""},   {"noext", false, ""},
      {"h.webp", true, "webp"},  {"i.xyz", false, ""},
  };
  for (const auto& c : cases) {
    // Upper and lower case must pick the same encoder, and where no encoder is expected no file
    // may be left behind.
    const QString path = QString::fromStdString(dir.file(c.name));
    EXPECT_EQ(platform::SaveImage(Sample(), path, 100), c.written) << c.name;
    EXPECT_EQ(QFile::exists(path), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(FormatOf(path), QByteArray(c.format)) << c.name;
      const QImage back(path);
      EXPECT_EQ(back.size(), QSize(40, 30)) << c.name;
    }
  }
}

TEST(SaveImage, FailedWriteReportsFalseAndKeepsWhatWasThere) {
  testsupport::ScratchDir dir("save-fail");
  // The parent folder is missing, and saving must not create it.
  EXPECT_FALSE(platform::SaveImage(Sample(), QString::fromStdString(dir.file("missing/x.png")), 100));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  // Here the folder exists but the image is null, so no empty file may appear.
  EXPECT_FALSE(platform::SaveImage(QImage(), QString::fromStdString(dir.file("null.png")), 100));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "null.png"));
}

TEST(SaveImage, WritesPathsWithAnyCharacters) {
  testsupport::ScratchDir dir("save-names");
  for (const char* name : {"with space.png", "quote'and\"dq.jpg", "colon:semi;.png", "水印 照片.jpg"}) {
    const QString path = QString::fromStdString(dir.file(name));
    ASSERT_TRUE(platform::SaveImage(Sample(), path, 90)) << name;
    EXPECT_EQ(QImage(path).size(), QSize(40, 30)) << name;
  }
}
