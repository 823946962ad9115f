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
