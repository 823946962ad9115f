/*
 * Turns paths into file records and adds the usable ones to the list, in stages joined by one
 * Candidates value. Gathering passes each file through AddChecked, which appends a record or
 * counts the file as filtered. ProbeCandidates then writes length and picture size into those same
 * records and returns results that match items by index. NoteUnreadable must follow it, as it
 * reads those results, and AddCandidates comes last, since it judges videos by the probed values.
 * The remaining functions build display texts and work out a selection index.
 */
#include "services/import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <filesystem>

#include "platform/translated_text.h"
#include "services/helpers.h"
#include "services/media_probe_glue.h"
#include "platform/log.h"

namespace shell {

const QString& ExtensionList(MediaKind kind) {
  return kind == MediaKind::Photo ? kPhotoExtensions : kVideoExtensions;
}

bool ExtensionAccepted(const QString& extension, MediaKind kind) {
  if (extension.size() < 2 || !extension.startsWith(QLatin1Char('.'))) return false;
  // The star and the semicolon make the search match a whole entry: ".M2T" becomes "*.m2t;", which
  // is not found inside "*.m2ts;".
  const QString entry = QLatin1Char('*') + extension.toLower() + QLatin1Char(';');
  return ExtensionList(kind).contains(entry);
}

ProbeInfo ProbeMediaFile(const QString& path, MediaKind kind) {
  if (kind == MediaKind::Photo) {
    // Header only; the size as the photo is shown (EXIF orientation applied).
    QImageReader reader(path);
    reader.setAutoTransform(true);
    ProbeInfo info;
    QSize size = reader.size();
    if (!size.isValid()) return info;
    // size() gives the stored dimensions even with auto-transform on, so they are swapped here.
    // The bit is part of every quarter-turn value, 270 degrees and the mirrored ones included: a
    // stored 4000 x 3000 photo is reported as 3000 x 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    info.valid = true;
    info.width = size.width();
    info.height = size.height();
    return info;
  }
  return ProbeWithEngine(path);
}

QString RefusalReason(const QString& path) {
  const std::filesystem::path fsPath(QFile::encodeName(path).toStdString());
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(fsPath, ec);
  if (ec || !std::filesystem::exists(status)) return kRefusedUnreadable;  // gone, a dangling link or a link loop
  // Tested after links are followed, so a link to a regular file passes. It comes before the size
  // is read because only a regular file has a meaningful one.
  if (!std::filesystem::is_regular_file(status)) return kRefusedNotRegular;
  const std::uintmax_t size = std::filesystem::file_size(fsPath, ec);
  if (ec) return kRefusedUnreadable;
  if (size == 0) return kRefusedEmpty;
  return {};
}

namespace {

// The candidate for a file whose extension passed, or its refusal.
void AddChecked(Candidates& c, const QString& path, MediaKind kind, bool testExtension) {
  // A failed name or extension test only raises filtered, while a bad status also records a
  // reason. Both count once in filtered, so the summary total includes files it does not name.
  FileItemPtr item = MakeCandidate(path, kind, testExtension);
  if (!item) {
    ++c.filtered;
    return;
  }
  const QString reason = RefusalReason(path);
  if (!reason.isEmpty()) {
    ++c.filtered;
    c.refused.push_back({path, reason});
    return;
  }
  c.items.push_back(std::move(item));
}

}  // namespace

FileItemPtr MakeCandidate(const QString& path, MediaKind kind, bool testExtension) {
  const QString title = TitleOf(path);
  // Only a path with neither title nor extension counts as having no file name, such as one ending
  // in a separator.
  if (path.isEmpty() || (title.isEmpty() && ExtensionOf(path).isEmpty())) return nullptr;
  const QString extension = ExtensionOf(path);
  if (testExtension && !ExtensionAccepted(extension, kind)) return nullptr;
  const std::int64_t size = FileSize(&path);
  // FileSize gives -1 for a missing or non-regular file; cast directly, that would become a huge
  // unsigned size. Such a record gets 0, and AddChecked then drops it through RefusalReason.
  auto item = FileItem::Make(path, size < 0 ? 0 : static_cast<std::uint64_t>(size));
  return item;
}

Candidates CandidatesFromDrop(const QStringList& paths, MediaKind kind) {
  Candidates c;
  for (const QString& p : paths) {
    if (IsDirectory(p)) continue;
    AddChecked(c, p, kind, true);
  }
  return c;
}

Candidates CandidatesFromFolder(const QString& folder, MediaKind kind) {
  Candidates c;
  const QDir dir(folder);
  // Without System, Qt leaves out FIFOs, sockets and dangling links on Unix. Listing them lets
  // AddChecked count them and give the reason when their extension matches.
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& e : entries) AddChecked(c, e.absoluteFilePath(), kind, true);
  return c;
}

Candidates CandidatesFromPicked(const QStringList& paths, MediaKind kind) {
  Candidates c;
  for (const QString& p : paths) {
    // An entry without a file name is skipped here, before AddChecked would count it as filtered.
    if (!MakeCandidate(p, kind, false)) continue;
    AddChecked(c, p, kind, false);
  }
  return c;
}

std::vector<bool> ProbeCandidates(const std::vector<FileItemPtr>& items, MediaKind kind, const MediaProbeFn& probe,
                                  std::vector<bool>* readable, const std::function<bool()>& stop) {
  std::vector<bool> ok;
  ok.reserve(items.size());
  if (readable) readable->clear();
  for (const auto& item : items) {
    // Stopping leaves both result vectors equally short, and entry i still belongs to items[i].
    if (stop && stop()) break;
    const ProbeInfo info = probe ? probe(item->path) : ProbeMediaFile(item->path, kind);
    if (readable) readable->push_back(info.valid);
    if (info.valid) {
      item->duration = info.durationSec;
      item->width = info.width;
      item->height = info.height;
    }
    // A readable video shorter than one second has duration 0, so it fails here although readable
    // says true. Photos probed by ProbeMediaFile also carry duration 0 and give false, which is
    // why AddCandidates consults these results for videos only.
    const bool success = info.valid && info.durationSec != 0;
    if (success) item->rangeEnd = RangeTime::FromSeconds(info.durationSec);
    ok.push_back(success);
  }
  return ok;
}

// filtered is left alone: the item stays in items and AddCandidates counts it as rejected, so
// raising filtered too would count the file twice.
void NoteUnreadable(Candidates& candidates, const std::vector<bool>& readable, MediaKind kind) {
  if (kind != MediaKind::Video) return;
  for (size_t i = 0; i < candidates.items.size() && i < readable.size(); ++i)
    if (!readable[i]) candidates.refused.push_back({candidates.items[i]->path, kRefusedUnreadable});
}

namespace {

// One line per refused file, "name：reason", the first few only.
QStringList RefusalLines(const std::vector<Refusal>& refused) {
  constexpr size_t kMaxNamed = 8;  // the tip dialog stays on the screen
  QStringList lines;
  for (size_t i = 0; i < refused.size() && i < kMaxNamed; ++i) {
    const QString& path = refused[i].path;
    // Without a "/" lastIndexOf gives -1, so mid(0) keeps the whole path. Both values go in with
    // one arg call, so a "%2" inside a file name is not replaced by the reason.
    lines << QCoreApplication::translate("Kelvora", "%1：%2")
                 .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), refused[i].reason);
  }
  // With 11 refusals, eight are named and one last line reports the other 3.
  if (refused.size() > kMaxNamed) {
    const int more = static_cast<int>(refused.size() - kMaxNamed);
    lines << QCoreApplication::translate("Kelvora", "另有%1个文件无法导入", nullptr, more).arg(more);
  }
  return lines;
}

void LogRefusals(const std::vector<Refusal>& refused) {
  for (const Refusal& r : refused) qCInfo(lcServices).noquote() << QStringLiteral("import refused %1: %2").arg(r.path, r.reason);
}

}  // namespace

// notice must be callable, because AddCandidates calls it untested; sink may be null and added may
// be empty. The list is held by reference and must outlive the importer.
FileImporter::FileImporter(FileList& files, platform::IMessageSink* sink, NoticeFn notice, AddedFn added)
    : files_(files), sink_(sink), notice_(std::move(notice)), added_(std::move(added)) {}

int FileImporter::AddCandidates(const Candidates& candidates, const std::vector<bool>& probeOk, MediaKind kind,
                                bool fromFolder, const QString& folder) {
  const int n = static_cast<int>(candidates.items.size());
  const int f = candidates.filtered;
  const QString quoted = QStringLiteral("\"%1\"").arg(folder);
  const char* kindName = kind == MediaKind::Video ? "videos" : "photos";
  if (n == 0) {
    qCInfo(lcServices).noquote() << QStringLiteral("import of %1%2: nothing usable, %3 left out")
                                        .arg(QLatin1String(kindName), fromFolder ? QStringLiteral(" from ") + quoted : QString())
                                        .arg(f);
    LogRefusals(candidates.refused);
    const QStringList named = RefusalLines(candidates.refused);
    // The folder wording is used whatever the count. Otherwise exactly one filtered file gets the
    // singular text, and zero or several get the general one.
    if (fromFolder)
      notice_(QStringList{quoted, QCoreApplication::translate("Kelvora", "此目录下没有可识别的文件格式")} + named);
    else if (f == 1)
      notice_(QStringList{QCoreApplication::translate("Kelvora", "无法识别该文件格式")} + named);
    else
      notice_(QStringList{QCoreApplication::translate("Kelvora", "没有可识别的文件格式")} + named);
    return 0;
  }
  // Read before anything is added, so it is the old count that the callbacks receive as the first
  // new position.
  const int first = files_.Count();
  int rejected = 0;
  for (int i = 0; i < n; ++i) {
    const FileItemPtr& item = candidates.items[static_cast<size_t>(i)];
    if (kind == MediaKind::Video) {
      // A video without a probe result, as after an early stop, counts as failed.
      const bool probed = i < static_cast<int>(probeOk.size()) && probeOk[static_cast<size_t>(i)];
      // The product is computed in 64 bits because two large int sides could overflow. The limit
      // itself is allowed: 4096 x 2160 passes, 4096 x 2161 does not.
      if (!probed || static_cast<qint64>(item->width) * item->height > kMaxVideoPixels) {
        ++rejected;
        continue;
      }
    }
    if (!files_.Add(item)) ++rejected;
  }
  // With 5 candidates, 2 of them rejected here, and 3 files filtered earlier, 5 are reported as
  // dropped and 3 as added.
  const int dropped = rejected + f;
  qCInfo(lcServices).noquote() << QStringLiteral("import of %1%2: %3 added, %4 left out, %5 in the list")
                                      .arg(QLatin1String(kindName), fromFolder ? QStringLiteral(" from ") + quoted : QString())
                                      .arg(n - rejected)
                                      .arg(dropped)
                                      .arg(files_.Count());
  LogRefusals(candidates.refused);
  if (dropped > 0) {
    const QStringList named = RefusalLines(candidates.refused);
    if (fromFolder)
      notice_(
          QStringList{quoted, QCoreApplication::translate(
                                  "Kelvora", "此目录下已过滤%1个不支持的文件格式或已经存在的文件!", nullptr, dropped)
                                  .arg(dropped)} +
          named);
    else
      notice_(
          QStringList{QCoreApplication::translate("Kelvora", "已为您过滤%1个无法识别或已经存在的文件", nullptr, dropped)
                          .arg(dropped)} +
          named);
  }
  const int added = n - rejected;
  // When every candidate was rejected the notice has already been shown, but no hook runs and no
  // message is sent.
  if (added <= 0) return 0;
  if (listed_) listed_(first, added);
  if (sink_) sink_->Send(platform::kMsgFilesAdded, 0, added);
  if (added_) added_(first, added);
  return added;
}

// Units step by 1024 with two decimals: 1536 bytes give 1.50KB and 5242880 give 5.00M.
QString SizeText(std::uint64_t bytes) {
  const double s = static_cast<double>(bytes);
  if (bytes < 1048576ULL) return QCoreApplication::translate("Kelvora", "大小: %1KB").arg(s / 1024, 0, 'f', 2);
  if (bytes < 1073741824ULL) return QCoreApplication::translate("Kelvora", "大小: %1M").arg(s / 1048576, 0, 'f', 2);
  return QCoreApplication::translate("Kelvora", "大小: %1G").arg(s / 1073741824, 0, 'f', 2);
}

QString FormatText(const QString& extension) {
  return QCoreApplication::translate("Kelvora", "格式: ") +
         (extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension);
}

// Estimates the fit from the average character width. For 20 characters with w = 200, e = 12 and W
// = 112, a is 10 and m is 10, so 7 characters and the dots remain. A title comes back whole if it
// is narrower than W or if m is below 3.
QString ShortenTitle(const QString& title, int w, int e, int W) {
  const int chars = static_cast<int>(title.size());
  if (W > 0 && w >= W && chars > 0) {
    const int a = w / chars;
    // Integer division gives 0 when the width is less than one pixel per character; the test
    // prevents dividing by it.
    if (a > 0) {
      const int m = (W - e) / a;
      if (m < chars) {
        if (m - 3 < 0) return title;
        return title.left(m - 3) + QStringLiteral("...");
      }
    }
  }
  return title;
}

// n is the count before the removal. Removing the selected item keeps its index, which now holds
// the next item, unless it was the last: then the one before is taken, or -1 if the list becomes
// empty. Removing item 2 with 5 selected gives 4.
int SelectionAfterRemoval(int i, int c, int n) {
  if (i == c) return i == n - 1 ? i - 1 : i;
  return i < c ? c - 1 : c;
}

}  // namespace shell
