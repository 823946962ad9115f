#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/log.h"

namespace shell {

int InstallToolkitTranslations(QCoreApplication& app) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  int loaded = 0;
  // qtbase holds the dialogs and standard buttons; owned by the application from here on.
  for (const char* catalogue : {"qtbase"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
      app.installTranslator(translator);
      ++loaded;
    } else {
      qCWarning(lcShell).noquote() << "no Chinese translation" << catalogue << "in" << folder;
      delete translator;
    }
  }
  return loaded;
}

}  // namespace shell
