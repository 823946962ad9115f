/*
 * Works out where the program keeps its files and clears rendered overlays that earlier processes
 * left behind. The folder functions build on the platform's standard locations, some with a
 * fallback under the home folder, and compute their result anew on each call. The clean-up ties a
 * file to its process by the id in front of the first dash, and judges files without such an id by
 * their age against this process's start.
 */
#include "services/folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "services/helpers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace shell {

namespace {

QString WithSeparator(QString path) {
  // An unknown location stays empty instead of turning into the root folder "/".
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

QString OverlayNamePrefix() { return QString::number(::getpid()) + QLatin1Char('-'); }

namespace {

// Signal 0 only tests whether the process exists; EPERM means it does but belongs to another user.
// Ids of 0 or less are refused first, because kill would take them as process groups.
bool ProcessRuns(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// This process's start as seconds since the epoch (0 when /proc cannot tell).
qint64 ProcessStartSeconds() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  const size_t close = stat.rfind(')');  // the command name may hold spaces and brackets
  if (close == std::string::npos) return 0;
  // Skipping the bracket and the space after it makes field 3 the first one read, so the loop
  // below ends with field 22 in field.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const long long ticks = std::atoll(field.c_str());  // field 22: start time in clock ticks after boot
  std::ifstream system("/proc/stat");
  std::string line;
  long long bootSeconds = 0;
  while (std::getline(system, line))
    if (line.rfind("btime ", 0) == 0) bootSeconds = std::atoll(line.c_str() + 6);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Ticks become whole seconds: a boot time of 1000000 with 25000 ticks at 100 per second gives
  // 1000250.
  return bootSeconds > 0 && hz > 0 ? bootSeconds + ticks / hz : 0;
}

}  // namespace

void ClearStaleOverlays() {
  const QDir folder(WatermarkPictureFolder());
  if (!folder.exists()) return;
  const qint64 startSeconds = ProcessStartSeconds();
  for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QString name = file.fileName();
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    bool owned = false;
    // "4312-7.png" gives owner 4312; "logo.png" and "abc-1.png" leave owned false and are judged
    // by age.
    const qint64 owner = dash > 0 ? name.left(dash).toLongLong(&owned) : 0;
    // Keeps files of running processes, this one included. An unowned file also stays when the
    // start time is unknown or the file is as new as this process, since it may be in use.
    if (owned ? ProcessRuns(owner)
              : startSeconds == 0 || file.lastModified().toSecsSinceEpoch() >= startSeconds)
      continue;
    QFile::remove(file.filePath());
  }
}

QString ExecutableFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Without an application object the path comes from the /proc link, less its last part:
  // "/opt/x/bin/tool" gives "/opt/x/bin".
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
