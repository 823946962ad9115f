#include "shell/app_style.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include "platform/font_block.h"

// Resources of a static library must be pulled in by name, outside any namespace.
static void InitKelvoraResources() { Q_INIT_RESOURCE(kelvora); }

namespace shell {

void ApplyAppStyle(QApplication& app) {
  InitKelvoraResources();
  QFont font;
  font.setFamilies(platform::UiFontFamilies());
  font.setPixelSize(14);
  app.setFont(font);
  QFile qss(QStringLiteral(":/styles/kelvora.qss"));
  if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));
}

}  // namespace shell
