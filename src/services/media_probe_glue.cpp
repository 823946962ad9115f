#include "services/media_probe_glue.h"

#include <QTransform>

#include "engine/first_picture.h"
#include "engine/media_probe.h"
#include "services/import.h"

namespace shell {

ProbeInfo ProbeWithEngine(const QString& path) {
  ProbeInfo info;
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> media = probe.Open(path.toStdString());
  if (!media || (!media->hasVideo && !media->hasAudio)) return info;
  info.valid = true;
  info.durationSec = media->duration > 0 ? static_cast<qint64>(media->duration) : 0;
  info.width = media->width;
  info.height = media->height;
  return info;
}

QDateTime VideoCreationTime(const QString& path) {
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> media = probe.Open(path.toStdString());
  if (!media || media->creationTime.empty()) return {};
  // Muxers write it in UTC, often with microseconds ("2023-01-02T03:04:05.000000Z"), which Qt's
  // ISO reader does not take; the whole seconds are enough.
  const QString text = QString::fromStdString(media->creationTime).trimmed();
  QDateTime time = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!time.isValid()) time = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!time.isValid()) return {};
  time.setTimeSpec(Qt::UTC);
  return time.toLocalTime();
}

QImage FirstVideoFrame(const QString& path, int maxSide) {
  MCPicture picture;
  if (MCReadFirstPicture(path.toStdString(), maxSide, &picture) < 0) return {};
  // Deep copy: the image must own its pixels once the picture goes away. Turned upright, as the
  // player and the export show it.
  const QImage stored =
      QImage(picture.bgra.data(), picture.width, picture.height, picture.strideBytes, QImage::Format_ARGB32).copy();
  return picture.rotationDeg ? stored.transformed(QTransform().rotate(picture.rotationDeg)) : stored;
}

}  // namespace shell
