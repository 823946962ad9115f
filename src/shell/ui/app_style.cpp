/*
 * Sets the application's default font: the platform's family list at 14 pixels.
 */
#include "shell/ui/app_style.h"

#include <QApplication>
#include <QFont>

#include "platform/font_block.h"

namespace shell {

void ApplyAppStyle(QApplication& app) {
  QFont font;
  font.setFamilies(platform::UiFontFamilies());
  font.setPixelSize(14);
  app.setFont(font);
}

}  // namespace shell
