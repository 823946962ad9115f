/*
 * Converts between the plain values of a FontBlock and Qt's fonts and colours, and builds the
 * default block. Family choice rests on UiFontFamilies: InstalledFamily picks its first installed
 * face, and ToQFont gives Qt the whole list to fall back through. Screen and font queries are made
 * only when a GUI application exists.
 */
#include "platform/font_block.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace platform {

// 14 points at 96 DPI: 1344 + 36 = 1380, divided by 72 is 19, returned as -19. Division truncates
// towards zero, so a negative product subtracts 36 to round away from zero. The 64-bit product
// cannot overflow.
int PointsToLogHeight(int points, int dpi) {
  const std::int64_t num = static_cast<std::int64_t>(points) * dpi;
  const std::int64_t rounded = (num + (num >= 0 ? 36 : -36)) / 72;
  return -static_cast<int>(rounded);
}

int ScreenLogicalDpiY() {
  // The cast gives null without an application or with a plain QCoreApplication.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const double dpi = screen->logicalDotsPerInchY();
      if (dpi > 0) return static_cast<int>(std::lround(dpi));
    }
  }
  return 96;
}

QString InstalledFamily(const QString& preferred) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return preferred;
  for (const QString& family : UiFontFamilies(preferred))
    if (QFontDatabase::hasFamily(family)) return family;
  return preferred;
}

FontBlock DefaultFontBlock(int logPixelsY) {
  FontBlock b;
  b.family = InstalledFamily(QStringLiteral("微软雅黑"));
  b.height = PointsToLogHeight(14, logPixelsY);
  b.charSet = 1;
  b.color = 0;
  // Tenths of a point, so this must agree with the 14 points used for the height.
  b.pointSize = 140;
  return b;
}

QStringList UiFontFamilies(const QString& preferred) {
  QStringList families;
  if (!preferred.isEmpty()) families << preferred;
  for (const char* f : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC", "Droid Sans Fallback"}) {
    const QString name = QString::fromLatin1(f);
    if (!families.contains(name)) families << name;
  }
  return families;
}

QFont ToQFont(const FontBlock& block) {
  QFont font;
  font.setFamilies(UiFontFamilies(block.family));
  if (block.height != 0) {
    // The sign is dropped, so a positive cell height is also used as a pixel size.
    font.setPixelSize(std::abs(block.height));
  } else {
    font.setPixelSize(19);  // 14 points at 96 DPI
  }
  // QFont accepts weights from 1 to 1000; zero and below mean normal.
  const int weight = block.weight <= 0 ? 400 : std::clamp(block.weight, 1, 1000);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(block.italic);
  font.setUnderline(block.underline);
  font.setStrikeOut(block.strikeOut);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QColor ToQColor(const FontBlock& block) {
  // 0x00FF8000 gives red 0, green 128, blue 255.
  return QColor(block.color & 0xFF, (block.color >> 8) & 0xFF, (block.color >> 16) & 0xFF);
}

// The inverse of ToQColor; alpha is dropped.
std::uint32_t ToColorRef(const QColor& color) {
  return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8) |
         (static_cast<std::uint32_t>(color.blue()) << 16);
}

}  // namespace platform
