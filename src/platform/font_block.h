#pragma once
// The font choice of a text watermark: face, height, weight, effects and colour, kept as plain
// values (the height follows the usual sign rule: negative = character height in pixels) and
// turned into QFont/QColor in one place.
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

struct FontBlock {
  QString family;
  int height = 0;  // < 0: character height in pixels; > 0: cell height; 0: default size
  int weight = 0;  // 0 = default (normal), else 100..900
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  int charSet = 1;        // default character set
  std::uint32_t color = 0;  // 0x00BBGGRR: red in the low byte
  int pointSize = 0;      // tenths of a point, as the font dialog reports it

  bool operator==(const FontBlock&) const = default;
};

// The default block of a page: 14 points at the given vertical DPI, black, in the first installed
// face of UiFontFamilies() (a CJK sans); "微软雅黑" where no font database can be asked (no GUI
// application).
FontBlock DefaultFontBlock(int logPixelsY);
// `preferred` when it is installed, else the first installed face of UiFontFamilies(preferred);
// `preferred` itself without a GUI application. What a font dialog opens on.
QString InstalledFamily(const QString& preferred);
// Vertical logical DPI of the primary screen, 96 when there is no screen (headless).
int ScreenLogicalDpiY();

// Family list that always ends in an installed CJK sans, so Chinese text never falls back to a
// Latin-only face.
QStringList UiFontFamilies(const QString& preferred = QStringLiteral("微软雅黑"));

QFont ToQFont(const FontBlock& block);
QColor ToQColor(const FontBlock& block);
std::uint32_t ToColorRef(const QColor& color);

// -MulDiv(points, dpi, 72) with rounding half away from zero, as the font height of a point size.
int PointsToLogHeight(int points, int dpi);

}  // namespace platform
