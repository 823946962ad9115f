#include "watermark/photo_metadata.h"

#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <functional>

#include <exiv2/exiv2.hpp>

#include "watermark/photo_io.h"

namespace watermark {

namespace {

std::string NativePath(const QString& path) { return NativeName(path).toStdString(); }

// Tags that describe the stored pixels rather than the photo: they would be wrong for our output.
void DropPixelTags(Exiv2::ExifData& exif) {
  Exiv2::ExifThumb(exif).erase();
  static const char* kPixelKeys[] = {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
                                     "Exif.Image.ImageWidth", "Exif.Image.ImageLength"};
  for (const char* key : kPixelKeys) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
  }
  if (!exif.empty()) exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
}

// The formats whose metadata exiv2 writes without harming the picture; a profile written by exiv2
// into WebP or PNG is not readable afterwards, so profiles are left to Qt.
bool Writable(const Exiv2::Image& image) {
  const std::string mime = image.mimeType();
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/tiff" || mime == "image/webp";
}

bool HoldsIptc(const Exiv2::Image& image) { return image.mimeType() != "image/webp"; }

// Runs write on target; if the picture does not decode as before afterwards, the old bytes go back.
bool WriteKeepingPicture(const QString& target, const std::function<void()>& write, std::string* reason) {
  QFile file(target);
  if (!file.open(QIODevice::ReadOnly)) {
    if (reason) *reason = "cannot read " + target.toStdString();
    return false;
  }
  const QByteArray before = file.readAll();
  file.close();
  const QSize size = QImageReader(target).size();
  bool ok = true;
  try {
    write();
  } catch (const Exiv2::AnyError& e) {
    if (reason) *reason = e.what();
    ok = false;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    ok = false;
  }
  if (ok) {
    const QImage picture = QImageReader(target).read();
    ok = !picture.isNull() && picture.size() == size;
    if (!ok && reason) *reason = "the picture did not decode after its metadata was written";
  }
  if (!ok) {
    QSaveFile restore(target);
    if (restore.open(QIODevice::WriteOnly)) {
      restore.write(before);
      restore.commit();
    }
  }
  return ok;
}

}  // namespace

MetadataCopy CopyPhotoMetadata(const QString& source, const QString& target, std::string* reason) {
  try {
    Exiv2::Image::AutoPtr src = Exiv2::ImageFactory::open(NativePath(source));
    src->readMetadata();
    if (src->exifData().empty() && src->iptcData().empty() && src->xmpData().empty())
      return MetadataCopy::NothingToCopy;
    Exiv2::Image::AutoPtr dst = Exiv2::ImageFactory::open(NativePath(target));
    if (!Writable(*dst)) return MetadataCopy::NotWritable;
    dst->readMetadata();
    Exiv2::ExifData exif = src->exifData();
    DropPixelTags(exif);
    Exiv2::XmpData xmp = src->xmpData();
    auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation != xmp.end()) xmp.erase(orientation);
    bool ok = WriteKeepingPicture(
        target,
        [&] {
          dst->setExifData(exif);
          if (HoldsIptc(*dst)) dst->setIptcData(src->iptcData());
          dst->setXmpData(xmp);
          dst->writeMetadata();
        },
        reason);
    return ok ? MetadataCopy::Copied : MetadataCopy::Failed;
  } catch (const Exiv2::AnyError& e) {
    if (reason) *reason = e.what();
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  }
  return MetadataCopy::Failed;
}

MetadataCopy StripPhotoMetadata(const QString& target, std::string* reason) {
  try {
    Exiv2::Image::AutoPtr dst = Exiv2::ImageFactory::open(NativePath(target));
    if (!Writable(*dst)) return MetadataCopy::NotWritable;
    dst->readMetadata();
    if (dst->exifData().empty() && dst->iptcData().empty() && dst->xmpData().empty() && dst->comment().empty())
      return MetadataCopy::NothingToCopy;
    bool ok = WriteKeepingPicture(
        target,
        [&] {
          dst->clearExifData();
          dst->clearIptcData();
          dst->clearXmpData();
          dst->clearComment();
          dst->writeMetadata();
        },
        reason);
    return ok ? MetadataCopy::Copied : MetadataCopy::Failed;
  } catch (const Exiv2::AnyError& e) {
    if (reason) *reason = e.what();
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  }
  return MetadataCopy::Failed;
}

}  // namespace watermark
