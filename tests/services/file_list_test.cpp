/*
 * Exercises a list of shared file records: how a record is built from a path, which additions and
 * positions the list refuses, and what clearing does to records someone still holds. Records
 * travel as FileItemPtr, which shares ownership, so one taken out of the list lives on until its
 * last holder lets go. The stress test leans on this, with three threads using records that the
 * test's own thread removes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "services/file_list.h"

using namespace shell;

namespace {

FileItemPtr MakeItem(const QString& path) { return FileItem::Make(path, 100); }

}  // namespace

TEST(FileItem, MakeSplitsThePath) {
  auto item = FileItem::Make("/data/photos/holiday 1.JPG", 2048);
  EXPECT_EQ(item->title, "holiday 1");
  EXPECT_EQ(item->folder, "/data/photos/");
  EXPECT_EQ(item->extension, ".JPG");
  EXPECT_EQ(item->size, 2048u);
  EXPECT_TRUE(item->outputPath.isEmpty());
  EXPECT_EQ(item->progress, 0);
  EXPECT_EQ(item->state, 0);
  EXPECT_EQ(item->rangeEnd, RangeTime{});
}

TEST(FileList, DuplicatesAreRefusedByExactPath) {
  FileList list;
  EXPECT_TRUE(list.Add(MakeItem("/p/a.jpg")));
  EXPECT_FALSE(list.Add(MakeItem("/p/a.jpg")));
  EXPECT_TRUE(list.Add(MakeItem("/p/A.jpg")));  // another letter case is another file
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(2), nullptr);
  EXPECT_FALSE(list.Remove(2));  // i == count
  EXPECT_FALSE(list.Remove(-1));
  EXPECT_TRUE(list.Remove(0));
  EXPECT_EQ(list.Item(0)->path, "/p/A.jpg");
  EXPECT_TRUE(list.Add(MakeItem("/p/a.jpg")));  // removed paths may come back
}

TEST(FileList, ClearKeepsRecordsInTheMiddleOfAnExport) {
  FileList list;
  std::vector<std::weak_ptr<FileItem>> watch;
  FileItemPtr heldByTask;
  // item goes out of scope after each pass and watch holds weak pointers, so the list ends up as
  // sole owner of three records and shares the 40 one with heldByTask.
  for (int p : {0, 40, 100, -1}) {
    auto item = MakeItem(QStringLiteral("/p/%1.jpg").arg(p));
    item->progress = p;
    watch.push_back(item);
    if (p == 40) heldByTask = item;  // the running task's reference
    list.Add(item);
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(watch[0].expired());
  EXPECT_TRUE(watch[2].expired());
  ASSERT_FALSE(watch[1].expired());
  EXPECT_EQ(heldByTask->state, static_cast<int>(FileState::Stopped));
  EXPECT_EQ(list.IndexOf(heldByTask.get()), -1);
  // The -1 record may be freed or still alive, but if alive it must be Stopped; an expired pointer
  // passes.
  EXPECT_EQ(watch[3].lock() ? watch[3].lock()->state.load() : static_cast<int>(FileState::Stopped),
            static_cast<int>(FileState::Stopped));
}

TEST(FileList, RangeTimeFromSeconds) {
  const RangeTime t = RangeTime::FromSeconds(2 * 3600 + 3 * 60 + 4);
  EXPECT_EQ(t.hour, 2);
  EXPECT_EQ(t.minute, 3);
  EXPECT_EQ(t.second, 4);
  EXPECT_EQ(t.TotalSeconds(), 7384);
}

// Workers read records by position and write progress and thumbnails while the UI thread adds,
// removes and clears. Runs under AddressSanitizer in CI: any use of a freed record fails there.
TEST(FileListStress, WorkersAndUiThreadShareRecords) {
  FileList list;
  std::atomic<bool> stop{false};
  std::atomic<long> touched{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    QImage thumb(8, 8, QImage::Format_ARGB32);
    while (!stop) {
      const int n = list.Count();
      // An empty list has no valid position and rng() % 0 would be undefined. Going round again
      // also rechecks stop.
      if (n == 0) continue;
      // The local pointer shares ownership, so the record stays valid for this pass even if the
      // other thread removes it.
      FileItemPtr item = list.Item(static_cast<int>(rng() % static_cast<unsigned>(n)));
      if (!item) continue;  // removed in between: the position is tested again
      item->progress = static_cast<int>(rng() % 101);
      item->SetThumbnail(thumb);
      if (item->state == static_cast<int>(FileState::Stopped)) item->progress = 100;
      (void)item->Thumbnail().size();
      (void)item->path.size();
      (void)list.IndexOf(item.get());
      ++touched;
    }
  };
  std::vector<std::thread> workers;
  for (unsigned s = 1; s <= 3; ++s) workers.emplace_back(worker, s);

  std::mt19937 rng(42);
  for (int round = 0; round < 40000; ++round) {
    // Draws 0 to 5 add, 6 to 8 remove and 9 clears.
    const int op = static_cast<int>(rng() % 10);
    if (op < 6) {
      list.Add(MakeItem(QStringLiteral("/stress/%1.jpg").arg(rng() % 500)));
    } else if (op < 9) {
      const int n = list.Count();
      if (n) list.Remove(static_cast<int>(rng() % static_cast<unsigned>(n)));
    } else {
      list.Clear();
    }
  }
  // Workers loop until this is set, so it must come before the joins.
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_GT(touched.load(), 0);
}
