/*
 * Checks helper functions for paths, folders, files, random names, text encoding and text size.
 * The path-splitting and separator tests run from tables that pair an input with its exact result.
 * Tests that touch the disk work inside a ScratchDir, and the text size test starts a
 * QGuiApplication because font metrics need one.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <set>

#include "services/helpers.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace shell;

TEST(PathHelpers, SplitNativeAndWindowsStylePaths) {
  // The title ends at the last dot, so a.b.PNG gives a.b and .PNG, but a leading dot starts no
  // extension. Paths opening with a drive letter or two backslashes split at either slash; the
  // others split at / alone.
  struct Case {
    QString path, folder, title, extension;
  } cases[] = {
      {"/home/u/photos/a.jpg", "/home/u/photos/", "a", ".jpg"},
      {"/home/u/a.b.PNG", "/home/u/", "a.b", ".PNG"},
      {"/home/u/noext", "/home/u/", "noext", ""},
      {"/home/u/.hidden", "/home/u/", ".hidden", ""},
      {"/home/u/back\\slash.png", "/home/u/", "back\\slash", ".png"},  // native: "\" is a name character
      {"C:\\photos\\a.jpg", "C:\\photos\\", "a", ".jpg"},
      {"C:/photos\\mixed/a.jpg", "C:/photos\\mixed/", "a", ".jpg"},
      {"\\\\server\\share\\dir\\v.mp4", "\\\\server\\share\\dir\\", "v", ".mp4"},
      {"/水印/照片 1.jpeg", "/水印/", "照片 1", ".jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path.toStdString();
    EXPECT_EQ(TitleOf(c.path), c.title) << c.path.toStdString();
    EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path.toStdString();
  }
}

TEST(PathHelpers, TrailingSeparatorAndNormalising) {
  struct Case {
    QString in, out;
  } cases[] = {
      {"/tmp/out", "/tmp/out/"},
      {"/tmp/out/", "/tmp/out/"},
      {"", ""},
      {"C:\\out", "C:\\out\\"},
      {"C:/a/b", "C:\\a\\b\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"\\\\server/share/x", "\\\\server\\share\\x\\"},
  };
  for (const auto& c : cases) {
    QString p = c.in;
    EnsureTrailingSeparator(p);
    EXPECT_EQ(p, c.out) << c.in.toStdString();
  }
}

TEST(PathHelpers, MakeDirectoryPathCreatesEveryLevel) {
  testsupport::ScratchDir dir("mkdir");
  const QString nested = QString::fromStdString((dir.path() / "a" / "b c" / "水印").string()) + "/";
  EXPECT_EQ(MakeDirectoryPath(&nested), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b c" / "水印"));
  EXPECT_EQ(MakeDirectoryPath(&nested), 0);  // exists already
  // A null pointer gets 22, distinct from the -1 for a folder that cannot be made.
  EXPECT_EQ(MakeDirectoryPath(nullptr), 22);

  // A level that is a file cannot become a folder.
  std::ofstream(dir.path() / "file") << "x";
  const QString blocked = QString::fromStdString((dir.path() / "file" / "sub").string());
  EXPECT_EQ(MakeDirectoryPath(&blocked), -1);
}

TEST(PathHelpers, MakeFolderDeletePathAndFileSize) {
  testsupport::ScratchDir dir("paths");
  const QString folder = QString::fromStdString(dir.file("one"));
  // The result is true on failure, so EXPECT_FALSE here means success.
  EXPECT_FALSE(MakeFolder(folder));  // created
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(MakeFolder(folder));  // already there: not a failure
  // The missing parent makes this fail, unlike MakeDirectoryPath, which creates the levels in
  // between.
  EXPECT_TRUE(MakeFolder(QString::fromStdString(dir.file("no/parents"))));

  // The temporary stream closes at the end of this statement, so all 1234 bytes are written out
  // before the size is read.
  std::ofstream(dir.path() / "one" / "f.bin") << std::string(1234, 'x');
  const QString file = QString::fromStdString((dir.path() / "one" / "f.bin").string());
  EXPECT_EQ(FileSize(&file), 1234);
  EXPECT_EQ(FileSize(nullptr), -1);
  const QString missing = QString::fromStdString(dir.file("missing"));
  EXPECT_EQ(FileSize(&missing), -1);
  EXPECT_EQ(FileSize(&folder), -1);

  // The folder still holds f.bin, so deletion has to take the contents too.
  EXPECT_TRUE(DeletePath(folder));
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(DeletePath(folder));  // missing: false, nothing else
}

TEST(RandomNames, NumbersStayInRangeAndNamesNeverReplaceAFile) {
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const int n = RandomFileNumber();
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 99999999);
    seen.insert(n);
  }
  // 200 draws from 100 million values should hardly ever collide; the bound still tolerates up to
  // nine repeats.
  EXPECT_GT(seen.size(), 190u);  // fresh draws, not a fixed sequence

  testsupport::ScratchDir dir("names");
  const QString folder = QString::fromStdString(dir.path().string()) + "/";
  std::set<QString> made;
  for (int i = 0; i < 50; ++i) {
    const QString p = MakeNumberedPath(folder, "photo", ".jpg");
    ASSERT_TRUE(p.startsWith(folder + "photo"));
    ASSERT_TRUE(p.endsWith(".jpg"));
    ASSERT_FALSE(Exists(p));
    // Creating the file makes the name taken, so later rounds must avoid it.
    std::ofstream(p.toStdString()) << "x";
    made.insert(p);
  }
  EXPECT_EQ(made.size(), 50u);
}

TEST(TextConversions, RoundTripAndErrorTexts) {
  const std::u16string wide = u"水印 watermark ©";
  std::string utf8;
  ASSERT_TRUE(Unicode2Utf8(wide, utf8));
  EXPECT_EQ(utf8, "水印 watermark ©");
  std::u16string back;
  ASSERT_TRUE(Utf82Unicode(utf8, back));
  EXPECT_EQ(back, wide);

  std::u16string untouched = u"keep";
  QString error;
  // Bytes FF and FE never occur in valid UTF-8. A failed conversion must leave the output as it
  // was and fill error.
  EXPECT_FALSE(Utf82Unicode(std::string("ok\xff\xfe bad"), untouched, &error));
  EXPECT_EQ(untouched, u"keep");
  EXPECT_TRUE(error.startsWith(QStringLiteral("Err:Utf82Unicode,无法获取转换大小,"))) << error.toStdString();

  std::string out = "keep";
  error.clear();
  EXPECT_FALSE(Unicode2Utf8(std::u16string(1, char16_t(0xD800)), out, &error));  // lone surrogate
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(error.startsWith(QStringLiteral("Err:Unicode2Utf8,"))) << error.toStdString();

  // Empty input converts to empty output.
  std::string empty = "x";
  EXPECT_TRUE(WideByte2Acsi(u"", empty));
  EXPECT_TRUE(empty.empty());
}

TEST(TextExtent, MultiLineIsWidestLineBySumOfHeights) {
  // QGuiApplication refers to argc and argv for its whole life, so they are declared before it.
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0};
  QGuiApplication app(argc, argv);
  QFont font;
  font.setPixelSize(20);
  EXPECT_EQ(TextExtent(font, "", true), QSize(0, 0));
  const QFontMetrics m(font);
  const QSize two = TextExtent(font, "ab\nlonger line", true);
  EXPECT_EQ(two.width(), m.horizontalAdvance("longer line"));
  EXPECT_EQ(two.height(), 2 * m.height());
  EXPECT_EQ(TextExtent(font, "one line", false).height(), m.height());
}
