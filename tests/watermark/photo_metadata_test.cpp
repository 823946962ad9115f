// Metadata carried from a photo to its export: written with exiv2 onto photos Qt made, read back
// with exiv2; the pictures and their colour profiles are read back with Qt's own image reader.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <map>

#include "test_support.h"
#include "watermark/photo_metadata.h"

using watermark::CopyPhotoMetadata;
using watermark::MetadataCopy;
using watermark::StripPhotoMetadata;

namespace {

// Red grows with x up to 63 * 4 = 252 and green with y up to 47 * 5 = 235, so no channel overflows
// and the picture is not symmetric.
QImage Pattern() {
  QImage img(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) img.setPixel(x, y, qRgb(x * 4, y * 5, 128));
  // This only tags the pixels and converts nothing; Qt then writes the profile into the file,
  // which ReadBack looks for in p3.
  img.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
  return img;
}

// A camera-like JPEG in Display P3: turned by its orientation tag, with GPS, a copyright, a
// caption and a thumbnail.
void MakeCameraPhoto(const std::string& path) {
  ASSERT_TRUE(Pattern().save(QString::fromStdString(path), "JPEG", 90));
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  exif["Exif.Image.Make"] = "Kamera";
  // Value 6 asks a viewer to turn the picture a quarter clockwise; a copy that keeps it on upright
  // pixels would turn them again.
  exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
  exif["Exif.Image.Copyright"] = "Studio";
  exif["Exif.Photo.DateTimeOriginal"] = "2026:12:01 10:00:00";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  // Three rationals for degrees, minutes and seconds: 48° 8' 0", north by the reference above.
  exif["Exif.GPSInfo.GPSLatitude"] = "48/1 8/1 0/1";
  QByteArray thumb;
  QBuffer buffer(&thumb);
  buffer.open(QIODevice::WriteOnly);
  Pattern().scaled(16, 12).save(&buffer, "JPEG");
  Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.constData()), thumb.size());
  image->iptcData()["Iptc.Application2.Caption"] = "Harbour";
  image->xmpData()["Xmp.dc.creator"] = "Fotografin";
  image->writeMetadata();
}

// What ReadBack found in a file. A value that is missing stays an empty string or 0, so the tests
// check removal with empty().
struct Read {
  std::string make, orientation, gps, caption, creator;
  long thumbnailBytes = 0;
  bool p3 = false;
};

Read ReadBack(const std::string& path) {
  Read r;
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  const Exiv2::ExifData& exif = image->exifData();
  auto get = [&](const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
  };
  r.make = get("Exif.Image.Make");
  r.orientation = get("Exif.Image.Orientation");
  r.gps = get("Exif.GPSInfo.GPSLatitude");
  auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
  if (caption != image->iptcData().end()) r.caption = caption->toString();
  auto creator = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator"));
  if (creator != image->xmpData().end()) r.creator = creator->toString();
  r.thumbnailBytes = Exiv2::ExifThumbC(exif).copy().size_;
  QImageReader reader(QString::fromStdString(path));
  // An unreadable picture comes back null, without a colour space, so p3 also turns false when the
  // image data is broken.
  r.p3 = reader.read().colorSpace() == QColorSpace(QColorSpace::DisplayP3);
  return r;
}

}  // namespace

TEST(PhotoMetadata, CarriedIntoEveryFormatThatHoldsIt) {
  testsupport::ScratchDir dir("metadata");
  std::string source = dir.file("camera photo.jpg");
  MakeCameraPhoto(source);
  // Without this the later check for orientation 1 could pass on a source that never had another
  // value.
  ASSERT_EQ(ReadBack(source).orientation, "6");
  struct Case {
    const char* name;
    const char* format;
    // False for WebP, whose container has no place for IPTC, so the caption is not checked there.
    bool iptc;
  } cases[] = {{"out.jpg", "JPEG", true}, {"out.png", "PNG", true}, {"out.webp", "WEBP", false},
               {"out.tif", "TIFF", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir.file(c.name);
    ASSERT_TRUE(Pattern().save(QString::fromStdString(target), c.format));
    std::string reason;
    ASSERT_EQ(CopyPhotoMetadata(QString::fromStdString(source), QString::fromStdString(target), &reason),
              MetadataCopy::Copied)
        << reason;
    Read r = ReadBack(target);
    EXPECT_EQ(r.make, "Kamera");
    EXPECT_EQ(r.orientation, "1");  // the pixels are written upright
    EXPECT_FALSE(r.gps.empty());
    EXPECT_EQ(r.creator, "Fotografin");
    if (c.iptc) EXPECT_EQ(r.caption, "Harbour");
    EXPECT_EQ(r.thumbnailBytes, 0);  // it would show the picture without the watermark
    EXPECT_TRUE(r.p3);  // the profile Qt wrote survives
    QImage pixels(QString::fromStdString(target));
    ASSERT_FALSE(pixels.isNull());
    EXPECT_EQ(pixels.size(), QSize(64, 48));
  }
}

TEST(PhotoMetadata, NothingMissingOrDamagedBreaksTheExport) {
  testsupport::ScratchDir dir("metadata-odd");
  std::string plain = dir.file("plain.jpg");
  ASSERT_TRUE(Pattern().save(QString::fromStdString(plain), "JPEG"));
  std::string target = dir.file("target.jpg");
  ASSERT_TRUE(Pattern().save(QString::fromStdString(target), "JPEG"));
  QByteArray before;
  {
    QFile f(QString::fromStdString(target));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    before = f.readAll();
  }
  // Reads the file anew and compares all bytes, so even a rewrite with the same content in another
  // layout counts as a change. A file that cannot be opened gives false.
  auto unchanged = [&] {
    QFile f(QString::fromStdString(target));
    return f.open(QIODevice::ReadOnly) && f.readAll() == before;
  };
  std::string reason;
  // A source without metadata leaves the target as it is.
  EXPECT_EQ(CopyPhotoMetadata(QString::fromStdString(plain), QString::fromStdString(target), &reason),
            MetadataCopy::NothingToCopy);
  EXPECT_TRUE(unchanged());
  // A source that is not a photo at all.
  std::string junk = dir.file("junk.jpg");
  {
    QFile f(QString::fromStdString(junk));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0II*\0\x08\0\0\0garbage", 30);
  }
  EXPECT_NE(CopyPhotoMetadata(QString::fromStdString(junk), QString::fromStdString(target), &reason),
            MetadataCopy::Copied);
  EXPECT_TRUE(unchanged());
  // A format without metadata.
  std::string camera = dir.file("camera.jpg");
  // This source does carry metadata, so NotWritable below comes from the BMP target and not from
  // an empty source.
  MakeCameraPhoto(camera);
  std::string bmp = dir.file("out.bmp");
  ASSERT_TRUE(Pattern().save(QString::fromStdString(bmp), "BMP"));
  EXPECT_EQ(CopyPhotoMetadata(QString::fromStdString(camera), QString::fromStdString(bmp), &reason),
            MetadataCopy::NotWritable);
  EXPECT_FALSE(QImage(QString::fromStdString(bmp)).isNull());
}

TEST(PhotoMetadata, StripRemovesPositionAndCameraButKeepsColours) {
  testsupport::ScratchDir dir("metadata-strip");
  std::string photo = dir.file("photo ü.jpg");
  MakeCameraPhoto(photo);
  std::string reason;
  // Success is reported as Copied here too, though the call works on one file and takes metadata
  // out.
  ASSERT_EQ(StripPhotoMetadata(QString::fromStdString(photo), &reason), MetadataCopy::Copied) << reason;
  Read r = ReadBack(photo);
  EXPECT_TRUE(r.gps.empty());
  EXPECT_TRUE(r.make.empty());
  EXPECT_TRUE(r.caption.empty());
  EXPECT_TRUE(r.creator.empty());
  EXPECT_TRUE(r.p3);
}

// Runs the program itself for both commands, each with and without --strip-metadata, and reads
// back the one photo it writes.
TEST(PhotoMetadata, BothPhotoCommandsKeepItUnlessAskedToStripIt) {
  testsupport::ScratchDir dir("metadata-cli");
  std::string photo = dir.file("camera photo.jpg");
  MakeCameraPhoto(photo);
  ASSERT_TRUE(ReadBack(photo).p3);
  std::string design = dir.file("design.json");
  {
    QFile f(QString::fromStdString(design));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"watermarks": [{"type": "text", "text": "K", "x": 1, "y": 1, "width": 20, "height": 12}]})");
  }
  struct Case {
    const char* command;
    bool strip;
  } cases[] = {{"photo-add", false}, {"photo-add", true}, {"photo-remove", false}, {"photo-remove", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.strip ? " --strip-metadata" : ""));
    // A folder of its own per round: the loop over the folder below keeps the last path it meets,
    // which is the right one only while the folder holds a single file.
    std::string out = dir.file("out" + std::to_string(round++));
    std::vector<std::string> argv = {testsupport::CliPath(), c.command, "--output-dir", out};
    if (std::string(c.command) == "photo-add") {
      argv.insert(argv.end(), {"--design", design});
    } else {
      argv.insert(argv.end(), {"--rect", "2,2,10,10"});
    }
    if (c.strip) argv.push_back("--strip-metadata");
    argv.push_back(photo);
    testsupport::CommandResult r = testsupport::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string written;
    for (const auto& e : std::filesystem::directory_iterator(out)) written = e.path().string();
    ASSERT_FALSE(written.empty());
    Read back = ReadBack(written);
    EXPECT_EQ(back.make, c.strip ? "" : "Kamera");
    EXPECT_EQ(back.gps.empty(), c.strip);
    EXPECT_EQ(back.creator, c.strip ? "" : "Fotografin");
    if (!c.strip) EXPECT_EQ(back.orientation, "1");
    EXPECT_EQ(back.thumbnailBytes, 0);
    EXPECT_TRUE(back.p3);  // colours stay whatever happens to the rest
  }
}

namespace {

// High byte first, low 16 bits only: Be16(1005) gives 03 ED.
QByteArray Be16(int v) { return QByteArray(1, static_cast<char>(v >> 8)) + QByteArray(1, static_cast<char>(v & 0xFF)); }
// The upper half goes first; the cast in Be16 drops bits above the sixteenth, so Be32(10) gives 00
// 00 00 0A.
QByteArray Be32(qint64 v) { return Be16(static_cast<int>(v >> 16)) + Be16(static_cast<int>(v & 0xFFFF)); }

// One Photoshop image resource: "8BIM", id, empty name, size, data padded to an even size.
QByteArray Resource(int id, const QByteArray& data) {
  // The two zero bytes are the empty name, its length byte and a pad. The size field holds the
  // real length, without the pad byte added after: one byte of data gives size 1 and takes two
  // bytes, 14 for the whole resource.
  QByteArray r = "8BIM" + Be16(id) + QByteArray(2, '\0') + Be32(data.size()) + data;
  if (data.size() % 2) r += '\0';
  return r;
}

// The length field counts its own two bytes but not the marker, so a payload of 14 bytes is stored
// with 16. It has 16 bits, so a payload must not exceed 65533 bytes.
QByteArray Segment(int marker, const QByteArray& payload) {
  return QByteArray(1, '\xFF') + QByteArray(1, static_cast<char>(marker)) + Be16(payload.size() + 2) + payload;
}

// The lengths 29 and 14 are given because each identifier ends in a zero byte that belongs to it;
// a QByteArray built from the literal alone would stop before it.
const QByteArray kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kPsId("Photoshop 3.0\0", 14);

// The segments of a JPEG up to its image data, as marker -> payloads; read here byte by byte, apart
// from any library.
std::multimap<int, QByteArray> Segments(const std::string& path) {
  QFile f(QString::fromStdString(path));
  // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. On a failed
  // open the bytes are empty, the loop ends at once and the map is empty.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  std::multimap<int, QByteArray> out;
  // Start behind the two bytes of SOI. Each round needs four bytes, marker and length, and stops
  // at the first byte that is not 0xFF.
  qsizetype pos = 2;
  while (pos + 4 <= b.size() && static_cast<unsigned char>(b[pos]) == 0xFF) {
    const int marker = static_cast<unsigned char>(b[pos + 1]);
    // 0xDA starts the scan; the compressed data after it is not laid out in segments with a
    // length.
    if (marker == 0xDA) break;
    const int length = (static_cast<unsigned char>(b[pos + 2]) << 8) | static_cast<unsigned char>(b[pos + 3]);
    // The length includes its own two bytes: 16 at position 2 means 14 payload bytes from position
    // 6 and the next marker at 20. A multimap keeps segments with the same marker in file order.
    out.emplace(marker, b.mid(pos + 4, length - 2));
    pos += 2 + length;
  }
  return out;
}

// The Photoshop resources of a JPEG by id, with their data.
std::map<int, QByteArray> PhotoshopResources(const std::string& path) {
  QByteArray data;
  // Resources may run across several segments, so the data is joined first, without each segment's
  // identifier, and only then cut up.
  for (const auto& [marker, payload] : Segments(path))
    if (marker == 0xED && payload.startsWith(kPsId)) data += payload.mid(kPsId.size());
  std::map<int, QByteArray> out;
  qsizetype pos = 0;
  // Twelve bytes are the smallest resource: signature 4, id 2, empty name 2, size 4.
  while (pos + 12 <= data.size() && data.mid(pos, 4) == "8BIM") {
    const int id = (static_cast<unsigned char>(data[pos + 4]) << 8) | static_cast<unsigned char>(data[pos + 5]);
    const int nameLength = static_cast<unsigned char>(data[pos + 6]);
    // The name field is a length byte plus the name, padded to an even size: length 0 takes 2
    // bytes, 3 takes 4 and 4 takes 6. After it p stands at the size field.
    qsizetype p = pos + 6 + ((nameLength + 2) & ~1);
    qint64 size = 0;
    for (int k = 0; k < 4; ++k) size = (size << 8) | static_cast<unsigned char>(data[p + k]);
    out[id] = data.mid(p + 4, size);
    pos = p + 4 + size + (size & 1);
  }
  return out;
}

// A JPEG as an image editor leaves it: Qt's picture with an XMP packet and Photoshop's resources
// (a caption in IPTC, the resolution, the copyright flag and a thumbnail) put in right after SOI.
void MakeEditedPhoto(const std::string& path, const QByteArray& xmpPacket, bool withResources) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(Pattern().save(&buffer, "JPEG", 90));
  QByteArray extra;
  if (!xmpPacket.isEmpty()) extra += Segment(0xE1, kXmpId + xmpPacket);
  if (withResources) {
    // One IPTC entry: the marker 1C, record 2, dataset 0x78 (120, the caption), then the length 7
    // of Harbour. exiv2 reads it back as Iptc.Application2.Caption.
    const QByteArray caption = QByteArray("\x1C\x02\x78", 3) + Be16(7) + "Harbour";
    extra += Segment(0xED, kPsId + Resource(0x0404, caption) + Resource(0x03ED, QByteArray("\x00\x48\x00\x00\x00\x01\x00\x01\x00\x48\x00\x00\x00\x01\x00\x01", 16)) +
                               Resource(0x040A, QByteArray(1, '\x01')) + Resource(0x040C, QByteArray(40, 'T')));
  }
  // Offset 2 is right behind SOI. With nothing to add, extra is empty and the JPEG stays as Qt
  // wrote it.
  jpeg.insert(2, extra);
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(jpeg);
}

const QByteArray kReadableXmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" photoshop:City=\"Arles\"/></rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";
// A prefix used without its namespace: XML that exiv2's parser refuses.
const QByteArray kUnreadableXmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\">"
    "<ps:City>Arles</ps:City></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

}  // namespace

// Each source is copied onto a fresh Qt picture, then checked by what the target can hold: JPEG
// takes the blocks as they are, PNG gets the parsed XMP and IPTC, and what is left out must be
// named in the notes.
TEST(PhotoMetadata, EditorBlocksOfAJpegAreKeptOrTheLogSaysWhy) {
  testsupport::ScratchDir dir("metadata-editor");
  struct Case {
    const char* name;
    QByteArray xmp;
    bool resources;
    const char* output;
    const char* format;
  } cases[] = {
      {"xmp and resources", kReadableXmp, true, "out1.jpg", "JPEG"},
      {"unreadable xmp alone", kUnreadableXmp, false, "out2.jpg", "JPEG"},
      {"resources alone", QByteArray(), true, "out3.jpg", "JPEG"},
      {"resources into png", kReadableXmp, true, "out4.png", "PNG"},
      {"unreadable xmp into png", kUnreadableXmp, false, "out5.png", "PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.file(std::string(c.name) + ".jpg"), target = dir.file(c.output);
    MakeEditedPhoto(source, c.xmp, c.resources);
    ASSERT_TRUE(Pattern().save(QString::fromStdString(target), c.format));
    std::string notes;
    // The result is Copied even if a part was left out; the string then carries notes rather than
    // an error.
    ASSERT_EQ(CopyPhotoMetadata(QString::fromStdString(source), QString::fromStdString(target), &notes),
              MetadataCopy::Copied)
        << notes;
    auto image = Exiv2::ImageFactory::open(target);
    image->readMetadata();
    if (c.xmp == kReadableXmp) {
      auto city = image->xmpData().findKey(Exiv2::XmpKey("Xmp.photoshop.City"));
      ASSERT_NE(city, image->xmpData().end());
      EXPECT_EQ(city->toString(), "Arles");
    } else if (!c.xmp.isEmpty() && std::string(c.format) == "JPEG") {
      // exiv2 cannot parse this packet, so xmpData has nothing to look up; the raw packet text is
      // searched.
      EXPECT_NE(image->xmpPacket().find("<ps:City>Arles</ps:City>"), std::string::npos) << image->xmpPacket();
    } else if (!c.xmp.isEmpty()) {
      EXPECT_NE(notes.find("the XMP packet, which exiv2 cannot parse, left out: only a JPEG output takes it unparsed"),
                std::string::npos)
          << notes;
    }
    if (c.resources) {
      auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
      ASSERT_NE(caption, image->iptcData().end());
      EXPECT_EQ(caption->toString(), "Harbour");
    }
    if (c.resources && std::string(c.format) == "JPEG") {
      const auto resources = PhotoshopResources(target);
      ASSERT_EQ(resources.count(0x03ED), 1u);
      EXPECT_EQ(resources.at(0x03ED).size(), 16);
      ASSERT_EQ(resources.count(0x040A), 1u);
      EXPECT_EQ(resources.at(0x040A), QByteArray(1, '\x01'));
      EXPECT_EQ(resources.count(0x040C), 0u);  // the thumbnail shows the picture before the watermark
      // Dropping the thumbnail is intended and is not mentioned in the notes.
      EXPECT_TRUE(notes.empty()) << notes;
    } else if (c.resources) {
      // 1005 and 1034 are 0x03ED and 0x040A. The caption's 0x0404 is not listed, as it arrived as
      // IPTC, nor is the thumbnail.
      EXPECT_NE(notes.find("Photoshop image resources 1005, 1034 left out: only a JPEG output holds them"),
                std::string::npos)
          << notes;
    }
    EXPECT_EQ(QImage(QString::fromStdString(target)).size(), QSize(64, 48));
  }
}

TEST(PhotoMetadata, AnExtendedXmpThatExiv2DoesNotReadIsNamed) {
  // XMP too large for one segment continues in extension segments; exiv2 reads the first only.
  testsupport::ScratchDir dir("metadata-extended-xmp");
  const std::string source = dir.file("extended.jpg"), target = dir.file("out.jpg");
  MakeEditedPhoto(source, kReadableXmp, false);
  {
    QFile f(QString::fromStdString(source));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // Behind the identifier with its zero byte come a 32-character digest, the full length 10, the
    // offset 0 and the data, the ten characters of <x:xmpmeta.
    const QByteArray extension = QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) +
                                 QByteArray(32, '0') + Be32(10) + Be32(0) + "<x:xmpmeta";
    bytes.insert(2, Segment(0xE1, extension));
    // readAll left the position at the end. The new bytes are longer than the old, so writing from
    // the start covers the whole file.
    f.seek(0);
    f.write(bytes);
  }
  ASSERT_TRUE(Pattern().save(QString::fromStdString(target), "JPEG"));
  std::string notes;
  ASSERT_EQ(CopyPhotoMetadata(QString::fromStdString(source), QString::fromStdString(target), &notes),
            MetadataCopy::Copied);
  EXPECT_NE(notes.find("the extended XMP (segments: 1) left out: exiv2 does not read it"), std::string::npos)
      << notes;
  auto image = Exiv2::ImageFactory::open(target);
  image->readMetadata();
  EXPECT_NE(image->xmpData().findKey(Exiv2::XmpKey("Xmp.photoshop.City")), image->xmpData().end());
}

TEST(PhotoMetadata, AnEditedJpegKeepsItsBlocksThroughPhotoAdd) {
  testsupport::ScratchDir dir("metadata-editor-cli");
  const std::string both = dir.file("edited.jpg"), unreadable = dir.file("odd xmp.jpg");
  MakeEditedPhoto(both, kReadableXmp, true);
  MakeEditedPhoto(unreadable, kUnreadableXmp, false);
  const std::string design = dir.file("design.json"), out = dir.file("out");
  {
    QFile f(QString::fromStdString(design));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"watermarks": [{"type": "text", "text": "K", "x": 1, "y": 1, "width": 20, "height": 12}]})");
  }
  const auto r = testsupport::Run(
      {testsupport::CliPath(), "photo-add", "--design", design, "--output-dir", out, both, unreadable});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string fromBoth, fromUnreadable;
  // Directory order is not fixed, so outputs are told apart by name: rfind at position 0 tests for
  // the prefix edited, and the conditional picks the variable to assign.
  for (const auto& e : std::filesystem::directory_iterator(out))
    (e.path().filename().string().rfind("edited", 0) == 0 ? fromBoth : fromUnreadable) = e.path().string();
  ASSERT_FALSE(fromBoth.empty());
  ASSERT_FALSE(fromUnreadable.empty());

  auto image = Exiv2::ImageFactory::open(fromBoth);
  image->readMetadata();
  auto city = image->xmpData().findKey(Exiv2::XmpKey("Xmp.photoshop.City"));
  ASSERT_NE(city, image->xmpData().end());
  EXPECT_EQ(city->toString(), "Arles");
  auto caption = image->iptcData().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
  ASSERT_NE(caption, image->iptcData().end());
  EXPECT_EQ(caption->toString(), "Harbour");
  const auto resources = PhotoshopResources(fromBoth);
  EXPECT_EQ(resources.count(0x03ED), 1u);
  EXPECT_EQ(resources.count(0x040A), 1u);
  EXPECT_EQ(resources.count(0x040C), 0u);

  auto odd = Exiv2::ImageFactory::open(fromUnreadable);
  odd->readMetadata();
  EXPECT_NE(odd->xmpPacket().find("<ps:City>Arles</ps:City>"), std::string::npos) << odd->xmpPacket();
}
