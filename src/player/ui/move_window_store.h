#pragma once
// MoveWindowStore: the selection rectangles of every file of the list, in creation order (the last
// is topmost), the current rectangle of each file and the current file. One per process, kept in
// step with the file list by the main window (import, removal, clear). UI thread only.
#include <QPointer>

#include <vector>

namespace player {

class SMoveWindow;

class MoveWindowStore {
 public:
  static MoveWindowStore& Instance();

  // After an import: n more files without rectangles; file 0 becomes current when none was.
  void AddFiles(int n);
  // Adds to the current file (shown, becomes its current rectangle). The store does not own it
  // beyond deleting it on removal; its parent widget owns it.
  void Add(SMoveWindow* window);
  // Adds to file (hidden unless it is the current file) and makes it that file's current rectangle.
  void AddTo(int file, SMoveWindow* window);

  int FileCount() const { return static_cast<int>(files_.size()); }
  int CurrentFile() const { return currentFile_; }
  int Count(int file) const;
  SMoveWindow* At(int file, int i) const;
  int CurrentIndex() const;  // of the current file; -1 without one
  SMoveWindow* Current() const;
  SMoveWindow* TopmostValid() const;
  int IndexOf(const SMoveWindow* window) const;  // in the current file; -1 when absent

  // Hides the previous file's rectangles, shows file's and focuses its current one.
  void SwitchFile(int file);
  // Makes rectangle i of the current file current.
  void Select(int i);
  // The topmost rectangle of the current file under (x, y) in the control's pixels, other than the
  // current one (a point inside the current rectangle hits nothing); -1 when none.
  int HitTest(int x, int y) const;
  // Deletes rectangle i of the current file; the current index stays on the same rectangle (the
  // last one when the current one was deleted).
  void Delete(int i);
  void DeleteTopmostValid();
  // The user removed list item i, s is the new selection: false when i is not a file here.
  bool RemoveFile(int i, int s);
  // The list was emptied: every rectangle is deleted and no file is current.
  void Clear();

 private:
  struct FileBoxes {
    std::vector<QPointer<SMoveWindow>> boxes;
    int current = -1;
  };
  MoveWindowStore() = default;
  static void Destroy(const QPointer<SMoveWindow>& box);

  std::vector<FileBoxes> files_;
  int currentFile_ = -1;
};

}  // namespace player
