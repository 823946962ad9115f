#pragma once
// Photos in and out, as both photo tasks, the page previews and kelvora-cli read and write them.
//
// Names. A path is the bytes the system gave. Bytes that are not UTF-8 (a name made on Windows in
// GBK and unpacked from an archive) travel inside the QString as lone surrogates U+DC80..U+DCFF, one
// per byte (Python's "surrogateescape"), and every function here opens, creates and names files
// by the same bytes again, so any name works. A UTF-8 name reads exactly as QFile::decodeName gives
// it. (QFile itself would turn such a name into U+FFFD and never find the file.)
//
// One pixel limit. The photo's size is read from its header before anything is decoded; above
// PhotoPixelLimit() the photo is refused with a message naming its size. The limit is the smaller
// of kPhotoPixelCeiling (16384 x 16384, about 268 megapixels: every camera's photo) and what the
// memory the process may still use holds at kPhotoBytesPerPixel. Within the limit Qt's own image
// allocation limit (128 MB by default, which refuses a 108-megapixel JPEG) is raised for that one
// decode to the photo's own size.
//
// Formats. Whatever Qt reads is accepted. The output is written in the format of its extension;
// one Qt cannot write (GIF, TGA, ...) is written in the closest one it can (TIFF for TIFF, else
// PNG) with the extension changed, and a name without extension (or ending in ".") gets the
// source's own format.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QFile;
class QIODevice;

namespace watermark {

// ---- Names ----

// The bytes of a name as a QString: UTF-8, each byte that is not part of valid UTF-8 as U+DC00 + byte.
QString PathFromNativeName(const QByteArray& name);
// The exact bytes again (the inverse of PathFromNativeName for any bytes).
QByteArray NativeName(const QString& path);
// Absolute and cleaned ("." and ".." folded as text), the current folder taken as bytes.
QString AbsolutePath(const QString& path);

// Opens a regular file for reading by its exact name; a folder, device or FIFO is refused (a FIFO
// never blocks the open). False with the reason.
bool OpenForReading(const QString& path, QFile* file, QString* error);
bool PathExists(const QString& path);
bool IsFolder(const QString& path);
// Size of a regular file in bytes, -1 when there is none.
qint64 FileSizeOf(const QString& path);
// Creates the folder with its missing parents; true when it is a folder afterwards.
bool MakeFolders(const QString& path);
// folder + title + random number + extension, drawn again until no file of that name exists. The
// folder ends with a separator.
QString NumberedPath(const QString& folder, const QString& title, const QString& extension);
// Writes a new file through `write` into a temporary file of the same folder and renames it to
// path once write returned true: no partial file is ever left at path, and an existing file is
// replaced only by a complete one. False with the reason.
bool WriteFileAtomically(const QString& path, const std::function<bool(QIODevice*)>& write, QString* error);

// ---- The pixel limit ----

constexpr qint64 kPhotoPixelCeiling = 16384LL * 16384;
// What one photo in work may cost at most per pixel (a 16-bit decode converted to 8 bits, the
// mask, the writer's copy).
constexpr qint64 kPhotoBytesPerPixel = 12;

// Bytes this process may still allocate: the least of the system's MemAvailable, the headroom
// under the address-space and data limits (ulimit -v / -d) and the cgroup's memory.max; -1 when
// none of them is known.
qint64 UsableMemoryBytes();
// The largest photo (in pixels) the tasks and previews take now.
qint64 PhotoPixelLimit();
// "图片太大：W x H 像素（N 百万像素），超过可处理的上限（L 百万像素）".
QString TooLargeReason(QSize size, qint64 limit);
// "该文件有 N 页（帧）：只能导出第一页，其余各页会丢失".
QString ManyPagesReason(int pages);

// ---- Reading ----

struct PhotoHeader {
  QSize size;         // upright (EXIF orientation applied); invalid when the header has none
  int pages = 1;      // pages or frames (multi-page TIFF, animated GIF or WebP)
  QByteArray format;  // Qt's name of the format found by the content ("jpeg", "png", "gif", ...)
};

enum class Pages {
  FirstOnly,   // a preview: the first page is shown
  RefuseMore,  // an export: a file with more pages fails, since the others would be lost
};

// Header only: size, pages, format. False with the reason ("无法识别该文件格式: ..." or why the
// file cannot be opened).
bool ReadPhotoHeader(const QString& path, PhotoHeader* header, QString* reason);

// The photo upright, refused before decoding when the header's size is above PhotoPixelLimit()
// (TooLargeReason) or, with Pages::RefuseMore, when it has more than one page (ManyPagesReason).
// Null image and the reason on failure; header (optional) receives what the header said.
QImage DecodePhoto(const QString& path, Pages pages, QString* reason, PhotoHeader* header = nullptr);
// The same, scaled down to fit `box` (aspect kept) while it is decoded, for previews: a JPEG costs
// a fraction of a full decode. A photo that fits already, or an invalid box, is decoded whole.
QImage DecodePhotoWithin(const QString& path, QSize box, Pages pages, QString* reason, PhotoHeader* header = nullptr);

// ---- Writing ----

// Qt's writer format for the path's extension ("jpg", "png", "tiff", ...), empty when Qt cannot
// write it or there is no extension.
QByteArray WriterFormatFor(const QString& path);
// outputPath when Qt writes its extension; else the same name with the extension of the closest
// format Qt writes (the source's own format for a name without extension or ending in ".";
// TIFF for TIFF; PNG otherwise), never the name of an existing file.
QString WritableOutputPath(const QString& outputPath, const QByteArray& sourceFormat);
// Writes the image in the format of the path's extension (JPEG and WebP at `quality`, PNG with
// fast compression), atomically. False with the reason.
bool WritePhoto(const QImage& image, const QString& path, int quality, QString* reason);

}  // namespace watermark
