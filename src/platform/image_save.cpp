/*
 * Chooses an image encoder from a path's extension and writes through a temporary file that
 * replaces the target on commit. The encoder is checked before the file is opened, so an
 * unsupported type touches nothing on disk.
 */
#include "platform/image_save.h"

#include <QImageWriter>
#include <QSaveFile>

namespace platform {

QString MimeTypeForPath(const QString& path) {
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  const QString ext = path.mid(dot + 1).toLower();
  // "jpg" needs its own case because the MIME name is image/jpeg; the extension was lowercased, so
  // "JPG" matches too.
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  return QStringLiteral("image/%1").arg(ext);
}

bool SaveImage(const QImage& image, const QString& path, int quality) {
  if (image.isNull()) return false;
  const QString mime = MimeTypeForPath(path);
  if (mime.isEmpty()) return false;
  const QByteArray mimeBytes = mime.toLatin1();
  if (!QImageWriter::supportedMimeTypes().contains(mimeBytes)) return false;
  const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(mimeBytes);
  if (formats.isEmpty()) return false;

  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&file, formats.first());
  writer.setQuality(quality);
  if (!writer.write(image)) {
    // Discards the partial data, so an existing file at path keeps its content.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace platform
