/*
 * Keeps one list of rectangles per file and shows only those of the current file. Widgets are held
 * through QPointer, so an entry turns null when Qt deletes its widget, for example with its
 * parent, while its place in the list remains. Loops therefore test each entry for null. Indices
 * count these places and shift when Delete or RemoveFile erases one.
 */
#include "player/ui/move_window_store.h"

#include "player/ui/s_move_window.h"

namespace player {

MoveWindowStore& MoveWindowStore::Instance() {
  static MoveWindowStore store;
  return store;
}

void MoveWindowStore::Destroy(const QPointer<SMoveWindow>& box) {
  // A widget Qt has already deleted reads as null here and is not deleted twice.
  if (box) delete box.data();  // leaves its parent as it goes
}

void MoveWindowStore::AddFiles(int n) {
  if (n <= 0) return;
  // New entries start without rectangles and with current -1.
  files_.resize(files_.size() + static_cast<size_t>(n));
  if (currentFile_ < 0) currentFile_ = 0;
}

void MoveWindowStore::Add(SMoveWindow* window) {
  if (currentFile_ < 0 || currentFile_ >= FileCount() || !window) return;
  FileBoxes& f = files_[static_cast<size_t>(currentFile_)];
  f.boxes.emplace_back(window);
  f.current = static_cast<int>(f.boxes.size()) - 1;
  window->show();
}

void MoveWindowStore::AddTo(int file, SMoveWindow* window) {
  if (file < 0 || file >= FileCount() || !window) return;
  FileBoxes& f = files_[static_cast<size_t>(file)];
  f.boxes.emplace_back(window);
  f.current = static_cast<int>(f.boxes.size()) - 1;
  // Unlike Add, the target may be a file in the background, whose rectangles must stay hidden
  // until SwitchFile.
  window->setVisible(file == currentFile_);
}

int MoveWindowStore::Count(int file) const {
  // An invalid file, including -1 for no current file, counts as empty, so loops over it simply do
  // nothing.
  return file >= 0 && file < FileCount() ? static_cast<int>(files_[static_cast<size_t>(file)].boxes.size()) : 0;
}

SMoveWindow* MoveWindowStore::At(int file, int i) const {
  // Null means either a bad index or a widget that is gone; callers cannot tell which.
  if (i < 0 || i >= Count(file)) return nullptr;
  return files_[static_cast<size_t>(file)].boxes[static_cast<size_t>(i)].data();
}

int MoveWindowStore::CurrentIndex() const {
  return currentFile_ >= 0 && currentFile_ < FileCount() ? files_[static_cast<size_t>(currentFile_)].current : -1;
}

SMoveWindow* MoveWindowStore::Current() const { return At(currentFile_, CurrentIndex()); }

SMoveWindow* MoveWindowStore::TopmostValid() const {
  for (int i = Count(currentFile_) - 1; i >= 0; --i)
    if (SMoveWindow* w = At(currentFile_, i); w && w->IsValid()) return w;
  return nullptr;
}

int MoveWindowStore::IndexOf(const SMoveWindow* window) const {
  for (int i = 0; i < Count(currentFile_); ++i)
    if (At(currentFile_, i) == window) return i;
  return -1;
}

void MoveWindowStore::SwitchFile(int file) {
  if (file < 0 || file >= FileCount()) return;
  for (int i = 0; i < Count(currentFile_); ++i)
    if (SMoveWindow* w = At(currentFile_, i)) w->hide();
  currentFile_ = file;
  for (int i = 0; i < Count(file); ++i)
    if (SMoveWindow* w = At(file, i)) w->show();
  if (SMoveWindow* w = Current()) w->setFocus();
}

void MoveWindowStore::Select(int i) {
  if (i < 0 || i >= Count(currentFile_)) return;
  files_[static_cast<size_t>(currentFile_)].current = i;
  // This changes the stacking of the widgets only; the order in boxes, which HitTest follows,
  // stays as it was.
  if (SMoveWindow* w = Current()) w->raise();
}

int MoveWindowStore::HitTest(int x, int y) const {
  const SMoveWindow* current = Current();
  // The current rectangle comes first, handles included, so pressing on it never selects another
  // one lying above it. The result -1 thus also means that the point belongs to the current
  // rectangle.
  if (current && current->IsValid() && (current->WindowRect().Contains(x, y) || current->OnHandle(x, y))) return -1;
  for (int i = Count(currentFile_) - 1; i >= 0; --i) {
    const SMoveWindow* w = At(currentFile_, i);
    if (w && w != current && w->isVisible() && w->IsValid() && w->WindowRect().Contains(x, y)) return i;
  }
  return -1;
}

void MoveWindowStore::Delete(int i) {
  if (i < 0 || i >= Count(currentFile_)) return;
  FileBoxes& f = files_[static_cast<size_t>(currentFile_)];
  Destroy(f.boxes[static_cast<size_t>(i)]);
  f.boxes.erase(f.boxes.begin() + i);
  // With four rectangles and current 2, deleting 1 makes current 1, deleting 2 leaves it at 2, now
  // the last of three, and deleting 3 changes nothing. Deleting the sole rectangle gives -1.
  if (f.current == i) f.current = static_cast<int>(f.boxes.size()) - 1;
  else if (f.current > i) --f.current;  // the same rectangle, one place earlier
}

void MoveWindowStore::DeleteTopmostValid() {
  for (int i = Count(currentFile_) - 1; i >= 0; --i) {
    if (SMoveWindow* w = At(currentFile_, i); w && w->IsValid()) {
      Delete(i);
      // Must leave the loop: Delete has shifted the places behind i.
      return;
    }
  }
}

bool MoveWindowStore::RemoveFile(int i, int s) {
  if (i < 0 || i >= FileCount()) return false;
  for (const auto& box : files_[static_cast<size_t>(i)].boxes) Destroy(box);
  files_.erase(files_.begin() + i);
  // The selection is clamped to the files left: removing file 2 of three with s = 2 gives 1, and s
  // = -1 gives 0.
  currentFile_ = files_.empty() ? -1 : std::min(std::max(s, 0), FileCount() - 1);
  // The file that becomes current may have been in the background with its rectangles hidden.
  for (int k = 0; k < Count(currentFile_); ++k)
    if (SMoveWindow* w = At(currentFile_, k)) w->show();
  return true;
}

void MoveWindowStore::Clear() {
  if (files_.empty() || currentFile_ < 0) return;
  for (const auto& f : files_)
    for (const auto& box : f.boxes) Destroy(box);
  files_.clear();
  currentFile_ = -1;
}

}  // namespace player
