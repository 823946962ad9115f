#include "watermark/photo_io.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/translated_text.h"
#include "services/helpers.h"
#include "watermark/photo_task_base.h"

namespace watermark {

namespace {

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// ---- Qt's allocation limit, raised for the decodes in work ----
//
// QImageReader's limit is one number for the whole process: while any photo decode of ours runs,
// it is the largest any of them needs (never below what it was), and it is put back when the last
// one ends.
class AllocationLimitScope {
 public:
  explicit AllocationLimitScope(QSize size) {
    if (!size.isValid() || size.isEmpty()) return;
    // 8 bytes a pixel: a 16-bit photo is decoded at 64 bits a pixel.
    const qint64 mb = (static_cast<qint64>(size.width()) * size.height() * 8 + (1 << 20) - 1) / (1 << 20) + 1;
    mb_ = static_cast<int>(std::min<qint64>(mb, INT_MAX));
    std::lock_guard lock(mutex_);
    if (needs_.empty()) saved_ = QImageReader::allocationLimit();
    needs_.insert(mb_);
    Apply();
  }
  ~AllocationLimitScope() {
    if (mb_ == 0) return;
    std::lock_guard lock(mutex_);
    needs_.erase(needs_.find(mb_));
    Apply();
  }
  AllocationLimitScope(const AllocationLimitScope&) = delete;
  AllocationLimitScope& operator=(const AllocationLimitScope&) = delete;

 private:
  static void Apply() {
    if (saved_ == 0) return;  // no limit at all: nothing to raise
    QImageReader::setAllocationLimit(needs_.empty() ? saved_ : std::max(saved_, *needs_.rbegin()));
  }

  int mb_ = 0;
  static inline std::mutex mutex_;
  static inline std::multiset<int> needs_;
  static inline int saved_ = 0;
};

// A number from a "Key:   value kB" line of a /proc file, in bytes; -1 when missing.
qint64 ProcValue(const char* file, const char* key) {
  FILE* f = std::fopen(file, "re");
  if (!f) return -1;
  char line[256];
  qint64 value = -1;
  const size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != ':') continue;
    long long v = 0;
    if (std::sscanf(line + keyLength + 1, "%lld", &v) == 1) value = static_cast<qint64>(v) * 1024;
    break;
  }
  std::fclose(f);
  return value;
}

// The first number of a one-line file ("max" or missing: -1).
qint64 FileNumber(const char* file) {
  FILE* f = std::fopen(file, "re");
  if (!f) return -1;
  long long v = -1;
  if (std::fscanf(f, "%lld", &v) != 1) v = -1;
  std::fclose(f);
  return static_cast<qint64>(v);
}

// Headroom under a resource limit, given what is in use; -1 without a limit.
qint64 Headroom(int resource, qint64 used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0) return -1;
  return std::max<qint64>(0, static_cast<qint64>(limit.rlim_cur) - used);
}

mode_t CurrentUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

// Reads the header through reader (whose device is at the file's start). False with the reason.
bool HeaderOf(QImageReader& reader, PhotoHeader* header, QString* reason) {
  *header = PhotoHeader();
  // canRead first: it only peeks, and size() may leave the device past the header.
  if (!reader.canRead()) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + reader.errorString();
    return false;
  }
  header->format = reader.format();
  if (header->format.isEmpty() && reader.device()) {
    // Some handlers (GIF) name their format only once they have read.
    QIODevice* device = reader.device();
    const qint64 at = device->pos();
    if (device->seek(0)) header->format = QImageReader::imageFormat(device);
    device->seek(at);
  }
  // Pages before the size: the TIFF handler counts from where the device stands.
  header->pages = std::max(1, reader.imageCount());
  QSize size = reader.size();
  if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) size.transpose();
  header->size = size;
  return true;
}

QString Megapixels(qint64 pixels) { return QString::number((pixels + 500000) / 1000000); }

}  // namespace

// ---- Names ----

QString PathFromNativeName(const QByteArray& name) {
  QString out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.constData());
  const qsizetype n = name.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out += QChar(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0, lowest = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1F, lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0F, lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07, lowest = 0x10000;
    }
    bool ok = length > 0 && i + length <= n;
    for (int k = 1; ok && k < length; ++k) {
      const unsigned d = p[i + k];
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += QChar(static_cast<char16_t>(0xDC00 + c));  // the byte itself, escaped
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += QChar(QChar::highSurrogate(cp));
      out += QChar(QChar::lowSurrogate(cp));
    } else {
      out += QChar(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

QByteArray NativeName(const QString& path) {
  QByteArray out;
  out.reserve(path.size() * 3);
  const qsizetype n = path.size();
  auto put = [&out](char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = path[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path[i + 1].unicode())) {
      put(QChar::surrogateToUcs4(u, path[i + 1].unicode()));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else if (QChar::isSurrogate(u)) {
      put(0xFFFD);  // no name gives it; written as Qt would
    } else {
      put(u);
    }
  }
  return out;
}

QString AbsolutePath(const QString& path) {
  if (path.startsWith(QLatin1Char('/'))) return QDir::cleanPath(path);
  char buffer[PATH_MAX];
  const QString here = getcwd(buffer, sizeof buffer) ? PathFromNativeName(QByteArray(buffer)) : QDir::currentPath();
  return QDir::cleanPath(here + QLatin1Char('/') + path);
}

bool OpenForReading(const QString& path, QFile* file, QString* error) {
  const QByteArray name = NativeName(path);
  if (name.isEmpty()) {
    if (error) *error = ErrnoText(ENOENT);
    return false;
  }
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise. It is cleared for the reads.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = ErrnoText(errno);
    return false;
  }
  struct stat st {};
  QString refused;
  if (::fstat(fd, &st) != 0)
    refused = ErrnoText(errno);
  else if (S_ISDIR(st.st_mode))
    refused = QCoreApplication::translate("Kelvora", "是一个文件夹");
  else if (!S_ISREG(st.st_mode))
    refused = QCoreApplication::translate("Kelvora", "不是普通文件");
  if (refused.isEmpty()) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    refused = file->errorString();
  }
  ::close(fd);
  if (error) *error = refused;
  return false;
}

bool PathExists(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::lstat(NativeName(path).constData(), &st) == 0;
}

bool IsFolder(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(NativeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

qint64 FileSizeOf(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(NativeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<qint64>(st.st_size);
}

bool MakeFolders(const QString& path) {
  if (path.isEmpty()) return false;
  if (IsFolder(path)) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(NativeName(path).toStdString()), ec);
  return IsFolder(path);
}

QString NumberedPath(const QString& folder, const QString& title, const QString& extension) {
  for (;;) {
    QString candidate = folder + title + QString::number(shell::RandomFileNumber()) + extension;
    if (!PathExists(candidate)) return candidate;
  }
}

bool WriteFileAtomically(const QString& path, const std::function<bool(QIODevice*)>& write, QString* error) {
  const QByteArray target = NativeName(path);
  if (target.isEmpty() || target.endsWith('/')) {
    if (error) *error = ErrnoText(ENOENT);
    return false;
  }
  const qsizetype slash = target.lastIndexOf('/');
  // A short name of its own: the target's name may already be as long as a name can be.
  QByteArray temporary = target.left(slash + 1) + ".kelvora-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText(errno);
    return false;
  }
  ::fchmod(fd, 0666 & ~CurrentUmask());
  QString failure;
  bool ok = false;
  {
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
      failure = file.errorString();
    } else {
      ok = write(&file);
      if (ok && (!file.flush() || file.error() != QFileDevice::NoError)) {
        ok = false;
        failure = file.errorString();
      }
      file.close();
    }
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    failure = ErrnoText(errno);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = ErrnoText(errno);
  }
  if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
    ok = false;
    failure = ErrnoText(errno);
  }
  if (!ok) {
    ::unlink(temporary.constData());
    if (error) *error = failure;
  }
  return ok;
}

// ---- The pixel limit ----

qint64 UsableMemoryBytes() {
  qint64 usable = -1;
  auto take = [&usable](qint64 v) {
    if (v >= 0 && (usable < 0 || v < usable)) usable = v;
  };
  take(ProcValue("/proc/meminfo", "MemAvailable"));
  take(Headroom(RLIMIT_AS, ProcValue("/proc/self/status", "VmSize")));
  take(Headroom(RLIMIT_DATA, ProcValue("/proc/self/status", "VmData")));
  const qint64 cgroupMax = FileNumber("/sys/fs/cgroup/memory.max");
  const qint64 cgroupUsed = FileNumber("/sys/fs/cgroup/memory.current");
  if (cgroupMax > 0 && cgroupUsed >= 0) take(std::max<qint64>(0, cgroupMax - cgroupUsed));
  return usable;
}

qint64 PhotoPixelLimit() {
  const qint64 usable = UsableMemoryBytes();
  return usable < 0 ? kPhotoPixelCeiling : std::min(kPhotoPixelCeiling, usable / kPhotoBytesPerPixel);
}

QString TooLargeReason(QSize size, qint64 limit) {
  const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
  return QCoreApplication::translate("Kelvora",
                                     "图片太大：%1 x %2 像素（%3 百万像素），超过可处理的上限（%4 百万像素）")
      .arg(size.width())
      .arg(size.height())
      .arg(Megapixels(pixels), Megapixels(limit));
}

QString ManyPagesReason(int pages) {
  return QCoreApplication::translate("Kelvora", "该文件有 %1 页（帧）：只能导出第一页，其余各页会丢失").arg(pages);
}

// ---- Reading ----

bool ReadPhotoHeader(const QString& path, PhotoHeader* header, QString* reason) {
  QFile file;
  QString error;
  if (!OpenForReading(path, &file, &error)) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + error;
    return false;
  }
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  return HeaderOf(reader, header, reason);
}

// The picture as the camera's orientation tag says it is seen, with its colour profile kept.
static QImage Upright(QImage image, QImageIOHandler::Transformations t) {
  if (t == QImageIOHandler::TransformationNone) return image;
  const QColorSpace colorSpace = image.colorSpace();
  if (t == QImageIOHandler::TransformationRotate270) {
    image = image.transformed(QTransform().rotate(270));
  } else {
    image = std::move(image).mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
    if (t & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
  }
  if (colorSpace.isValid()) image.setColorSpace(colorSpace);
  return image;
}

QImage DecodePhoto(const QString& path, Pages pages, QString* reason, PhotoHeader* headerOut) {
  return DecodePhotoWithin(path, QSize(), pages, reason, headerOut);
}

QImage DecodePhotoWithin(const QString& path, QSize box, Pages pages, QString* reason, PhotoHeader* headerOut) {
  QFile file;
  QString error;
  if (!OpenForReading(path, &file, &error)) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + error;
    return {};
  }
  PhotoHeader header;
  bool quarterTurn = false;  // stored turned by 90 or 270 degrees
  {
    QImageReader probe(&file);
    probe.setAutoTransform(true);
    if (!HeaderOf(probe, &header, reason)) return {};
    quarterTurn = probe.transformation() & QImageIOHandler::TransformationRotate90;
  }
  if (headerOut) *headerOut = header;
  const qint64 limit = PhotoPixelLimit();
  if (header.size.isValid() && static_cast<qint64>(header.size.width()) * header.size.height() > limit) {
    if (reason) *reason = TooLargeReason(header.size, limit);
    return {};
  }
  if (pages == Pages::RefuseMore && header.pages > 1) {
    if (reason) *reason = ManyPagesReason(header.pages);
    return {};
  }
  if (!file.seek(0)) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + file.errorString();
    return {};
  }
  QImageReader reader(&file);
  // Turned upright here rather than by the reader: Qt's own turn drops the colour profile.
  reader.setAutoTransform(false);
  if (box.isValid() && !box.isEmpty() && header.size.isValid() &&
      (header.size.width() > box.width() || header.size.height() > box.height())) {
    // Decoded at the size shown: a JPEG decoder then skips most of the work (DCT scaling).
    QSize scaled = header.size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (quarterTurn) scaled.transpose();  // the reader scales the picture as it is stored
    reader.setScaledSize(scaled);
  }
  QImage image;
  {
    // Without a size in the header Qt's own limit stays: the decode is bounded by it.
    const AllocationLimitScope scope(header.size);
    image = reader.read();
  }
  if (image.isNull()) {
    if (reason) *reason = kReasonUnreadable + QStringLiteral(": ") + reader.errorString();
    return {};
  }
  image = Upright(std::move(image), reader.transformation());
  if (!header.size.isValid() && static_cast<qint64>(image.width()) * image.height() > limit) {
    if (reason) *reason = TooLargeReason(image.size(), limit);
    return {};
  }
  return image;
}

// ---- Writing ----

QByteArray WriterFormatFor(const QString& path) {
  const QString extension = shell::ExtensionOf(path);
  if (extension.size() < 2) return {};
  const QByteArray format = extension.mid(1).toLower().toLatin1();
  return QImageWriter::supportedImageFormats().contains(format) ? format : QByteArray();
}

QString WritableOutputPath(const QString& outputPath, const QByteArray& sourceFormat) {
  if (!WriterFormatFor(outputPath).isEmpty()) return outputPath;
  const QString extension = shell::ExtensionOf(outputPath);  // "", "." or one Qt cannot write
  const QByteArray given = extension.size() > 1 ? extension.mid(1).toLower().toLatin1() : QByteArray();
  const QByteArray source = sourceFormat.toLower();
  const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
  const bool tiff = given == "tif" || given == "tiff" || (given.isEmpty() && (source == "tif" || source == "tiff"));
  QByteArray format = "png";
  if (given.isEmpty() && !source.isEmpty() && writable.contains(source))
    format = source == "jpeg" ? QByteArray("jpg") : source;
  else if (tiff && writable.contains("tiff"))
    format = "tiff";
  const QString base = outputPath.left(outputPath.size() - extension.size());
  const QString newExtension = QLatin1Char('.') + QString::fromLatin1(format);
  const QString candidate = base + newExtension;
  if (!PathExists(candidate)) return candidate;
  const qsizetype cut = base.lastIndexOf(QLatin1Char('/'));
  return NumberedPath(base.left(cut + 1), base.mid(cut + 1), newExtension);
}

bool WritePhoto(const QImage& image, const QString& path, int quality, QString* reason) {
  const QByteArray format = WriterFormatFor(path);
  if (image.isNull() || format.isEmpty()) {
    if (reason)
      *reason =
          kReasonWriteFailed + QStringLiteral(": ") +
          (image.isNull() ? QStringLiteral("no picture") : QCoreApplication::translate("Kelvora", "不支持写入该格式"));
    return false;
  }
  QString writerError;
  QString error;
  const bool ok = WriteFileAtomically(
      path,
      [&](QIODevice* device) {
        QImageWriter writer(device, format);
        // PNG is lossless whatever the quality: Qt maps 85 to zlib level 1, fast and still small.
        writer.setQuality(format == "png" ? 85 : quality);
        errno = 0;
        if (writer.write(image)) return true;
        // The writer only says "Unknown error" when the file refused the bytes (a full disk, a
        // file size limit): the system's reason for the failed write says why.
        const int writeErrno = errno;
        auto* file = qobject_cast<QFileDevice*>(device);
        writerError = file && file->error() == QFileDevice::WriteError && writeErrno != 0 ? ErrnoText(writeErrno)
                                                                                           : writer.errorString();
        return false;
      },
      &error);
  if (!ok && reason) *reason = kReasonWriteFailed + QStringLiteral(": ") + (writerError.isEmpty() ? error : writerError);
  return ok;
}

}  // namespace watermark
