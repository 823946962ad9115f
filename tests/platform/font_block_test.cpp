/*
 * Checks how a FontBlock turns into Qt's font and colour types. The block's height and colour are
 * compared as plain numbers, and only the last test builds a QGuiApplication, since font lookup
 * and metrics need Qt's font database.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>

#include "platform/font_block.h"

using platform::FontBlock;

TEST(FontBlock, DefaultBlockIsFourteenPointBlackMicrosoftYaHeiName) {
  const FontBlock at96 = platform::DefaultFontBlock(96);
  EXPECT_EQ(at96.family, QStringLiteral("微软雅黑"));
  EXPECT_EQ(at96.height, -19);  // -MulDiv(14, 96, 72) = -18.67 rounded
  EXPECT_EQ(at96.color, 0u);
  EXPECT_EQ(at96.charSet, 1);
  EXPECT_EQ(at96.pointSize, 140);
  EXPECT_EQ(platform::DefaultFontBlock(120).height, -23);  // 23.33
  EXPECT_EQ(platform::DefaultFontBlock(144).height, -28);
}

TEST(FontBlock, ColourKeepsRedInTheLowByte) {
  FontBlock b;
  b.color = 0x00336699;  // blue 0x33, green 0x66, red 0x99
  const QColor c = platform::ToQColor(b);
  EXPECT_EQ(c.red(), 0x99);
  EXPECT_EQ(c.green(), 0x66);
  EXPECT_EQ(c.blue(), 0x33);
  // Packing back must use the same channel order, so 0x00336699 comes out unchanged.
  EXPECT_EQ(platform::ToColorRef(c), b.color);
}

TEST(FontBlock, ConversionKeepsEffectsAndFallsBackToAnInstalledCjkFace) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0};
  // The application keeps references to argc and argv, so both are declared first and outlive it.
  QGuiApplication app(argc, argv);
  FontBlock b = platform::DefaultFontBlock(96);
  b.weight = 700;
  b.italic = true;
  b.underline = true;
  b.strikeOut = true;
  const QFont f = platform::ToQFont(b);
  // The block's height of -19 becomes a positive pixel size.
  EXPECT_EQ(f.pixelSize(), 19);
  EXPECT_TRUE(f.italic());
  EXPECT_TRUE(f.underline());
  EXPECT_TRUE(f.strikeOut());
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_TRUE(f.families().contains(QStringLiteral("WenQuanYi Micro Hei")));
  // The face actually used can draw Chinese.
  const QFontInfo info(f);
  EXPECT_TRUE(QFontMetrics(f).inFont(QChar(0x6C34))) << info.family().toStdString();  // 水
}
