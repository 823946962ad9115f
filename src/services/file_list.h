#pragma once
// The per-file record of a batch and the process-wide list that owns the records.
//
// Threads: the UI thread adds, removes and clears. The thumbnail worker and the export tasks hold
// std::shared_ptr<FileItem> references taken with Item(), so a record that leaves the list while
// a worker uses it stays alive until that worker lets go; workers then write only `progress`,
// `state` and the thumbnail, which are safe to touch from any thread. The list itself is guarded
// by a mutex; a position read on one thread must be tested again (IndexOf) before it is used on
// another, since the UI may have removed items in between.
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace shell {

// Start or end of a video range; only hour, minute and second are used.
struct RangeTime {
  int reserved0 = 0;
  int reserved1 = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int reserved5 = 0;

  std::int64_t TotalSeconds() const { return hour * 3600LL + minute * 60LL + second; }
  static RangeTime FromSeconds(std::int64_t seconds);
  bool operator==(const RangeTime&) const = default;
};

enum class FileState : int {
  Normal = 0,
  Finished = 1,  // set by the video task when its export ended
  Stopped = 2,   // left the list while its task ran; the task holds the last reference
};

struct FileItem {
  FileItem() = default;
  FileItem(const FileItem&) = delete;
  FileItem& operator=(const FileItem&) = delete;

  // Fills title, folder and extension from the path (size stays as given).
  static std::shared_ptr<FileItem> Make(const QString& path, std::uint64_t sizeBytes);

  QString title;
  QString path;
  std::uint64_t size = 0;
  QString folder;     // ends with a separator
  QString extension;  // with its dot, case unchanged
  QString outputPath; // filled by the page on the UI thread before the task is queued

  std::atomic<int> progress{0};  // percent; written by the task
  std::atomic<int> state{0};     // FileState

  RangeTime rangeStart;
  RangeTime rangeEnd;
  int width = 0;
  int height = 0;
  std::int64_t duration = 0;  // whole seconds

  QImage Thumbnail() const;
  void SetThumbnail(const QImage& image);

 private:
  mutable std::mutex thumbMutex_;
  QImage thumbnail_;
};

using FileItemPtr = std::shared_ptr<FileItem>;

class FileList {
 public:
  static FileList& Instance();

  FileList() = default;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  int Count() const;
  FileItemPtr Item(int i) const;  // null when i is out of range
  // False (and no change) when an item with exactly the same path is listed.
  bool Add(FileItemPtr item);
  // False when i is out of range. The list lets go of the item; a task still holding it keeps it.
  bool Remove(int i);
  // Items in the middle of an export (progress neither 0 nor 100) become Stopped and stay with
  // their task; the rest are released. The list is empty afterwards.
  void Clear();
  // Position of the record, -1 when it is no longer listed.
  int IndexOf(const FileItem* item) const;
  bool Contains(const QString& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<FileItemPtr> items_;
  std::unordered_set<QString> paths_;
};

}  // namespace shell
