/*
 * Gathers helpers for path strings, file system queries, character set conversion and text
 * measuring. The path functions first decide whether a string is in Windows or POSIX style, and
 * the separators they look for or write follow from that, so the style test affects nearly all of
 * them. The file system queries use the error-code overloads and turn failures into plain return
 * values. The four conversions share one iconv template that measures the output first and then
 * fills a buffer of exactly that size.
 */
#include "services/helpers.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QUrl>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <langinfo.h>
#include <random>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

fs::path ToFsPath(const QString& path) { return fs::path(path.toStdU16String()); }

bool IsSeparator(QChar c, bool windowsStyle) {
  return c == QLatin1Char('/') || (windowsStyle && c == QLatin1Char('\\'));
}

// Gives -1 when there is no separator, so callers that add 1 start at 0 and take the whole string
// as the name.
int LastSeparator(const QString& path) {
  const bool win = IsWindowsStylePath(path);
  for (int i = path.size() - 1; i >= 0; --i)
    if (IsSeparator(path[i], win)) return i;
  return -1;
}

}  // namespace

// Backslashes alone mark a Windows path only when no slash is present, because a POSIX file name
// may contain a backslash: "a\b" counts as Windows style, "a/b\c" does not.
bool IsWindowsStylePath(const QString& path) {
  if (path.startsWith(QLatin1String("\\\\"))) return true;
  if (path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
      (path[2] == QLatin1Char('\\') || path[2] == QLatin1Char('/')))
    return true;
  return path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/'));
}

QChar SeparatorOf(const QString& path) {
  return IsWindowsStylePath(path) ? QLatin1Char('\\') : QLatin1Char('/');
}

void NormaliseSeparators(QString& path) {
  if (!IsWindowsStylePath(path)) return;
  // The two leading backslashes of a network path are already right, so the scan starts behind
  // them.
  const int from = path.startsWith(QLatin1String("\\\\")) ? 2 : 0;
  for (int i = from; i < path.size(); ++i)
    if (path[i] == QLatin1Char('/')) path[i] = QLatin1Char('\\');
}

void EnsureTrailingSeparator(QString& path) {
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('\\')) && !path.endsWith(QLatin1Char('/')))
    path += SeparatorOf(path);
  // Runs after the append because the new separator can change the style: "C:" is not yet Windows
  // style and becomes "C:/", which now is, and ends as "C:\".
  NormaliseSeparators(path);
}

QString FullPath(const QString& path) {
  // A Windows-style path is not made absolute, as Qt would take it for a relative name here. Other
  // paths are resolved against the current directory, with "." and ".." removed by text alone,
  // without following links.
  QString full = IsWindowsStylePath(path) ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  NormaliseSeparators(full);
  return full;
}

bool IsDirectory(const QString& path) {
  std::error_code ec;
  return !path.isEmpty() && fs::is_directory(ToFsPath(path), ec);
}

bool Exists(const QString& path) {
  std::error_code ec;
  return !path.isEmpty() && fs::exists(ToFsPath(path), ec);
}

// Gives 22 for a null pointer, 0 when the directory exists at the end, and -1 otherwise, which
// includes an empty path.
int MakeDirectoryPath(const QString* path) {
  if (!path) return 22;
  if (IsDirectory(*path)) return 0;
  QString p = *path;
  while (p.size() > 1 && (p.endsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('\\')))) p.chop(1);
  if (p.isEmpty()) return -1;
  std::error_code ec;
  fs::create_directories(ToFsPath(p), ec);
  // The outcome is judged by the directory being there, not by ec, so one that another process
  // created meanwhile also counts as success.
  return IsDirectory(p) ? 0 : -1;
}

bool MakeFolder(const QString& path) {
  if (Exists(path)) return false;
  std::error_code ec;
  return !fs::create_directory(ToFsPath(path), ec);
}

bool DeletePath(const QString& path) {
  QString p = path;
  NormaliseSeparators(p);
  if (p.isEmpty()) return false;
  const fs::path fp = ToFsPath(p);
  std::error_code ec;
  // Looks at the link itself rather than its target, so a dangling symbolic link can still be
  // deleted; remove_all does not follow links either.
  if (!fs::exists(fs::symlink_status(fp, ec))) return false;
  const auto removed = fs::remove_all(fp, ec);
  return !ec && removed != static_cast<std::uintmax_t>(-1);
}

std::int64_t FileSize(const QString* path) {
  if (!path || path->isEmpty()) return -1;
  // From the file's status only: opening a FIFO to measure it would wait for a writer for ever.
  std::error_code ec;
  if (!fs::is_regular_file(ToFsPath(*path), ec)) return -1;
  const auto size = fs::file_size(ToFsPath(*path), ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

QString FolderOf(const QString& path) {
  const int i = LastSeparator(path);
  return i < 0 ? QString() : path.left(i + 1);
}

QString TitleOf(const QString& path) {
  QString name = path.mid(LastSeparator(path) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot in first place does not start an extension: ".profile" is all title, while "a.tar.gz"
  // splits into "a.tar" and ".gz". ExtensionOf uses the same test, so the two results joined give
  // the full name again.
  return dot <= 0 ? name : name.left(dot);
}

QString ExtensionOf(const QString& path) {
  QString name = path.mid(LastSeparator(path) + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot <= 0 ? QString() : name.mid(dot);
}

int RandomFileNumber() {
  std::random_device device;
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> dist(0, 99999999);
  return dist(generator);
}

// The parts are joined as they are, so folder must end with its separator and extension must bring
// its dot. Numbers are drawn until a name is free; the file itself is not created.
QString MakeNumberedPath(const QString& folder, const QString& title, const QString& extension) {
  for (;;) {
    QString candidate = folder + title + QString::number(RandomFileNumber()) + extension;
    if (!Exists(candidate)) return candidate;
  }
}

bool OpenWithShell(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

namespace {

std::string LocaleCodeset() {
  const char* cs = nl_langinfo(CODESET);
  return (cs && *cs) ? cs : "UTF-8";
}

void SizeError(QString* error, const char* op, int lastError) {
  if (error) *error = QStringLiteral("Err:%1,无法获取转换大小,%2").arg(QString::fromLatin1(op)).arg(lastError);
}

void LengthError(QString* error, const char* op, qulonglong got, qulonglong expected, int lastError) {
  if (error)
    *error = QStringLiteral("Err:%1,转换长度不一致,%2!=%3,%4")
                 .arg(QString::fromLatin1(op))
                 .arg(got)
                 .arg(expected)
                 .arg(lastError);
}

// One conversion with the two steps of the helpers: ask for the size, convert, compare.
template <typename In, typename Out>
bool Convert(const char* op, const char* to, const char* from, const In& in, Out& out, QString* error) {
  using OutChar = typename Out::value_type;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    SizeError(error, op, errno);
    return false;
  }
  // With a null dst this only counts the output bytes, converting piece by piece into scratch;
  // otherwise it writes to dst. Both passes read the input from its start.
  auto run = [&](char* dst, size_t dstBytes, size_t* written) -> bool {
    // Puts the descriptor back in its initial state, so the second pass does not inherit anything
    // from the first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    size_t srcLeft = in.size() * sizeof(typename In::value_type);
    size_t total = 0;
    char scratch[4096];
    while (srcLeft > 0) {
      char* d = dst ? dst + total : scratch;
      size_t dLeft = dst ? dstBytes - total : sizeof scratch;
      const size_t before = dLeft;
      size_t r = iconv(cd, &src, &srcLeft, &d, &dLeft);
      total += before - dLeft;
      if (r == static_cast<size_t>(-1)) {
        // A full scratch buffer is normal while counting: iconv has moved src on, so the loop
        // continues with an empty scratch. A full dst, or an invalid or cut-off sequence, ends the
        // conversion.
        if (errno == E2BIG && !dst) continue;
        return false;
      }
    }
    *written = total;
    return true;
  };
  size_t needed = 0;
  // The size must be a whole number of output characters, two bytes each for UTF-16. Empty input
  // needs 0 bytes and succeeds with an empty result.
  if (!run(nullptr, 0, &needed) || needed % sizeof(OutChar) != 0) {
    const int e = errno;
    iconv_close(cd);
    SizeError(error, op, e);
    return false;
  }
  Out buffer(needed / sizeof(OutChar), OutChar{});
  size_t written = 0;
  const bool ok = run(reinterpret_cast<char*>(buffer.data()), needed, &written);
  // Saved before iconv_close, which may change errno.
  const int e = errno;
  iconv_close(cd);
  if (!ok || written != needed) {
    LengthError(error, op, written / sizeof(OutChar), needed / sizeof(OutChar), ok ? 0 : e);
    return false;
  }
  // The caller's string is replaced only here, so a failed conversion leaves it as it was.
  out = std::move(buffer);
  return true;
}

}  // namespace

bool Unicode2Utf8(const std::u16string& in, std::string& out, QString* error) {
  // Naming the byte order keeps iconv from writing a byte order mark or expecting one.
  return Convert("Unicode2Utf8", "UTF-8", "UTF-16LE", in, out, error);
}

bool Utf82Unicode(const std::string& in, std::u16string& out, QString* error) {
  return Convert("Utf82Unicode", "UTF-16LE", "UTF-8", in, out, error);
}

bool Acsi2WideByte(const std::string& in, std::u16string& out, QString* error) {
  return Convert("Acsi2WideByte", "UTF-16LE", LocaleCodeset().c_str(), in, out, error);
}

bool WideByte2Acsi(const std::u16string& in, std::string& out, QString* error) {
  return Convert("WideByte2Acsi", LocaleCodeset().c_str(), "UTF-16LE", in, out, error);
}

QSize TextExtent(const QFont& font, const QString& text, bool multiLine) {
  if (text.isEmpty()) return {0, 0};
  const QFontMetrics metrics(font);
  if (!multiLine) return metrics.size(Qt::TextSingleLine, text);
  int width = 0, height = 0;
  // Empty lines count towards the height too: "a", an empty line and "b" at 16 pixels a line give
  // 48, with the widest line as the width.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    width = std::max(width, metrics.horizontalAdvance(line));
    height += metrics.height();
  }
  return {width, height};
}

}  // namespace shell
