#pragma once
// Bridges the engine's media reading to the shell: the probe used at import and the first picture
// of a video for its thumbnail.
#include <QDateTime>
#include <QImage>
#include <QString>

namespace shell {

struct ProbeInfo;

// Duration (whole seconds), width and height of a media file; valid=false when it cannot be read.
ProbeInfo ProbeWithEngine(const QString& path);

// The first decodable picture of the file's video stream scaled to fit maxSide x maxSide, or a null
// image. Bounded work: gives up after a few hundred packets.
QImage FirstVideoFrame(const QString& path, int maxSide);

// The recording time a video's container states ("creation_time", UTC), in local time; invalid
// when it states none or the file cannot be read.
QDateTime VideoCreationTime(const QString& path);

}  // namespace shell
