#include "watermark/photo_metadata.h"

#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <functional>
#include <stdexcept>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "watermark/photo_io.h"

namespace watermark {

namespace {

std::string NativePath(const QString& path) { return NativeName(path).toStdString(); }

// The metadata segments of a JPEG come before its image data, well within this.
constexpr qint64 kMaxHeaderBytes = 16 * 1024 * 1024;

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

void AddNote(std::string* notes, const std::string& note) {
  if (!notes) return;
  if (!notes->empty()) *notes += "; ";
  *notes += note;
}

// ---- Photoshop image resources of a JPEG (APP13 "Photoshop 3.0") ----
//
// exiv2 reads only the IPTC resource of that block and writes back only what the target file
// already holds besides it: the others (resolution, captions, slices, paths...) would be lost. They
// are carried here by putting the source's resources into the target before exiv2 writes the IPTC.

constexpr unsigned char kApp1 = 0xE1, kApp13 = 0xED;
const QByteArray kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kPhotoshopId("Photoshop 3.0\0", 14);
// Resources that describe the old pixels or the old IPTC: exiv2 writes the IPTC itself, the
// thumbnails would show the unwatermarked photo and the digest would not match.
constexpr uint16_t kIptcResource = 0x0404, kThumbnailOld = 0x0409, kThumbnail = 0x040C, kIptcDigest = 0x0425;
constexpr int kMaxSegmentPayload = 65533;

struct JpegSegment {
  unsigned char marker = 0;
  qsizetype offset = 0;  // of the 0xFF
  qsizetype size = 0;    // marker, length field and payload
  QByteArray payload;
};

// The segments before the image data; stops at the first damaged one.
std::vector<JpegSegment> HeaderSegments(const QByteArray& bytes) {
  std::vector<JpegSegment> out;
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return out;
  qsizetype pos = 2;
  while (pos + 4 <= bytes.size() && static_cast<unsigned char>(bytes[pos]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(bytes[pos + 1]);
    if (marker == 0xDA || marker == 0xD9) break;  // image data, or the end
    const int length = (static_cast<unsigned char>(bytes[pos + 2]) << 8) | static_cast<unsigned char>(bytes[pos + 3]);
    if (length < 2 || pos + 2 + length > bytes.size()) break;
    out.push_back({marker, pos, 2 + length, bytes.mid(pos + 4, length - 2)});
    pos += 2 + length;
  }
  return out;
}

struct EditorBlocks {
  QByteArray kept;            // the resources to carry, as they were stored
  std::vector<int> keptIds;
  bool present = false;
  int extendedXmpSegments = 0;  // XMP continued beyond one segment, which exiv2 does not read
};

EditorBlocks ReadEditorBlocks(const QByteArray& jpeg) {
  static const QByteArray kExtendedXmpId("http://ns.adobe.com/xmp/extension/\0", 35);
  EditorBlocks r;
  QByteArray data;
  for (const JpegSegment& s : HeaderSegments(jpeg)) {
    if (s.marker == kApp13 && s.payload.startsWith(kPhotoshopId)) data += s.payload.mid(kPhotoshopId.size());
    if (s.marker == kApp1 && s.payload.startsWith(kExtendedXmpId)) ++r.extendedXmpSegments;
  }
  r.present = !data.isEmpty();
  auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
  qsizetype pos = 0;
  while (pos + 12 <= data.size() && data.mid(pos, 4) == "8BIM") {
    const uint16_t id = static_cast<uint16_t>((byte(pos + 4) << 8) | byte(pos + 5));
    qsizetype p = pos + 6;
    const int nameLength = byte(p);
    p += (nameLength + 2) & ~1;  // the Pascal name, padded to an even size
    if (p + 4 > data.size()) break;
    const qint64 size = (static_cast<qint64>(byte(p)) << 24) | (byte(p + 1) << 16) | (byte(p + 2) << 8) | byte(p + 3);
    p += 4;
    const qsizetype end = p + size + (size & 1);
    if (p + size > data.size()) break;
    if (id != kIptcResource && id != kThumbnailOld && id != kThumbnail && id != kIptcDigest) {
      r.kept += data.mid(pos, std::min(end, data.size()) - pos);
      if (r.kept.size() % 2) r.kept += '\0';
      r.keptIds.push_back(id);
    }
    pos = end;
  }
  return r;
}

// Puts payload into target (a JPEG) as one segment with marker, after its JFIF and EXIF segments.
bool InsertJpegSegment(const QString& target, unsigned char marker, const QByteArray& payload) {
  QFile in(target);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  in.close();
  const std::vector<JpegSegment> segments = HeaderSegments(bytes);
  qsizetype at = 2;
  for (const JpegSegment& s : segments) {
    if (s.marker != 0xE0 && s.marker != 0xE1) break;
    at = s.offset + s.size;
  }
  QByteArray segment;
  segment += static_cast<char>(0xFF);
  segment += static_cast<char>(marker);
  segment += static_cast<char>((payload.size() + 2) >> 8);
  segment += static_cast<char>((payload.size() + 2) & 0xFF);
  segment += payload;
  bytes.insert(at, segment);
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return false;
  return out.commit();
}

std::string IdList(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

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
    // A packet exiv2 cannot parse leaves its XMP data empty; the packet itself is still there.
    const std::string rawXmp = src->xmpData().empty() ? src->xmpPacket() : std::string();
    EditorBlocks photoshop;
    if (src->mimeType() == "image/jpeg") {
      QFile file(source);
      if (file.open(QIODevice::ReadOnly)) photoshop = ReadEditorBlocks(file.read(kMaxHeaderBytes));
    }
    if (photoshop.extendedXmpSegments > 0)
      AddNote(reason, "the extended XMP (segments: " + std::to_string(photoshop.extendedXmpSegments) +
                          ") left out: exiv2 does not read it");
    if (src->exifData().empty() && src->iptcData().empty() && src->xmpData().empty() && rawXmp.empty() &&
        photoshop.keptIds.empty())
      return MetadataCopy::NothingToCopy;
    Exiv2::Image::AutoPtr dst = Exiv2::ImageFactory::open(NativePath(target));
    if (!Writable(*dst)) return MetadataCopy::NotWritable;
    const bool jpegTarget = dst->mimeType() == "image/jpeg";
    dst.reset();
    Exiv2::ExifData exif = src->exifData();
    DropPixelTags(exif);
    Exiv2::XmpData xmp = src->xmpData();
    auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation != xmp.end()) xmp.erase(orientation);
    // exiv2 refuses to write a packet it cannot parse: into a JPEG it goes as it is, by hand, unless
    // it could turn the upright pixels.
    const bool rawXmpCarried = !rawXmp.empty() && jpegTarget && rawXmp.find("Orientation") == std::string::npos &&
                               kXmpId.size() + static_cast<qsizetype>(rawXmp.size()) <= kMaxSegmentPayload;
    if (!rawXmp.empty() && !rawXmpCarried)
      AddNote(reason, std::string("the XMP packet, which exiv2 cannot parse, left out: ") +
                          (!jpegTarget ? "only a JPEG output takes it unparsed"
                           : rawXmp.find("Orientation") != std::string::npos ? "it names an orientation"
                                                                             : "larger than one JPEG segment"));
    const bool photoshopCarried =
        !photoshop.keptIds.empty() && jpegTarget && photoshop.kept.size() + kPhotoshopId.size() <= kMaxSegmentPayload;
    if (!photoshop.keptIds.empty() && !photoshopCarried)
      AddNote(reason, "Photoshop image resources " + IdList(photoshop.keptIds) + " left out: " +
                          (jpegTarget ? "larger than one JPEG segment" : "only a JPEG output holds them"));
    std::string failure;
    bool ok = WriteKeepingPicture(
        target,
        [&] {
          if (photoshopCarried && !InsertJpegSegment(target, kApp13, kPhotoshopId + photoshop.kept))
            throw std::runtime_error("cannot write the Photoshop image resources into " + target.toStdString());
          Exiv2::Image::AutoPtr out = Exiv2::ImageFactory::open(NativePath(target));
          out->readMetadata();
          out->setExifData(exif);
          if (HoldsIptc(*out)) out->setIptcData(src->iptcData());
          out->setXmpData(xmp);
          out->writeMetadata();
          out.reset();
          if (rawXmpCarried && !InsertJpegSegment(target, kApp1, kXmpId + QByteArray::fromStdString(rawXmp)))
            throw std::runtime_error("cannot write the XMP packet into " + target.toStdString());
        },
        &failure);
    if (!ok) {
      if (reason) *reason = failure;
      return MetadataCopy::Failed;
    }
    return MetadataCopy::Copied;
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

CaptureFacts ReadCaptureFacts(const QString& path) {
  CaptureFacts facts;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(NativePath(path));
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto text = [&](const char* key) -> QString {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
    };
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
      facts.taken = QDateTime::fromString(text(key), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
      if (facts.taken.isValid()) break;
    }
    facts.make = text("Exif.Image.Make");
    facts.model = text("Exif.Image.Model");
  } catch (const Exiv2::AnyError&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
  return facts;
}

}  // namespace watermark
