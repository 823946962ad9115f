#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pages/function_pages.h"
#include "player/ui/move_window_store.h"
#include "player/ui/s_move_window.h"
#include "services/file_list.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;
using shell::CMainDlg;

namespace {

// A photo page on which every file has designed work (never exported here).
class DesignedPage : public pages::SFunctionPage {
 public:
  DesignedPage(shell::FileList& files, platform::IMessageSink* sink) : SFunctionPage(pages::kPhotoRemove, files, sink) {}

 protected:
  bool HasWork(int) const override { return true; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : dir("ui") {}
  QString P(const std::string& name) { return QString::fromStdString(dir.file(name)); }
  QString Label(const char* name) {
    auto* l = window.findChild<QLabel*>(name);
    return l ? l->text() : QString("<missing>");
  }

  uitest::AppGuard appGuard;
  testsupport::ScratchDir dir;
  uitest::ScriptedPresenter presenter;
  shell::FileList files;
  CMainDlg window{files};
};

}  // namespace

TEST_F(MainWindowTest, NavigatesHomeUploadFunctionAndBack) {
  EXPECT_EQ(window.Screen(), 0);
  auto* tile = window.findChild<QPushButton*>("btn_switch_page_1114");
  ASSERT_NE(tile, nullptr);
  QTest::mouseClick(tile, Qt::LeftButton);
  EXPECT_EQ(window.Screen(), 1);
  EXPECT_EQ(Label("text_pageName"), "图片加水印");
  EXPECT_EQ(Label("text_pageFun"), "快速导入图片，支持JPG、PNG、BMP等格式");

  uitest::WritePhoto(dir.file("a.jpg"), 64, 48);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("a.jpg")}));
  EXPECT_EQ(window.Screen(), 2);
  EXPECT_EQ(files.Count(), 1);
  EXPECT_EQ(window.findChild<QStackedWidget*>("allFunPage")->currentWidget()->objectName(), "photoAdd");

  // Leaving with designed work asks first; "取消" keeps everything.
  QTest::keyClicks(window.findChild<QPlainTextEdit*>("edit_photo_add_string_content"), "W");
  presenter.tipAnswers = {shell::kTipNo};
  window.GoBack();
  ASSERT_FALSE(presenter.shown.empty());
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"有正在处理文件，确定要返回首页么？"});
  EXPECT_EQ(window.Screen(), 2);
  EXPECT_EQ(files.Count(), 1);

  window.GoBack();  // answered "确认"
  EXPECT_EQ(window.Screen(), 0);
  EXPECT_EQ(files.Count(), 0);

  QTest::mouseClick(window.findChild<QPushButton*>("btn_switch_page_1111"), Qt::LeftButton);
  EXPECT_EQ(Label("text_pageName"), "视频去水印");
  EXPECT_EQ(window.findChild<QLabel*>("version")->text(), "版本号：v2.0.0");
}

TEST_F(MainWindowTest, ImportSummariesCountWhatWasLeftOut) {
  window.ChooseFunction(shell::kIdPhotoAddTile);
  for (const char* name : {"one.png", "two.bmp", "照片 三.jpeg"}) uitest::WritePhoto(dir.file(name), 40, 30);
  std::ofstream(dir.file("notes.txt")) << "text";
  fs::create_directories(dir.path() / "sub");

  // A text file with two photos: both photos added, one file filtered.
  ASSERT_TRUE(uitest::ImportDropped(window, {P("one.png"), P("two.bmp"), P("notes.txt"), P("sub")}));
  EXPECT_EQ(files.Count(), 2);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].lines, QStringList{"已为您过滤1个无法识别或已经存在的文件"});
  EXPECT_EQ(presenter.shown[0].title, "提示");
  EXPECT_EQ(presenter.shown[0].ok, "确认");
  EXPECT_TRUE(presenter.shown[0].no.isEmpty());

  // A duplicate and the text file again, with one new photo.
  presenter.shown.clear();
  EXPECT_TRUE(uitest::ImportDropped(window, {P("one.png"), P("notes.txt"), P("照片 三.jpeg")}));
  EXPECT_EQ(files.Count(), 3);
  EXPECT_EQ(presenter.shown.at(0).lines, QStringList{"已为您过滤2个无法识别或已经存在的文件"});

  // Only the text file; only a folder.
  presenter.shown.clear();
  EXPECT_FALSE(uitest::ImportDropped(window, {P("notes.txt")}));
  EXPECT_FALSE(uitest::ImportDropped(window, {P("sub")}));
  EXPECT_EQ(presenter.AllLines(), (QStringList{"无法识别该文件格式", "没有可识别的文件格式"}));

  // A folder with nothing usable shows the folder quoted.
  presenter.shown.clear();
  std::ofstream(dir.file("sub/readme.md")) << "x";
  EXPECT_FALSE(uitest::ImportFolder(window, P("sub")));
  EXPECT_EQ(presenter.AllLines(), (QStringList{"\"" + P("sub") + "\"", "此目录下没有可识别的文件格式"}));
}

namespace {

// Watches a FIFO from the writing side while it lives: a non-blocking open for writing succeeds
// only while someone has it open for reading. Each such open also lets that reader go on (it
// reads an end of file), so a reader that blocks fails the test instead of hanging it.
class FifoWatch {
 public:
  explicit FifoWatch(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    thread_ = std::thread([this] {
      while (!stop_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          opened_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoWatch() {
    stop_ = true;
    thread_.join();
  }
  bool Opened() const { return opened_; }

 private:
  std::string path_;
  std::atomic<bool> stop_{false}, opened_{false};
  std::thread thread_;
};

quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header claims width x height: enough for anything that reads headers only.
void WriteHugePngHeader(const std::string& path, int width, int height) {
  QImage small(8, 8, QImage::Format_RGB32);
  small.fill(Qt::gray);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(small.save(&buffer, "PNG"));
  // Signature (8), IHDR length (4), "IHDR" at 12, width at 16, height at 20, CRC of type + data at 29.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>((static_cast<quint32>(width) >> (24 - 8 * i)) & 0xFF);
    png[20 + i] = static_cast<char>((static_cast<quint32>(height) >> (24 - 8 * i)) & 0xFF);
  }
  const quint32 crc = Crc32(png.mid(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  std::ofstream(path, std::ios::binary).write(png.constData(), png.size());
}

}  // namespace

// A folder holding a FIFO, an empty file, a damaged video and a 200-megapixel photo: nothing of
// the import opens the FIFO, the import ends, and the summary names the bad files with the reason.
TEST_F(MainWindowTest, FolderImportNeverOpensAFifoAndNamesTheFilesItRefused) {
  struct Case {
    int tile;
    std::string fifo, empty, damaged;
    QStringList named;  // after the folder and the count
    int listed;
    int filtered;  // the other kind's files among them
  };
  const std::vector<Case> cases = {
      {shell::kIdPhotoAddTile, "pipe.jpg", "empty.jpg", "clip.mp4", {"empty.jpg：文件为空", "pipe.jpg：不是普通文件"}, 2, 4},
      {shell::kIdVideoRemoveTile, "pipe.mp4", "empty.mp4", "damaged.mp4",
       {"empty.mp4：文件为空", "pipe.mp4：不是普通文件", "damaged.mp4：无法读取（文件已损坏或格式不支持）"}, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    const std::string sub = "import-" + c.fifo;
    fs::create_directories(dir.path() / sub);
    const std::string folder = dir.file(sub);
    WriteHugePngHeader(folder + "/a-huge.png", 14142, 14142);
    uitest::WritePhoto(folder + "/b-good.png", 40, 30);
    ASSERT_TRUE(uitest::MakeVideo(folder + "/good.mp4", 64, 48, 1.2));
    std::ofstream(folder + "/" + c.empty).close();
    std::ofstream(folder + "/" + c.damaged) << std::string(3000, 'j');
    FifoWatch watch(folder + "/" + c.fifo);

    window.ChooseFunction(c.tile);
    presenter.shown.clear();
    EXPECT_TRUE(uitest::ImportFolder(window, QString::fromStdString(folder)));
    EXPECT_FALSE(watch.Opened()) << "the import opened the FIFO";
    EXPECT_EQ(files.Count(), c.listed);
    if (c.tile == shell::kIdPhotoAddTile) {
      ASSERT_GE(files.Count(), 1);
      EXPECT_EQ(files.Item(0)->width, 14142);  // from the header
    }
    const QStringList expected =
        QStringList({"\"" + QString::fromStdString(folder) + "\"",
                     QStringLiteral("此目录下已过滤%1个不支持的文件格式或已经存在的文件!").arg(c.filtered)}) +
        c.named;
    EXPECT_EQ(presenter.AllLines().join(" / ").toStdString(), expected.join(" / ").toStdString());
    // The thumbnails are made in list order: once the last has come, the huge one was dealt with.
    const shell::FileItemPtr last = files.Item(files.Count() - 1);
    ASSERT_TRUE(last);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !last->Thumbnail().isNull(); }, 10000));
    EXPECT_FALSE(watch.Opened()) << "the thumbnails opened the FIFO";
    presenter.tipAnswers = {shell::kTipOk};
    window.GoBack();
    files.Clear();
  }
}

TEST_F(MainWindowTest, VideosAreProbedForSizeAndDuration) {
  window.ChooseFunction(shell::kIdVideoRemoveTile);
  ASSERT_TRUE(uitest::MakeVideo(dir.file("uhd.mp4"), 3840, 2160, 2));
  ASSERT_TRUE(uitest::MakeVideo(dir.file("wide.mp4"), 4096, 2304, 2));
  ASSERT_TRUE(uitest::MakeVideo(dir.file("short.mp4"), 160, 120, 0.5));
  EXPECT_TRUE(uitest::ImportDropped(window, {P("uhd.mp4"), P("wide.mp4"), P("short.mp4")}));
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(files.Item(0)->title, "uhd");
  EXPECT_EQ(files.Item(0)->width, 3840);
  EXPECT_EQ(files.Item(0)->duration, 2);
  EXPECT_EQ(files.Item(0)->rangeEnd.second, 2);
  EXPECT_EQ(presenter.AllLines(), QStringList{"已为您过滤2个无法识别或已经存在的文件"});
}

TEST_F(MainWindowTest, StripShowsSizesAndRemovingTheLastItemReturnsToUpload) {
  window.ChooseFunction(shell::kIdPhotoRemoveTile);
  uitest::WritePhoto(dir.file("only.png"), 32, 32);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("only.png")}));
  auto* strip = window.Strip();
  ASSERT_EQ(strip->Adapter()->rowCount(), 1);
  const QModelIndex idx = strip->Adapter()->index(0);
  EXPECT_EQ(idx.data(shell::SLVFileAdapter::kFormatRole).toString(), "格式: png");
  EXPECT_TRUE(idx.data(shell::SLVFileAdapter::kSizeRole).toString().startsWith("大小: "));
  // The thumbnail arrives from the worker.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !files.Item(0) || !files.Item(0)->Thumbnail().isNull(); }, 5000));

  strip->RemoveItem(0);
  EXPECT_EQ(files.Count(), 0);
  EXPECT_EQ(window.Screen(), 1);  // upload page
}

TEST_F(MainWindowTest, SelectionRectangleStoreFollowsTheList) {
  auto& store = player::MoveWindowStore::Instance();
  store.Clear();
  window.ChooseFunction(shell::kIdVideoRemoveTile);
  ASSERT_TRUE(uitest::MakeVideo(dir.file("one.mp4"), 64, 48, 1));
  ASSERT_TRUE(uitest::MakeVideo(dir.file("two.mp4"), 64, 48, 1));
  ASSERT_TRUE(uitest::ImportDropped(window, {P("one.mp4"), P("two.mp4")}));
  ASSERT_EQ(store.FileCount(), 2);
  auto* box = new player::SMoveWindow(&window);
  store.AddTo(1, box);
  QPointer<player::SMoveWindow> gone = box;

  window.Strip()->RemoveItem(1);
  EXPECT_EQ(files.Count(), 1);
  EXPECT_EQ(store.FileCount(), 1);
  EXPECT_TRUE(gone.isNull());  // the removed file's rectangles went with it

  presenter.tipAnswers = {shell::kTipOk};
  window.GoBack();
  EXPECT_EQ(store.FileCount(), 0);
  EXPECT_EQ(store.CurrentFile(), -1);
}

TEST_F(MainWindowTest, ClosingKeepsTheTemporaryFoldersUntilTheProgramReallyEnds) {
  QString temp = shell::TempWorkFolder(), pictures = shell::WatermarkPictureFolder();
  shell::MakeDirectoryPath(&temp);
  shell::MakeDirectoryPath(&pictures);
  std::ofstream(pictures.toStdString() + "overlay.png") << "in use";
  window.ChooseFunction(shell::kIdPhotoAddTile);
  // Listed directly: an import would start a thumbnail worker that the second window below waits for.
  // The page has work on every file, none of it exported.
  window.SetPageFactory([](int, shell::FileList& f, platform::IMessageSink* sink) {
    return std::make_unique<DesignedPage>(f, sink);
  });
  window.ChooseFunction(shell::kIdPhotoRemoveTile);
  uitest::WritePhoto(dir.file("keep.png"), 20, 20);
  ASSERT_TRUE(files.Add(shell::FileItem::Make(P("keep.png"), 1)));

  presenter.tipAnswers = {shell::kTipNo};
  EXPECT_FALSE(window.RequestExit());
  ASSERT_FALSE(presenter.shown.empty());
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件未保存，是否退出软件？"});
  EXPECT_EQ(presenter.shown.back().ok, "确定");
  EXPECT_EQ(presenter.shown.back().no, "取消");
  EXPECT_EQ(files.Count(), 1);
  EXPECT_TRUE(shell::Exists(temp));  // "取消" touches nothing
  EXPECT_TRUE(shell::Exists(pictures + "overlay.png"));

  // A window that really ends takes the folders with it.
  {
    shell::FileList other;
    CMainDlg leaving(other);
    EXPECT_TRUE(leaving.RequestExit());  // empty list: no question
  }
  EXPECT_FALSE(shell::Exists(temp));
  EXPECT_FALSE(shell::Exists(pictures));
}

TEST_F(MainWindowTest, ClosingAWindowWaitsOnlyForItsOwnThumbnailWorkers) {
  window.ChooseFunction(shell::kIdPhotoAddTile);
  uitest::WritePhoto(dir.file("busy.png"), 64, 48);
  // The import's thumbnail worker ends up blocked sending to this window, which serves no events
  // while the other window below is made and destroyed.
  ASSERT_TRUE(uitest::ImportDropped(window, {P("busy.png")}));
  {
    shell::FileList other;
    CMainDlg closing(other);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return !files.Item(0)->Thumbnail().isNull(); }, 5000));
}

TEST(StripTexts, SizesFormatsAndShortTitles) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "大小: 0.00KB"},
      {1048575, "大小: 1024.00KB"},
      {1048576, "大小: 1.00M"},
      {1073741823, "大小: 1024.00M"},
      {5368709120ULL, "大小: 5.00G"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::SizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
  EXPECT_EQ(shell::FormatText(".JPG"), "格式: JPG");
  // 20 characters 10 px each in a 100 px edit with a 15 px ellipsis: (100-15)/10 = 8, minus 3.
  EXPECT_EQ(shell::ShortenTitle("abcdefghijklmnopqrst", 200, 15, 100), "abcde...");
  EXPECT_EQ(shell::ShortenTitle("short", 50, 15, 100), "short");
  EXPECT_EQ(shell::ShortenTitle("abcd", 40, 15, 20), "abcd");  // m - 3 < 0: whole title
}

TEST(StripTexts, SelectionAfterRemoval) {
  struct Case {
    int i, c, n, s;
  } cases[] = {{0, 0, 1, -1}, {2, 2, 3, 1}, {1, 1, 3, 1}, {0, 2, 3, 1}, {2, 0, 3, 0}, {1, -1, 3, -1}};
  for (const auto& k : cases) EXPECT_EQ(shell::SelectionAfterRemoval(k.i, k.c, k.n), k.s) << k.i << "," << k.c;
}

// The leave and exit questions come only when something would be lost: a design that was not
// exported since its last change (or an export still running, see the page base tests).
TEST_F(MainWindowTest, QuestionsComeOnlyWhenDesignedWorkWasNotExported) {
  window.resize(1214, 814);
  window.show();
  uitest::WritePhoto(dir.file("a.png"), 320, 240);
  uitest::WritePhoto(dir.file("b.png"), 320, 240);
  const auto import = [&] {
    window.ChooseFunction(shell::kIdPhotoAddTile);
    ASSERT_TRUE(uitest::ImportDropped(window, {P("a.png"), P("b.png")}));
    QTest::qWait(20);
  };
  const auto type = [&](const char* text) {
    QTest::keyClicks(window.findChild<QPlainTextEdit*>("edit_photo_add_string_content"), text);
  };
  const auto exportAll = [&] {
    presenter.tipAnswers = {shell::kTipOk};
    QTest::mouseClick(window.findChild<QPushButton*>("pa_to_all_twm"), Qt::LeftButton);
    const size_t before = presenter.shown.size();
    window.BeginExport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.shown.size() > before && presenter.shown.back().kind == uitest::Shown::OpenFile; }, 30000))
        << presenter.AllLines().join(" | ").toStdString();
    // The notice comes while the runner's worker winds up; a user's next click comes later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.CurrentPage()->ExportRunning(); }, 30000));
  };

  // Nothing designed: home without a question.
  import();
  window.GoBack();
  EXPECT_TRUE(presenter.shown.empty()) << presenter.AllLines().join(" | ").toStdString();
  EXPECT_EQ(window.Screen(), 0);

  // Designed and not exported: both questions, "取消" keeps everything.
  import();
  type("W");
  presenter.tipAnswers = {shell::kTipNo};
  window.GoBack();
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"有正在处理文件，确定要返回首页么？"});
  presenter.tipAnswers = {shell::kTipNo};
  EXPECT_FALSE(window.RequestExit());
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件未保存，是否退出软件？"});

  // Every file exported: no question; a change afterwards asks again.
  exportAll();
  size_t shown = presenter.shown.size();
  ASSERT_FALSE(presenter.AllLines().contains("文件导出失败，如需帮助请联系客服！"));
  type("X");
  presenter.tipAnswers = {shell::kTipNo};
  EXPECT_FALSE(window.RequestExit());
  EXPECT_EQ(presenter.shown.size(), shown + 1);
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件未保存，是否退出软件？"});
  exportAll();
  shown = presenter.shown.size();
  window.GoBack();
  EXPECT_EQ(presenter.shown.size(), shown) << presenter.AllLines().join(" | ").toStdString();
  EXPECT_EQ(window.Screen(), 0);
}

// A title too long for its card ends in "…"; the card a "添加文件" adds comes into view.
TEST_F(MainWindowTest, LongTitlesEndInAnEllipsisAndTheAddedCardIsScrolledIntoView) {
  window.resize(1214, 814);
  window.show();
  window.ChooseFunction(shell::kIdPhotoRemoveTile);
  QStringList paths;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "照片" + std::to_string(i) + (i == 0 ? "一个非常非常长的文件名称用来测试卡片标题的截断效果" : "") + ".png";
    uitest::WritePhoto(dir.file(name), 40, 30);
    paths << P(name);
  }
  ASSERT_TRUE(uitest::ImportDropped(window, paths));
  shell::SListViewExHor* strip = window.Strip();
  QTest::qWait(20);
  strip->horizontalScrollBar()->setValue(0);  // the import scrolled to its last card
  strip->viewport()->repaint();
  EXPECT_TRUE(strip->ShownTitleAt(0).endsWith(QStringLiteral("…"))) << strip->ShownTitleAt(0).toStdString();
  EXPECT_EQ(strip->ShownTitleAt(1), strip->TitleTextAt(1));  // a short one is shown whole

  uitest::WritePhoto(dir.file("added.png"), 40, 30);
  presenter.pickAnswers = {{P("added.png")}};
  ASSERT_TRUE(uitest::ImportPickedFiles(window));
  ASSERT_EQ(files.Count(), 7);
  QTest::qWait(20);
  const QRect card = strip->visualRect(strip->model()->index(6, 0));
  EXPECT_TRUE(strip->viewport()->rect().contains(card)) << card.x() << "+" << card.width() << " in " << strip->viewport()->width();
}

// Files handed over by "open with" or the command line: the program asks which function to use,
// one of two for one kind of file and the kind first when there are both, and imports them there.
TEST_F(MainWindowTest, OpenedFilesGoToTheFunctionTheUserChooses) {
  for (const char* name : {"a.png", "照片 b.jpg"}) uitest::WritePhoto(dir.file(name), 40, 30);
  ASSERT_TRUE(uitest::MakeVideo(dir.file("clip.mp4"), 64, 48, 1));
  std::ofstream(dir.file("notes.txt")) << "text";
  const struct {
    QStringList files;
    std::deque<int> answers;
    int page;  // the function page that shows them, or -1 for home
    int count;
    QStringList questions;
  } cases[] = {
      {{"a.png", "照片 b.jpg"}, {shell::kTipNo}, pages::kPhotoRemove, 2, {"请选择处理这些图片的功能"}},
      {{"a.png"}, {shell::kTipOk}, pages::kPhotoAdd, 1, {"请选择处理这些图片的功能"}},
      {{"clip.mp4"}, {shell::kTipNo}, pages::kVideoRemove, 1, {"请选择处理这些视频的功能"}},
      {{"a.png", "clip.mp4"},
       {shell::kTipNo, shell::kTipOk},
       pages::kVideoAdd,
       1,
       {"这些文件中既有图片也有视频，请选择要处理的一类", "请选择处理这些视频的功能", "已为您过滤1个无法识别或已经存在的文件"}},
      {{"a.png"}, {shell::kTipClosed}, -1, 0, {"请选择处理这些图片的功能"}},
      {{"notes.txt"}, {}, -1, 0, {"无法打开这些文件：它们不是可处理的图片或视频"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.join(", ").toStdString());
    window.GoBack();
    presenter.shown.clear();
    presenter.tipAnswers = c.answers;
    QStringList paths;
    for (const QString& f : c.files) paths << P(f.toStdString());
    EXPECT_EQ(uitest::AwaitImport(window, [&] { return window.OpenFiles(paths); }), c.count > 0);
    EXPECT_EQ(presenter.AllLines(), c.questions);
    EXPECT_EQ(files.Count(), c.count);
    if (c.page < 0) {
      EXPECT_EQ(window.Screen(), 0);
    } else {
      EXPECT_EQ(window.Screen(), 2);
      ASSERT_NE(window.CurrentPage(), nullptr);
      EXPECT_EQ(window.CurrentPage()->Index(), c.page);
    }
  }

  // On a page with designed work the leave question comes first; declined, nothing changes.
  window.GoBack();
  window.ChooseFunction(shell::kIdPhotoAddTile);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("a.png")}));
  QTest::keyClicks(window.findChild<QPlainTextEdit*>("edit_photo_add_string_content"), "W");
  presenter.shown.clear();
  presenter.tipAnswers = {shell::kTipOk, shell::kTipNo};
  EXPECT_FALSE(window.OpenFiles({P("照片 b.jpg")}));
  EXPECT_EQ(presenter.AllLines(), (QStringList{"请选择处理这些图片的功能", "有正在处理文件，确定要返回首页么？"}));
  EXPECT_EQ(files.Count(), 1);
  EXPECT_EQ(window.CurrentPage()->Index(), pages::kPhotoAdd);
}
