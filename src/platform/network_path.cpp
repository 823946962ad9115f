/*
 * Classifies a path as network or local by two independent tests: the spelling of a Windows-style
 * path, and the type of the file system that holds it. Only the second touches the disk, and it
 * runs only when the first says no.
 */
#include "platform/network_path.h"

#include <sys/vfs.h>

#include <QDir>
#include <QFileInfo>

#include <cstdint>

namespace platform {

namespace {

// statfs f_type values of the network file systems (linux/magic.h and the file systems' own).
constexpr std::uint32_t kNfs = 0x6969;
constexpr std::uint32_t kCifs = 0xFF534D42;
constexpr std::uint32_t kSmb = 0x517B;
constexpr std::uint32_t kSmb2 = 0xFE534D42;
constexpr std::uint32_t kAfs = 0x5346414F;
constexpr std::uint32_t kKafs = 0x6B414653;
constexpr std::uint32_t kFuse = 0x65735546;

bool IsNetworkType(std::uint32_t type) {
  switch (type) {
    case kNfs:
    case kCifs:
    case kSmb:
    case kSmb2:
    case kAfs:
    case kKafs:
    case kFuse:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only the first backslash counts. In "D:\x7" it is at index 2 and index 4 holds '7', so the
// answer is true; in "C:\Photos" index 4 holds 'h', so it is false.
bool IsNetworkPathText(const QString& path) {
  const int slash = path.indexOf(QLatin1Char('\\'));
  if (slash < 0) return false;
  if (slash + 1 < path.size() && path.at(slash + 1) == QLatin1Char('\\')) return true;
  if (slash + 2 < path.size()) {
    const QChar c = path.at(slash + 2);
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  }
  return false;
}

bool IsOnNetworkFileSystem(const QString& path) {
  if (path.isEmpty()) return false;
  // The file itself usually does not exist yet: climb to the nearest folder that does.
  QString probe = QFileInfo(path).absoluteFilePath();
  for (int guard = 0; guard < 4096 && !probe.isEmpty(); ++guard) {
    if (QFileInfo::exists(probe)) break;
    const QString parent = QFileInfo(probe).absolutePath();
    // The root is its own parent, so the climb ends there.
    if (parent == probe) break;
    probe = parent;
  }
  struct statfs info {};
  const QByteArray native = QFile::encodeName(probe);
  // A failed query counts as local.
  if (::statfs(native.constData(), &info) != 0) return false;
  // f_type is signed on many platforms; the cast lets constants with the top bit set, such as
  // 0xFF534D42, compare equal.
  return IsNetworkType(static_cast<std::uint32_t>(info.f_type));
}

bool IsNetworkPath(const QString& path) { return IsNetworkPathText(path) || IsOnNetworkFileSystem(path); }

}  // namespace platform
