/*
 * Gives tests a Qt application, test pictures, colour comparisons and image files assembled byte
 * by byte. The PNG, TIFF and GIF builders put headers, directories and blocks together by hand on
 * top of small big-endian and little-endian writers, which gives control over sizes, page counts
 * and checksums. Results come back as byte arrays that WriteBytes can store and ReadImage can
 * decode from disk. Apart from the application object the helpers share no state, so they can be
 * called in any order.
 */
#include "wm_test_support.h"

#include <sstream>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace wmtest {

// An application that already exists is kept, because Qt allows one instance per process.
ScopedApp::ScopedApp() {
  if (QCoreApplication::instance()) return;
  // This must precede the constructor below, which picks the platform plugin. A value set from
  // outside wins; otherwise no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps referring to argc and argv for as long as the application lives, so they must outlast
  // this constructor.
  static int argc = 1;
  static char arg0[] = "test_watermark";
  static char* argv[] = {arg0, nullptr};
  app_ = new QGuiApplication(argc, argv);
}

ScopedApp::~ScopedApp() { delete app_; }

// The condition is tested before the deadline, so it runs at least once even with a limit of zero.
// The loop only sleeps and delivers no Qt events; a condition that depends on them has to process
// them itself.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Red rises from left to right, green from top to bottom and blue along the diagonal, so a flipped
// or turned copy differs visibly. With a width of 101, x = 50 gives red 40 + 160 * 50 / 100 = 120.
// The max calls keep a side of one pixel from dividing by zero.
QImage Gradient(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int r = 40 + 160 * x / std::max(1, width - 1);
      const int g = 40 + 160 * y / std::max(1, height - 1);
      const int b = 40 + 80 * (x + y) / std::max(1, width + height - 2);
      line[x] = qRgb(r, g, b);
    }
  }
  return img;
}

// No format is set, so the writer picks it from the path's suffix.
bool WriteImage(const QImage& image, const std::string& path, int quality) {
  QImageWriter writer(QString::fromStdString(path));
  writer.setQuality(quality);
  return writer.write(image);
}

// Decoding from memory leaves the format to be recognised by content instead of by suffix. The
// EXIF orientation is applied, so width and height may be swapped against the stored ones. A file
// that cannot be read ends as a null image.
QImage ReadImage(const std::string& path) {
  QByteArray bytes = ReadBytes(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  return reader.read();
}

// The largest difference of the three channels, ignoring alpha: (10, 20, 30) against (12, 15, 30)
// gives 5.
int ColourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Averages over channels, not pixels, so the result stays within 0 to 255. The area must lie
// inside both images, as both are sampled at the same coordinates; an empty area gives 0.
double MeanDifference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0;
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      n += 3;
    }
  }
  return n ? sum / n : 0;
}

// Puts an APP1 segment straight after the two-byte start marker, so the input must begin with that
// marker. The rest of the JPEG is copied unchanged.
QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation) {
  // Big-endian TIFF header, one IFD with a single SHORT entry: Orientation (0x0112).
  QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
  tiff += QByteArray("\x00\x01", 2);
  tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
  // A SHORT sits at the front of the four-byte value field, high byte first, and the field is then
  // padded with two zeros.
  tiff += char(0);
  tiff += char(orientation);
  tiff += QByteArray(2, '\0');
  tiff += QByteArray(4, '\0');  // no next IFD
  QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload give
  // 34.
  const int length = payload.size() + 2;
  QByteArray app1("\xff\xe1", 2);
  app1 += char((length >> 8) & 0xff);
  app1 += char(length & 0xff);
  app1 += payload;
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

QByteArray EncodeImage(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.write(image);
  return bytes;
}

bool WriteBytes(const std::string& path, const QByteArray& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.constData(), bytes.size());
  // Flushing first lets an error in the buffered write show up in the result.
  return static_cast<bool>(out.flush());
}

// A missing file and an empty one both give an empty array.
QByteArray ReadBytes(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return QByteArray::fromStdString(data);
}

namespace {

void PutBE32(QByteArray& out, quint32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The length covers the data alone, while the CRC covers type and data. An empty chunk therefore
// still takes 12 bytes.
QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray chunk;
  PutBE32(chunk, static_cast<quint32>(data.size()));
  const QByteArray body = QByteArray(type, 4) + data;
  chunk += body;
  PutBE32(chunk, static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))));
  return chunk;
}

QByteArray PngHeader(int width, int height) {
  QByteArray ihdr;
  PutBE32(ihdr, static_cast<quint32>(width));
  PutBE32(ihdr, static_cast<quint32>(height));
  ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  return PngChunk("IHDR", ihdr);
}

void PutLE16(QByteArray& out, int v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void PutLE32(QByteArray& out, quint32 v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

// Memory use stays near the compressed size plus one row, however tall the picture is. The height
// must be at least 1, since the first row is always written.
QByteArray PngBomb(int width, int height) {
  // Every row is a filter byte and 3 * width zero bytes. One row compressed with a full flush ends
  // byte-aligned with a fresh dictionary, so the next rows compress to the very same bytes: the
  // stream is the first row's bytes, then the second row's bytes height - 1 times, then an empty
  // final block and the Adler-32 of all the zeros (a = 1, b = length mod 65521).
  const std::string row(1 + 3 * static_cast<size_t>(width), '\0');
  z_stream z{};
  // Run-length matching suits rows made of one repeated byte.
  deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
  auto compress = [&z, &row] {
    std::string out(row.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // The first call also emits the zlib header, so its bytes cannot be repeated for later rows; the
  // second call yields the repeatable ones.
  const std::string first = compress();
  const std::string next = compress();
  deflateEnd(&z);
  QByteArray stream = QByteArray::fromStdString(first);
  stream.reserve(first.size() + next.size() * static_cast<size_t>(height) + 8);
  for (int y = 1; y < height; ++y) stream.append(next.data(), static_cast<qsizetype>(next.size()));
  stream += QByteArray("\x03\x00", 2);  // final empty block, fixed codes
  const quint64 total = static_cast<quint64>(row.size()) * static_cast<quint64>(height);
  // For width 1 and height 2 there are 2 * 4 = 8 zero bytes, which gives 0x00080001.
  PutBE32(stream, static_cast<quint32>(((total % 65521) << 16) | 1));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngHeader(width, height) + PngChunk("IDAT", stream) +
         PngChunk("IEND", QByteArray());
}

// Only the declared size changes; the pixel data still belongs to the old one. PngChunk computes a
// new CRC, so the altered header remains well formed. Input without a leading IHDR comes back as
// it was.
QByteArray PatchPngSize(const QByteArray& png, int width, int height) {
  // Signature (8), then the IHDR chunk: length (4), type (4), data (13), CRC (4).
  if (png.size() < 33 || png.mid(12, 4) != "IHDR") return png;
  // The last five of these 13 bytes, bit depth to interlace, are carried over.
  QByteArray data = png.mid(16, 13);
  QByteArray size;
  PutBE32(size, static_cast<quint32>(width));
  PutBE32(size, static_cast<quint32>(height));
  data.replace(0, 8, size);
  return png.left(8) + PngChunk("IHDR", data) + png.mid(33);
}

QByteArray MultiPageTiff(const std::vector<QImage>& pages) {
  // Little-endian: header, then per page its pixels, its BitsPerSample values and its directory.
  QByteArray out("II\x2a\x00", 4);
  PutLE32(out, 0);  // first directory, patched below
  // Where the offset of the next directory has to go: first in the header, later at the end of the
  // previous directory. Without pages it stays zero.
  qsizetype linkAt = 4;
  for (const QImage& page : pages) {
    const QImage rgb = page.convertToFormat(QImage::Format_RGB888);
    const quint32 pixelsAt = static_cast<quint32>(out.size());
    // Rows are copied singly because QImage pads scan lines to four bytes, which the strip must
    // not contain.
    for (int y = 0; y < rgb.height(); ++y)
      out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    // TIFF wants directories at even offsets. A 2 x 2 page has pixels at 8, bit depths at 20 and
    // its directory at 26.
    if (out.size() % 2) out += '\0';
    const quint32 bitsAt = static_cast<quint32>(out.size());
    PutLE16(out, 8), PutLE16(out, 8), PutLE16(out, 8);
    const quint32 ifdAt = static_cast<quint32>(out.size());
    const quint32 at = ifdAt;
    for (int k = 0; k < 4; ++k) out[linkAt + k] = static_cast<char>((at >> (8 * k)) & 0xff);
    struct Entry {
      int tag, type;
      quint32 count, value;
    };
    // Entries must stay in ascending tag order. Three SHORTs do not fit into four bytes, so tag
    // 258 holds the offset of the values written above.
    const Entry entries[] = {
        {256, 4, 1, static_cast<quint32>(rgb.width())},  {257, 4, 1, static_cast<quint32>(rgb.height())},
        {258, 3, 3, bitsAt},                                {259, 3, 1, 1},
        {262, 3, 1, 2},                                     {273, 4, 1, pixelsAt},
        {277, 3, 1, 3},                                     {278, 4, 1, static_cast<quint32>(rgb.height())},
        {279, 4, 1, static_cast<quint32>(rgb.width() * rgb.height() * 3)}, {284, 3, 1, 1},
    };
    PutLE16(out, static_cast<int>(std::size(entries)));
    for (const Entry& e : entries) {
      PutLE16(out, e.tag);
      PutLE16(out, e.type);
      PutLE32(out, e.count);
      // A single SHORT fills the first half of the value field; the other half is padding.
      if (e.type == 3 && e.count == 1) {
        PutLE16(out, static_cast<int>(e.value));
        PutLE16(out, 0);
      } else {
        PutLE32(out, e.value);
      }
    }
    linkAt = out.size();
    // Stays zero on the last page, which ends the chain.
    PutLE32(out, 0);  // next directory
  }
  return out;
}

// Needs at least one frame, and the first one sets the size for all: each frame is read over that
// full width and height.
QByteArray Gif(const std::vector<QImage>& frames) {
  const int w = frames.front().width(), h = frames.front().height();
  QByteArray out("GIF89a", 6);
  PutLE16(out, w);
  PutLE16(out, h);
  out += QByteArray("\xf7\x00\x00", 3);  // global table of 256 colours
  for (int i = 0; i < 256; ++i) {
    // The index itself holds the colour as three bits red, three green and two blue, so no palette
    // search is needed. Index 224 is 7, 0, 0 and becomes pure red.
    out += static_cast<char>((i >> 5) * 255 / 7);
    out += static_cast<char>(((i >> 2) & 7) * 255 / 7);
    out += static_cast<char>((i & 3) * 255 / 3);
  }
  // Only an animation gets the loop block; its count of zero means repeat forever.
  if (frames.size() > 1) out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const QImage& frame : frames) {
    const QImage img = frame.convertToFormat(QImage::Format_RGB32);
    out += QByteArray("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 0.1 s a frame
    out += ',';
    PutLE16(out, 0), PutLE16(out, 0), PutLE16(out, w), PutLE16(out, h);
    out += '\0';
    out += '\x08';  // LZW minimum code size
    // Every pixel a literal 9-bit code, with a clear code before the table would grow to 10 bits.
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    auto put = [&](int code) {
      // Codes are packed from the lowest bit up, and up to seven bits wait here for the next code.
      bits |= static_cast<quint32>(code) << count;
      count += 9;
      while (count >= 8) {
        data += static_cast<char>(bits & 0xff);
        bits >>= 8;
        count -= 8;
      }
    };
    int sinceClear = 0;
    put(256);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A decoder adds a table entry for each code after the first. From 258 on, 250 literals
        // reach entry 506, still below the 512 where codes would widen.
        if (sinceClear == 250) {
          put(256);
          sinceClear = 0;
        }
        const QRgb c = img.pixel(x, y);
        put(((qRed(c) >> 5) << 5) | ((qGreen(c) >> 5) << 2) | (qBlue(c) >> 6));
        ++sinceClear;
      }
    // The end code, followed by whatever bits have not filled a byte.
    put(257);
    if (count > 0) data += static_cast<char>(bits & 0xff);
    // Each sub-block starts with a one-byte length, hence at most 255 bytes; a zero length closes
    // the list.
    for (qsizetype at = 0; at < data.size(); at += 255) {
      const qsizetype n = std::min<qsizetype>(255, data.size() - at);
      out += static_cast<char>(n);
      out += data.mid(at, n);
    }
    out += '\0';
  }
  out += ';';
  return out;
}

std::string ToUtf8(const QString& s) { return s.toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

// Splits at the first two tabs only, so later tabs stay in the third field. A line with fewer tabs
// is kept whole in the status behind a question mark, which makes unexpected output show up in a
// comparison.
std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    const size_t a = text.find('\t'), b = text.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      l.status = "?" + text;
    } else {
      l.status = text.substr(0, a);
      l.source = text.substr(a + 1, b - a - 1);
      l.third = text.substr(b + 1);
    }
    lines.push_back(l);
  }
  return lines;
}

}  // namespace wmtest
