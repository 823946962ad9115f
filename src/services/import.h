#pragma once
// The three ways files enter the batch (drop, pick files, pick a folder): extension filters, the
// media probe of every candidate, the video pixel limit, duplicate refusal and the summary notice.
//
// Threads: the Candidates* functions and ProbeCandidates may run on a worker (they touch only the
// files and candidates they are given); FileImporter runs on the UI thread.
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/translated_text.h"
#include "services/file_list.h"

namespace shell {

enum class MediaKind : int { Photo = 0, Video = 1 };

inline const QString kPhotoExtensions = QStringLiteral("*.bmp;*.jpg;*.jpeg;*.png;*.tiff;");
inline const QString kVideoExtensions = QStringLiteral(
    "*.ifox;*.mtv;*.webm;*.f4v;*.ogv;*.avi;*.flv;*.mkv;*.mov;*.mp4;*.mpg;*.mpeg;*.rmvb;*.vob;*.wmv;*.wtv;*.rm;"
    "*.asf;*.m4v;*.m2v;*.m2ts;*.mts;*.m2t;*.ts;*.dv;*.mxf;*.m4v;*.m4s;*.h264;*.h265;*.gif;*.3gp;*.3gpp;");
constexpr qint64 kMaxVideoPixels = 8847360;  // 4096 x 2160

const QString& ExtensionList(MediaKind kind);
// True when the extension (with its dot, any case) is an entry of the kind's list.
bool ExtensionAccepted(const QString& extension, MediaKind kind);

struct ProbeInfo {
  bool valid = false;
  qint64 durationSec = 0;  // whole seconds
  int width = 0;
  int height = 0;
};
using MediaProbeFn = std::function<ProbeInfo(const QString& path)>;

// Photos: the upright picture size read from the header. Videos: the engine's media probe, which
// also gives the upright size (the display rotation applied).
ProbeInfo ProbeMediaFile(const QString& path, MediaKind kind);

// A record for a path of the given kind, or null (no file name, or an extension not in the list
// when testExtension is set).
FileItemPtr MakeCandidate(const QString& path, MediaKind kind, bool testExtension = true);

// A file of an accepted kind that import refuses, and why (the summary names it).
struct Refusal {
  QString path;
  QString reason;
};

// Why a file of an accepted extension cannot be imported, from its status alone (it is never
// opened: a FIFO would block the reader until a writer came); empty when it may be probed.
QString RefusalReason(const QString& path);

// Texts of the refusals.
inline constexpr platform::UiText kRefusedNotRegular{QT_TRANSLATE_NOOP("Kelvora", "不是普通文件")};
inline constexpr platform::UiText kRefusedEmpty{QT_TRANSLATE_NOOP("Kelvora", "文件为空")};
inline constexpr platform::UiText kRefusedUnreadable{
    QT_TRANSLATE_NOOP("Kelvora", "无法读取（文件已损坏或格式不支持）")};

struct Candidates {
  std::vector<FileItemPtr> items;
  int filtered = 0;  // files that gave no candidate, the refused ones among them
  std::vector<Refusal> refused;
};
// Dropped entries: folders are skipped without counting; other files are filtered by extension.
Candidates CandidatesFromDrop(const QStringList& paths, MediaKind kind);
// The folder's direct files (sub-folders are neither entered nor counted).
Candidates CandidatesFromFolder(const QString& folder, MediaKind kind);
// Files chosen in the picker: no extension test (the picker's filter already applied).
Candidates CandidatesFromPicked(const QStringList& paths, MediaKind kind);

// Fills duration, size and range end of every candidate; returns per candidate whether the probe
// succeeded (valid and at least one whole second), and in readable whether the probe could read
// the file at all. stop is asked before each file: when it says so, the rest are left out (the
// results are then shorter than items). May run on a worker thread.
std::vector<bool> ProbeCandidates(const std::vector<FileItemPtr>& items, MediaKind kind, const MediaProbeFn& probe,
                                  std::vector<bool>* readable = nullptr, const std::function<bool()>& stop = {});

// Names every candidate whose probe could not read it (readable from ProbeCandidates) among the
// refused files. Videos only: a photo that cannot be read is listed, and its page says so.
void NoteUnreadable(Candidates& candidates, const std::vector<bool>& readable, MediaKind kind);

class FileImporter {
 public:
  // Shows a notice (tip dialog lines); called on the UI thread while the import runs.
  using NoticeFn = std::function<void(const QStringList& lines)>;
  // Called with the first new position and the number added, after 22561 was sent.
  using AddedFn = std::function<void(int first, int count)>;

  FileImporter(FileList& files, platform::IMessageSink* sink, NoticeFn notice, AddedFn added = {});
  // Called with the same arguments before 22561 is sent, so per-file stores have the new files'
  // entries when the page hears of them.
  void SetListedHook(AddedFn listed) { listed_ = std::move(listed); }

  // Adds probed candidates (probeOk from ProbeCandidates); shows the summary notice, which names
  // the refused files and the videos that could not be read, with the reason; sends 22561.
  // Returns the number of files added (0: nothing added).
  int AddCandidates(const Candidates& candidates, const std::vector<bool>& probeOk, MediaKind kind,
                    bool fromFolder, const QString& folder);

 private:
  FileList& files_;
  platform::IMessageSink* sink_;
  NoticeFn notice_;
  AddedFn added_;
  AddedFn listed_;
};

// Texts of the strip's item view.
QString SizeText(std::uint64_t bytes);
QString FormatText(const QString& extension);
// The title shortened with "..." when its width w in the edit's font reaches the edit's width W.
QString ShortenTitle(const QString& title, int titleWidth, int ellipsisWidth, int editWidth);
// The new selection after removing position i with selection c out of n items.
int SelectionAfterRemoval(int i, int c, int n);

}  // namespace shell
