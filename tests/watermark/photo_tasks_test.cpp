// Both photo tasks, every outcome, with a recording sink; outputs checked by decoding them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/network_path.h"
#include "services/file_list.h"
#include "services/folders.h"
#include "test_support.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/task_runner.h"
#include "watermark/watermark_batch.h"
#include "wm_test_support.h"

using platform::RecordingSink;
using watermark::ITask;
namespace fs = std::filesystem;

namespace {

// Selects which of the two tasks a round builds and which expectations apply. Most photo tests
// loop over both values, and the cast to a concrete task class in the failure test relies on the
// kind being the one given to MakeTask.
enum class Kind { Add, Remove };
const char* Name(Kind k) { return k == Kind::Add ? "add" : "remove"; }

// One finish message. The strings are copies, but record is kept for its address alone: a separate
// result record is gone once the Send returns, so compare the pointer and never follow it.
struct Finished {
  const shell::FileItem* record = nullptr;
  QString path;
  QString outputPath;
  // The tests expect 1, 0 or -1 here, so a leftover 99 cannot pass for a reported result.
  platform::LParam result = 99;
};

// What the main window would see: progress pairs and finish messages, copied during the Send
// (the result record lives only that long).
struct Seen {
  std::vector<std::pair<platform::WParam, platform::LParam>> progress;
  std::vector<Finished> finished;
};

// The block must lie inside the picture. QRect edges are inclusive, so the default block QRect(20,
// 10, 16, 12) paints columns 20..35 and rows 10..21.
QImage RedBlockOnGradient(int w, int h, QRect block) {
  QImage img = wmtest::Gradient(w, h);
  for (int y = block.top(); y <= block.bottom(); ++y)
    for (int x = block.left(); x <= block.right(); ++x) img.setPixel(x, y, qRgb(230, 20, 20));
  return img;
}

// One photo, the watermark batch (for the add task) and the sink, ready to make a task.
class PhotoTaskTest : public ::testing::Test {
 protected:
  // The picture watermark drawn by the add task: a solid blue box at the top-left quarter.
  static constexpr QRgb kBlue = 0xff0000ff;

  // Installs the handler that turns raw messages into Seen. Every test depends on it, since the
  // tasks report through this sink.
  void SetUp() override {
    sink.SetHandler([this](const RecordingSink::Record& r) -> platform::LResult {
      if (r.msg == platform::kMsgTaskProgress) seen.progress.emplace_back(r.wParam, r.lParam);
      if (r.msg == platform::kMsgTaskFinished) {
        const auto* item = reinterpret_cast<const shell::FileItem*>(r.wParam);
        // A null record is stored too, with empty strings, so a wrong message shows up as a failed
        // expectation and not as a crash.
        seen.finished.push_back({item, item ? item->path : QString(), item ? item->outputPath : QString(), r.lParam});
      }
      // Runs after the recording, so a hook that stops the task or changes the item finds the
      // current message already in seen. It gets every message and must filter for itself.
      if (onMessage) onMessage(r);
      return 0;
    });
  }

  // A new round: messages, list and batch emptied, then the photo added.
  shell::FileItemPtr FreshPhoto(const std::string& path) {
    // Lets each round expect exactly one finish message; without the reset, the counts would add
    // up over the loop.
    seen = {};
    files.Clear();
    batch.Clear();
    return AddPhoto(QString::fromStdString(path));
  }

  // Registers the photo without clearing anything. The size is the upright one, so boxes and marks
  // are in the coordinates the user sees.
  shell::FileItemPtr AddPhoto(const QString& path) {
    auto item = shell::FileItem::Make(path, 1);
    const QSize size = watermark::UprightPhotoSize(path);
    item->width = size.isValid() ? size.width() : 64;
    item->height = size.isValid() ? size.height() : 48;
    files.Add(item);
    return item;
  }

  // The item must already be in files, because the add branch looks up its index there. That
  // branch then builds the batch state in order: load, select, add the picture, place its box,
  // take the snapshot. The remove branch needs only the current marked rectangle. The tasks get
  // plain pointers to the fixture's batch and sink, so they must not outlive the fixture.
  std::shared_ptr<ITask> MakeTask(Kind kind, const shell::FileItemPtr& item, const QString& out) {
    item->outputPath = out;
    if (kind == Kind::Add) {
      batch.LoadFiles(1);
      const int i = files.IndexOf(item.get());
      batch.SelectFile(i, QSize(item->width, item->height));
      // One opaque colour throughout, so scaling the picture to the box cannot change the pixel
      // values that the tests look for.
      QImage blue(10, 10, QImage::Format_ARGB32);
      blue.fill(kBlue);
      batch.AddPicture(blue, QStringLiteral("/blue.png"));
      // Top-left quarter of the photo.
      batch.BoxMoved(QRect(0, 0, item->width / 2, item->height / 2));
      // Comes last, once the picture and its final box are in the batch.
      batch.TakeSnapshot();
      return std::make_shared<watermark::PhotoAddWMTask>(out, item, i, &batch, &sink);
    }
    watermark::MarkSet marks;
    // The edges are passed as QRect gives them, inclusive: the default rectangle becomes 20, 10,
    // 35, 21.
    marks.AddRect({marked.left(), marked.top(), marked.right(), marked.bottom()});
    return std::make_shared<watermark::PhotoDeleteWMTask>(marks, out, item, &sink);
  }

  // The progress pairs of a finished run, by task kind.
  static std::vector<std::pair<platform::WParam, platform::LParam>> FullProgress(Kind kind) {
    if (kind == Kind::Add) return {{100, 100}};
    return {{10, 100}, {100, 100}};
  }

  std::string Src(const std::string& name) { return dir.file(name); }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"photo-tasks"};
  shell::FileList files;
  // Takes the address of files, so files must be declared above it: members are built in
  // declaration order and destroyed in reverse.
  watermark::WatermarkBatch batch{&files};
  RecordingSink sink;
  Seen seen;
  // Tests store lambdas here that capture loop locals by reference, so they set it back to null
  // after Run, before those locals go away.
  std::function<void(const RecordingSink::Record&)> onMessage;
  QRect marked{20, 10, 16, 12};  // the remove task's rectangle
};

bool Exists(const QString& path) { return QFile::exists(path); }

}  // namespace

TEST_F(PhotoTaskTest, SuccessWritesTheFileAndReportsTheResultRecord) {
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    seen = {};
    const std::string src = Src(std::string("ok-") + Name(kind) + ".png");
    ASSERT_TRUE(wmtest::WriteImage(RedBlockOnGradient(64, 48, marked), src));
    auto item = AddPhoto(QString::fromStdString(src));
    const QString out = QString::fromStdString(Src(std::string("out-") + Name(kind) + ".png"));
    auto task = MakeTask(kind, item, out);
    EXPECT_TRUE(task->Run());

    EXPECT_EQ(seen.progress, FullProgress(kind)) << Name(kind);
    ASSERT_EQ(seen.finished.size(), 1u);
    EXPECT_NE(seen.finished[0].record, item.get());  // a separate result record
    EXPECT_EQ(seen.finished[0].path, item->path);
    EXPECT_EQ(seen.finished[0].outputPath, out);
    EXPECT_EQ(seen.finished[0].result, 1);
    EXPECT_EQ(item->progress, 100);

    const QImage result = wmtest::ReadImage(out.toStdString());
    ASSERT_EQ(result.size(), QSize(64, 48)) << Name(kind);
    // The gradient without the red block is what the remove task should come close to. It also
    // serves the add check, as pixel (50, 40) lies outside the block.
    const QImage source = wmtest::Gradient(64, 48);
    if (kind == Kind::Add) {
      // The box covers half of each side, columns 0..31 and rows 0..23, so (5, 5) is under the
      // watermark and (50, 40) is not.
      EXPECT_LE(wmtest::ColourDistance(result.pixel(5, 5), kBlue), 2);
      EXPECT_LE(wmtest::ColourDistance(result.pixel(50, 40), source.pixel(50, 40)), 2);
    } else {
      // The red block is filled in from its surroundings; everything else is untouched.
      for (int y = marked.top(); y <= marked.bottom(); ++y)
        for (int x = marked.left(); x <= marked.right(); ++x)
          ASSERT_LE(wmtest::ColourDistance(result.pixel(x, y), source.pixel(x, y)), 40) << x << "," << y;
      // The limit of 40 for a single pixel tolerates local errors in the fill; the mean limit
      // keeps the area as a whole close to the gradient.
      EXPECT_LT(wmtest::MeanDifference(result, source, marked), 8.0);
      // Exact equality is possible because PNG is lossless and these pixels lie outside the marked
      // area.
      EXPECT_EQ(result.pixel(5, 5), source.pixel(5, 5));
      EXPECT_EQ(result.pixel(63, 47), source.pixel(63, 47));
    }
    EXPECT_TRUE(Exists(item->path));  // the source stays
  }
}

TEST_F(PhotoTaskTest, RobustUnreadablePhotoOrUnwritableDestinationReportsFailureAndLeavesNoFile) {
  ASSERT_TRUE(wmtest::WriteBytes(Src("empty.jpg"), QByteArray()));
  ASSERT_TRUE(wmtest::WriteBytes(Src("garbage.jpg"), QByteArray(5000, 'x')));
  const QByteArray jpeg = wmtest::EncodeImage(wmtest::Gradient(64, 48), "jpg");
  // Twenty bytes begin like a JPEG but hold no picture data, so recognising the format is not
  // enough to pass.
  ASSERT_TRUE(wmtest::WriteBytes(Src("header-only.jpg"), jpeg.left(20)));
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), Src("good.png")));
  // A plain file used as a folder name below, so that "a-file/o5.png" cannot be created.
  ASSERT_TRUE(wmtest::WriteBytes(Src("a-file"), "not a folder"));

  struct Case {
    const char* what;
    std::string source;
    std::string output;
  };
  // The first four cases fail on the source, the last two on the destination. Both kinds can share
  // the output names because no case may leave a file.
  const std::vector<Case> cases = {
      {"missing photo", Src("missing.jpg"), Src("o1.jpg")},
      {"empty file", Src("empty.jpg"), Src("o2.jpg")},
      {"not a picture", Src("garbage.jpg"), Src("o3.jpg")},
      {"header only", Src("header-only.jpg"), Src("o4.jpg")},
      {"folder is a file", Src("good.png"), Src("a-file/o5.png")},
      {"missing folder", Src("good.png"), Src("no-such-folder/o6.png")},
  };
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    for (const auto& c : cases) {
      auto item = FreshPhoto(c.source);
      const QString out = QString::fromStdString(c.output);
      auto task = MakeTask(kind, item, out);
      task->Run();
      ASSERT_EQ(seen.finished.size(), 1u) << Name(kind) << ": " << c.what;
      EXPECT_EQ(seen.finished[0].result, 0) << Name(kind) << ": " << c.what;
      EXPECT_EQ(seen.finished[0].outputPath, out);
      EXPECT_FALSE(Exists(out)) << Name(kind) << ": " << c.what;
      const QString reason = kind == Kind::Add ? static_cast<watermark::PhotoAddWMTask&>(*task).FailureReason()
                                               : static_cast<watermark::PhotoDeleteWMTask&>(*task).FailureReason();
      EXPECT_FALSE(reason.isEmpty()) << c.what;
    }
  }
  EXPECT_TRUE(Exists(QString::fromStdString(Src("a-file"))));
  // The five inputs written above: empty.jpg, garbage.jpg, header-only.jpg, good.png and a-file. A
  // sixth entry would be a partial or temporary file left beside them.
  EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files).size(), 5);
}

TEST_F(PhotoTaskTest, StopBeforeStartSendsOneCancelAndWritesNothing) {
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), Src("p.png")));
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    auto item = FreshPhoto(Src("p.png"));
    const QString out = QString::fromStdString(Src(std::string("stopped-") + Name(kind) + ".png"));
    auto task = MakeTask(kind, item, out);

    // Hold the runner's only worker with another task so ours is still waiting when stopped.
    struct Hold : ITask {
      // A two-way handshake: entered tells the test that the worker is occupied, release lets it
      // go. Both are atomic because the test and the worker run on different threads.
      std::atomic<bool> release{false}, entered{false};
      bool Run() override {
        entered = true;
        while (!release) std::this_thread::yield();
        return true;
      }
      // Does nothing, so the release flag is the one way to end the loop in Run.
      void Stop() override {}
    };
    auto hold = std::make_shared<Hold>();
    {
      // Lives in this inner block, so the checks below run after the runner has been destroyed.
      watermark::TaskRunner runner;
      runner.SetMaxWorkers(1);
      runner.AddTask("hold", hold);
      runner.AddTask(item->path, task);
      // Without this wait the worker might not have picked up the first task yet, and the stop
      // would not be known to hit a task queued behind a busy worker.
      ASSERT_TRUE(wmtest::WaitUntil([&] { return hold->entered.load(); }));
      EXPECT_TRUE(runner.StopTask(item->path));
      // Must happen before the runner goes out of scope, since the held task spins until it sees
      // the flag.
      hold->release = true;
    }
    EXPECT_TRUE(seen.progress.empty());
    ASSERT_EQ(seen.finished.size(), 1u) << Name(kind);
    // A task that never ran reports the list's own item, not a separate result record.
    EXPECT_EQ(seen.finished[0].record, item.get());
    EXPECT_EQ(seen.finished[0].result, -1);
    EXPECT_FALSE(Exists(out));

    task->Stop();  // a second stop reports nothing more
    EXPECT_EQ(seen.finished.size(), 1u);
  }
}

TEST_F(PhotoTaskTest, StopDuringRunStillWritesTheFileAndReportsZero) {
  ASSERT_TRUE(wmtest::WriteImage(RedBlockOnGradient(64, 48, marked), Src("p.png")));
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    auto item = FreshPhoto(Src("p.png"));
    const QString out = QString::fromStdString(Src(std::string("stop-during-") + Name(kind) + ".png"));
    std::shared_ptr<ITask> task = MakeTask(kind, item, out);
    // The UI asks for the stop while the worker waits in its first Send.
    onMessage = [&, stopped = false](const RecordingSink::Record& r) mutable {
      if (r.msg == platform::kMsgTaskProgress && !stopped) {
        // Set before the call, so a message sent from within Stop could not trigger a second stop.
        stopped = true;
        task->Stop();
      }
    };
    // Run is called directly on the test thread, so the hook calls Stop from inside it. The return
    // value stays true although the reported result is 0.
    EXPECT_TRUE(task->Run());
    onMessage = nullptr;
    EXPECT_EQ(seen.progress, FullProgress(kind));
    ASSERT_EQ(seen.finished.size(), 1u);
    EXPECT_NE(seen.finished[0].record, item.get());
    EXPECT_EQ(seen.finished[0].result, 0);
    EXPECT_EQ(wmtest::ReadImage(out.toStdString()).size(), QSize(64, 48)) << Name(kind);
  }
}

TEST_F(PhotoTaskTest, FileRemovedDuringRunReportsCancelWithTheTasksOwnRecord) {
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), Src("p.png")));
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    auto item = FreshPhoto(Src("p.png"));
    const QString out = QString::fromStdString(Src(std::string("removed-") + Name(kind) + ".png"));
    auto task = MakeTask(kind, item, out);
    // The user removes the file from the list while the task works on it.
    if (kind == Kind::Add) {
      // The add task's sole progress message is the final one, which leaves no earlier message to
      // hook into, so the state is changed before Run. The remove task is caught at its 10 step.
      item->state = static_cast<int>(shell::FileState::Stopped);
    } else {
      onMessage = [&](const RecordingSink::Record& r) {
        if (r.msg == platform::kMsgTaskProgress) item->state = static_cast<int>(shell::FileState::Stopped);
      };
    }
    EXPECT_FALSE(task->Run());
    onMessage = nullptr;
    const auto expectedProgress = kind == Kind::Add ? decltype(seen.progress){}
                                                    : decltype(seen.progress){{10, 100}};
    EXPECT_EQ(seen.progress, expectedProgress) << Name(kind);  // no 100 %
    ASSERT_EQ(seen.finished.size(), 1u);
    EXPECT_EQ(seen.finished[0].record, item.get());
    EXPECT_EQ(seen.finished[0].result, -1);
    if (kind == Kind::Remove) EXPECT_FALSE(Exists(out));
  }
}

TEST(NetworkPath, TextualRuleAndLocalFileSystems) {
  struct Case {
    const char* path;
    bool remote;
  };
  // The digit must come exactly one character after a backslash: "\20" in the D: path matches,
  // while in "\ab1" the digit is one place too late.
  const Case cases[] = {
      {R"(\\server\share\Kelvora\a1.jpg)", true},
      {R"(C:\photos\Kelvora\a.jpg)", false},
      {R"(D:\2024\a.jpg)", true},  // a digit right after "\x": the rule says remote
      {R"(E:\ab1\c.jpg)", false},
      {"relative\\", false},
      {"", false},
      {"/home/someone/Pictures/Kelvora/a.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsNetworkPathText(QString::fromUtf8(c.path)), c.remote) << c.path;
  testsupport::ScratchDir dir("netpath");
  // Neither the file nor its parent folders exist, so the query has to cope with a path it cannot
  // look up directly.
  EXPECT_FALSE(platform::IsOnNetworkFileSystem(QString::fromStdString(dir.file("missing/below/x.jpg"))));
  EXPECT_FALSE(platform::IsNetworkPath(QString::fromStdString(dir.file("x.jpg"))));
}

TEST_F(PhotoTaskTest, NetworkDestinationGoesThroughTheStagingFolder) {
  ASSERT_TRUE(wmtest::WriteImage(RedBlockOnGradient(64, 48, marked), Src("p.png")));
  // A file name holding "\12": the textual rule takes it for a share, so the write is staged.
  fs::create_directories(dir.path() / "share");
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    // The "gone" folder is never created, so the photo can be processed and staged but the copy to
    // the destination fails.
    for (bool destinationMissing : {false, true}) {
      auto item = FreshPhoto(Src("p.png"));
      const std::string folder = destinationMissing ? "gone" : "share";
      // On POSIX systems a backslash is an ordinary character, so the file is named
      // "copy\12add.png" and lies directly in the share folder.
      const QString name = QStringLiteral("copy\\12%1.png").arg(Name(kind));
      const QString out = QString::fromStdString(dir.file(folder)) + QLatin1Char('/') + name;
      ASSERT_TRUE(platform::IsNetworkPath(out));
      auto task = MakeTask(kind, item, out);
      task->Run();
      ASSERT_EQ(seen.finished.size(), 1u);
      // The staged name is what follows the last separator, with the backslash counted as one:
      // "copy\12add.png" is staged as "12add.png". It must be gone after success and failure
      // alike.
      const QString staged = shell::TempWorkFolder() + QStringLiteral("12%1.png").arg(Name(kind));
      EXPECT_FALSE(Exists(staged)) << "staged file left behind";
      if (destinationMissing) {
        EXPECT_EQ(seen.finished[0].result, 0) << Name(kind);  // the failed copy is reported
        EXPECT_FALSE(Exists(out));
      } else {
        EXPECT_EQ(seen.finished[0].result, 1) << Name(kind);
        EXPECT_EQ(wmtest::ReadImage(out.toStdString()).size(), QSize(64, 48));
      }
    }
  }
}

TEST_F(PhotoTaskTest, TurnedPhotoIsProcessedAndWrittenUpright) {
  // Stored 80 x 40 with EXIF orientation 6: the user sees it 40 x 80. A red block sits where the
  // user sees rows 50..59 of the left half.
  QImage upright = wmtest::Gradient(40, 80);
  for (int y = 50; y < 60; ++y)
    for (int x = 4; x < 20; ++x) upright.setPixel(x, y, qRgb(230, 20, 20));
  const QImage stored = upright.transformed(QTransform().rotate(-90));  // EXIF 6 turns it back
  ASSERT_EQ(stored.size(), QSize(80, 40));
  // The high quality setting keeps compression errors small, so that the colour limits below
  // measure the tasks and not the encoder.
  const QByteArray jpeg = wmtest::WithExifOrientation(wmtest::EncodeImage(stored, "jpg", 98), 6);
  const std::string src = Src("turned 照片.jpg");
  ASSERT_TRUE(wmtest::WriteBytes(src, jpeg));
  // Checks the test data first: the EXIF tag must be honoured on reading, or the rest would prove
  // nothing about turned photos.
  ASSERT_EQ(wmtest::ReadImage(src).size(), QSize(40, 80));
  // Columns 2..21 and rows 48..61, two pixels more on each side than the block at 4..19 and
  // 50..59.
  marked = QRect(2, 48, 20, 14);  // the block and the JPEG ringing around it

  for (Kind kind : {Kind::Add, Kind::Remove}) {
    auto item = FreshPhoto(src);
    ASSERT_EQ(QSize(item->width, item->height), QSize(40, 80));
    const QString out = QString::fromStdString(Src(std::string("upright-") + Name(kind) + ".jpg"));
    auto task = MakeTask(kind, item, out);
    EXPECT_TRUE(task->Run());
    ASSERT_EQ(seen.finished.size(), 1u);
    EXPECT_EQ(seen.finished[0].result, 1);

    // Stored upright: the size is right even for a reader that ignores EXIF.
    QImageReader raw(out);
    raw.setAutoTransform(false);
    const QImage result = raw.read();
    ASSERT_EQ(result.size(), QSize(40, 80)) << Name(kind);
    if (kind == Kind::Add) {
      // On the 40 x 80 photo the box covers columns 0..19 and rows 0..39, so (3, 3) is inside it,
      // while (30, 70) and the block pixel (10, 55) are outside. The limits are wider than in the
      // PNG test because JPEG is lossy.
      EXPECT_LE(wmtest::ColourDistance(result.pixel(3, 3), kBlue), 12);      // top-left of the upright photo
      EXPECT_GT(wmtest::ColourDistance(result.pixel(30, 70), kBlue), 100);
      EXPECT_GT(qRed(result.pixel(10, 55)), 180);  // the block is not the add task's business
    } else {
      EXPECT_LT(wmtest::MeanDifference(result, wmtest::Gradient(40, 80), marked), 10.0);
      EXPECT_LT(qRed(result.pixel(10, 55)), 150);
    }
  }
}

TEST_F(PhotoTaskTest, AnyFileNameWorks) {
  // Spaces, a dash outside ASCII, apostrophes and a colon here, plus double quotes and Chinese
  // characters in the file names, must reach the tasks unchanged. Windows does not allow colons or
  // double quotes in names.
  const fs::path folder = dir.path() / "Fotos – 2026 'Urlaub' : Strand";
  fs::create_directories(folder);
  const std::string src = (folder / "水印 照片 \"eins\".png").string();
  ASSERT_TRUE(wmtest::WriteImage(RedBlockOnGradient(64, 48, marked), src));
  for (Kind kind : {Kind::Add, Kind::Remove}) {
    auto item = FreshPhoto(src);
    const QString out = QString::fromStdString((folder / (std::string("结果 ") + Name(kind) + ".png")).string());
    auto task = MakeTask(kind, item, out);
    EXPECT_TRUE(task->Run());
    ASSERT_EQ(seen.finished.size(), 1u);
    EXPECT_EQ(seen.finished[0].result, 1) << Name(kind);
    EXPECT_EQ(wmtest::ReadImage(out.toStdString()).size(), QSize(64, 48));
  }
}

TEST_F(PhotoTaskTest, TransparentPngKeepsItsTransparencyAfterCleaning) {
  // Alpha falls from left to right; the red block sits in the opaque left part.
  QImage photo(64, 48, QImage::Format_ARGB32);
  const QImage colour = RedBlockOnGradient(64, 48, marked);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb c = colour.pixel(x, y);
      // Alpha is 255 up to column 40 and falls by 8 per column to 71 at column 63. It never
      // reaches 0, so every pixel keeps a colour worth comparing.
      photo.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), x < 40 ? 255 : 255 - (x - 40) * 8));
    }
  ASSERT_TRUE(wmtest::WriteImage(photo, Src("alpha.png")));
  auto item = AddPhoto(QString::fromStdString(Src("alpha.png")));
  const QString out = QString::fromStdString(Src("alpha-out.png"));
  auto task = MakeTask(Kind::Remove, item, out);
  EXPECT_TRUE(task->Run());
  ASSERT_EQ(seen.finished.size(), 1u);
  EXPECT_EQ(seen.finished[0].result, 1);

  // Brings the result to the same unpremultiplied format as photo, so pixel values can be compared
  // exactly.
  const QImage result = wmtest::ReadImage(out.toStdString()).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(result.size(), photo.size());
  ASSERT_TRUE(result.hasAlphaChannel());
  // A sparse grid is enough to catch a changed alpha or colour outside the mark, and PNG allows
  // exact comparison.
  for (int y = 0; y < 48; y += 5)
    for (int x = 0; x < 64; x += 3)
      if (!marked.contains(x, y)) ASSERT_EQ(result.pixel(x, y), photo.pixel(x, y)) << x << "," << y;
  // The marked area ends at column 35, inside the opaque part, so the filled pixels must be opaque
  // as well.
  EXPECT_EQ(qAlpha(result.pixel(marked.center())), 255);
  EXPECT_LT(wmtest::MeanDifference(result, wmtest::Gradient(64, 48), marked), 8.0);
}
