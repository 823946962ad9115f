/*
 * Keeps the batch's records in order in a vector, with a set of their paths beside it for quick
 * duplicate checks. Both change together under one mutex, so they must be updated as a pair.
 * Records taken off the list are moved to a local first, so the last reference is never dropped
 * under the mutex.
 */
#include "services/file_list.h"

#include "services/helpers.h"

namespace shell {

// Negative input counts as 0, and hours do not wrap at 24: 90061 gives 25:01:01.
RangeTime RangeTime::FromSeconds(std::int64_t seconds) {
  RangeTime t;
  if (seconds < 0) seconds = 0;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

std::shared_ptr<FileItem> FileItem::Make(const QString& path, std::uint64_t sizeBytes) {
  auto item = std::make_shared<FileItem>();
  item->path = path;
  item->size = sizeBytes;
  item->folder = FolderOf(path);
  item->title = TitleOf(path);
  item->extension = ExtensionOf(path);
  return item;
}

QImage FileItem::Thumbnail() const {
  std::lock_guard lock(thumbMutex_);
  return thumbnail_;
}

void FileItem::SetThumbnail(const QImage& image) {
  std::lock_guard lock(thumbMutex_);
  thumbnail_ = image;
}

FileList& FileList::Instance() {
  static FileList list;
  return list;
}

int FileList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

FileItemPtr FileList::Item(int i) const {
  std::lock_guard lock(mutex_);
  if (i < 0 || i >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(i)];
}

bool FileList::Add(FileItemPtr item) {
  if (!item) return false;
  std::lock_guard lock(mutex_);
  // Tests and records the path in one step; a duplicate stops here with the vector untouched.
  if (!paths_.insert(item->path).second) return false;
  items_.push_back(std::move(item));
  return true;
}

bool FileList::Remove(int i) {
  FileItemPtr released;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  if (i < 0 || i >= static_cast<int>(items_.size())) return false;
  released = std::move(items_[static_cast<size_t>(i)]);
  items_.erase(items_.begin() + i);
  // The path must be the one Add saw, or its entry would stay in the set and block adding that
  // file again.
  paths_.erase(released->path);
  return true;
}

void FileList::Clear() {
  std::vector<FileItemPtr> released;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
      const int p = item->progress.load();
      // A record at 40 is marked; one at 0 or 100 keeps its state.
      if (p < 0 || (p != 0 && p != 100)) item->state.store(static_cast<int>(FileState::Stopped));
    }
    released.swap(items_);
    paths_.clear();
  }
}

int FileList::IndexOf(const FileItem* item) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

bool FileList::Contains(const QString& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path) != 0;
}

}  // namespace shell
