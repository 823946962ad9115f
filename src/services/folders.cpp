#include "services/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "services/helpers.h"

namespace shell {

namespace {

QString WithSeparator(QString path) {
  if (path.isEmpty()) return path;
  EnsureTrailingSeparator(path);
  return path;
}

QString Standard(QStandardPaths::StandardLocation location) {
  return QStandardPaths::writableLocation(location);
}

}  // namespace

QString DataFolder() {
  const QString overridden = qEnvironmentVariable("KELVORA_DATA_DIR");
  if (!overridden.isEmpty()) return WithSeparator(overridden);
  QString base = Standard(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return WithSeparator(base) + QStringLiteral("Kelvora/");
}

QString ConfigIniPath() { return DataFolder() + QStringLiteral("config.ini"); }

QString WatermarkPictureFolder() { return DataFolder() + QStringLiteral("tqrx"); }

QString TempWorkFolder() {
  QString base = Standard(QStandardPaths::GenericCacheLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
  return WithSeparator(base) + QStringLiteral("Kelvora/tempShareDir/");
}

QString ExecutableFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QString CurrentDirectory() { return QDir::currentPath(); }

QString DesktopFolder() {
  const QString desktop = Standard(QStandardPaths::DesktopLocation);
  return WithSeparator(desktop.isEmpty() ? QDir::homePath() : desktop);
}

QString SystemTempFolder() { return WithSeparator(Standard(QStandardPaths::TempLocation)); }

QString DownloadsFolder() { return WithSeparator(Standard(QStandardPaths::DownloadLocation)); }

QString VideosFolder() { return WithSeparator(Standard(QStandardPaths::MoviesLocation)); }

}  // namespace shell
