#pragma once
#include <QImage>
#include <QString>

namespace platform {

// Saves with the encoder picked by the path's extension: ".jpg"/".jpeg" -> image/jpeg, any other
// ".ext" -> image/ext (so ".tif" finds nothing). Quality 0..100 goes to the encoder. Returns false
// (and leaves no file behind) when there is no extension, no encoder or the write fails; an
// existing file is only replaced once the new one is complete.
bool SaveImage(const QImage& image, const QString& path, int quality);

// The MIME type SaveImage asks for, empty when the path has no extension.
QString MimeTypeForPath(const QString& path);

}  // namespace platform
