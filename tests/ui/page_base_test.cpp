/*
 * Runs exports and file removals through the main window on real files and checks the notices, the
 * output files and the state of the page. The fixture gives the window a factory that builds a
 * test page, whose tasks do real removal work but can be held at a gate, so that a test can act
 * while an export is running. Tasks report to the page's message sink, and the resulting notices
 * are recorded by the scripted presenter; the tests wait for them while serving Qt events. The
 * last test uses a window of its own with real video tasks, and holds the worker by not serving
 * events.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "pages/function_pages.h"
#include "services/file_list.h"
#include "services/helpers.h"
#include "shell/main_dlg.h"
#include "services/folders.h"
#include "test_support.h"
#include "ui_test_support.h"
#include "video/video_task.h"
#include "video/video_wm_jobs.h"
#include "watermark/mark_set.h"
#include "watermark/photo_delete_wm_task.h"

namespace fs = std::filesystem;

namespace {

// Holds the worker until the test opens the gate.
struct Gate {
  // Guards open, which the test's thread sets and the worker reads.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    // The flag is changed under the lock, so the change can't fall between the worker's check and
    // its going to sleep, where the notification would be lost.
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock l(m);
    // The condition covers waking without cause and a gate opened before the worker arrives. The
    // gate is not closed again, so one Open lets through all the tasks queued behind it.
    cv.wait(l, [&] { return open; });
  }
};

// Wraps a real task and delays its start until the gate opens; a null gate means no delay. The
// gate is not owned and has to outlive the task, which is why the tests wait for the final notice
// before their local gate goes away. Stop reaches the inner task but does not open the gate.
class GatedTask : public watermark::ITask {
 public:
  GatedTask(std::shared_ptr<watermark::ITask> inner, Gate* gate) : inner_(std::move(inner)), gate_(gate) {}
  bool Run() override {
    if (gate_) gate_->Wait();
    return inner_->Run();
  }
  void Stop() override { inner_->Stop(); }

 private:
  std::shared_ptr<watermark::ITask> inner_;
  Gate* gate_;
};

// A photo page whose every file has a mark: real removal tasks, optionally held at a gate.
class TestPage : public pages::SFunctionPage {
 public:
  TestPage(shell::FileList& files, platform::IMessageSink* sink) : SFunctionPage(pages::kPhotoRemove, files, sink) {}
  // MakeTask copies this pointer into the task, so it has to be set before the export starts. Null
  // lets tasks run freely.
  Gate* gate = nullptr;

 protected:
  // Lets every file take part in an export without marks being drawn in the page first.
  bool HasWork(int) const override { return true; }
  watermark::TaskPtr MakeTask(int, const shell::FileItemPtr& item) override {
    watermark::MarkSet marks;
    // The mark lies inside even the smallest photos used here, 16 x 16.
    marks.AddRect({2, 2, 10, 10});
    auto task = std::make_shared<watermark::PhotoDeleteWMTask>(marks, item->outputPath, item, Sink());
    return std::make_shared<GatedTask>(task, gate);
  }
};

// A video remove page whose every file gets one rectangle rubbed out: real video tasks.
class VideoTestPage : public pages::SFunctionPage {
 public:
  VideoTestPage(shell::FileList& files, platform::IMessageSink* sink)
      : SFunctionPage(pages::kVideoRemove, files, sink) {}

 protected:
  bool HasWork(int) const override { return true; }
  watermark::TaskPtr MakeTask(int, const shell::FileItemPtr& item) override {
    auto job = std::make_unique<video::VideoDeleteWMJob>();
    job->regions = {{10, 10, 40, 30}};
    job->inputPath = item->path.toStdString();
    job->outputPath = item->outputPath.toStdString();
    // The largest possible end time leaves the end of the clip uncut.
    job->endUs = INT64_MAX;
    job->fileItem = item;
    job->progressSink = Sink();
    // The job is moved into the task, so its fields have to be filled in before this line.
    return std::make_shared<video::VideoTask>(std::move(job), Sink());
  }
};

// Whether any file in folder has content (a staged output being written).
bool HasWrittenFile(const QString& folder) {
  // With an error code a missing folder gives an empty loop, and so false, instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder.toStdString(), ec))
    if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
  return false;
}

class PageBaseTest : public ::testing::Test {
 protected:
  PageBaseTest() : dir("page") {
    // The factory has to be in place before ChooseFunction, which builds the page through it.
    window.SetPageFactory([this](int, shell::FileList& f, platform::IMessageSink* sink) {
      auto page = std::make_unique<TestPage>(f, sink);
      // The plain pointer is taken before the window receives the page; the window owns it from
      // then on.
      testPage = page.get();
      return page;
    });
    window.ChooseFunction(shell::kIdPhotoRemoveTile);
  }
  QString P(const std::string& name) { return QString::fromStdString(dir.file(name)); }
  bool WaitForNotice(const QString& text) {
    // qWaitFor keeps serving events while it waits, which the worker's messages need to reach the
    // page. The text must match a whole line, and after 20 seconds without it the result is false.
    return QTest::qWaitFor([&] { return presenter.AllLines().contains(text); }, 20000);
  }

  // The order matters: the window refers to files and is declared after it, so it is destroyed
  // first, and the guard comes before the widgets.
  uitest::AppGuard appGuard;
  testsupport::ScratchDir dir;
  uitest::ScriptedPresenter presenter;
  shell::FileList files;
  shell::CMainDlg window{files};
  TestPage* testPage = nullptr;
};

}  // namespace

TEST_F(PageBaseTest, CountsSuccessesAndFailuresIntoTheNotices) {
  for (const char* n : {"a.png", "b.png", "c.png"}) uitest::WritePhoto(dir.file(n), 32, 32);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("a.png"), P("b.png"), P("c.png")}));
  fs::remove(dir.path() / "b.png");  // unreadable by export time
  // Drops whatever the import showed, so that the lines below come from the export alone.
  presenter.shown.clear();
  window.BeginExport();
  ASSERT_TRUE(WaitForNotice("恭喜您，已为您成功处理2个文件。"));
  // The lines are read as soon as the success notice is there, so the failure must have been
  // reported by then.
  const QStringList lines = presenter.AllLines();
  const int failure = lines.indexOf("文件导出失败，如需帮助请联系客服！");
  // The line before the failure text names the failed file in angle brackets, so the text can't be
  // the first line.
  ASSERT_GE(failure, 1);
  EXPECT_EQ(lines[failure - 1], "<" + P("b.png") + ">");
  // Outputs in the source folder's "Kelvora" sub-folder; the failed one left nothing.
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "Kelvora")) {
    const auto name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("a", 0) == 0 || name.rfind("c", 0) == 0) << name;
    EXPECT_FALSE(QImage(QString::fromStdString(e.path().string())).isNull());
    ++outputs;
  }
  EXPECT_EQ(outputs, 2);
  EXPECT_TRUE(window.findChild<QPushButton*>("btn_begin_export")->isEnabled());
}

TEST_F(PageBaseTest, EveryFileFailingShowsOnlyTheFailureNotice) {
  uitest::WritePhoto(dir.file("x.png"), 16, 16);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("x.png")}));
  fs::remove(dir.path() / "x.png");
  window.BeginExport();
  ASSERT_TRUE(WaitForNotice("文件导出失败，如需帮助请联系客服！"));
  // Gives a success notice that comes late the time to appear before its absence is checked.
  QTest::qWait(50);
  for (const auto& s : presenter.shown) EXPECT_NE(s.kind, uitest::Shown::OpenFile);
}

TEST_F(PageBaseTest, ASecondExportWhileOneRunsQueuesNothing) {
  Gate gate;
  testPage->gate = &gate;
  uitest::WritePhoto(dir.file("slow.png"), 16, 16);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("slow.png")}));
  window.BeginExport();
  EXPECT_FALSE(window.findChild<QPushButton*>("btn_begin_export")->isEnabled());
  const QString firstOutput = files.Item(0)->outputPath;
  // Called on the page directly because the button is disabled by now. The refusal has to come
  // before new output paths are given out: the held task already has the first one.
  EXPECT_FALSE(testPage->BeginExport(true));  // the runner is busy
  EXPECT_EQ(files.Item(0)->outputPath, firstOutput);
  gate.Open();
  ASSERT_TRUE(WaitForNotice("恭喜您，已为您成功处理1个文件。"));
  EXPECT_TRUE(fs::exists(firstOutput.toStdString()));
}

TEST_F(PageBaseTest, MissingCustomFolderStopsTheExportBeforeAnyTask) {
  uitest::WritePhoto(dir.file("p.png"), 16, 16);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("p.png")}));
  // The answer is laid down in advance, for the folder dialog that the click below opens.
  presenter.pickAnswers = {{P("out")}};
  fs::create_directories(dir.path() / "out");
  auto* custom = window.findChild<QRadioButton*>("pd_radio_custom_dir");
  ASSERT_NE(custom, nullptr);
  QTest::mouseClick(custom, Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>("pd_btn_open_file"), Qt::LeftButton);
  const QString chosen = window.findChild<QLineEdit*>("pd_edit_custom_dir")->text();
  // The chosen folder is not used as it stands: the program's sub-folder is added to it and
  // created at once.
  EXPECT_EQ(chosen, P("out") + "/Kelvora/");
  EXPECT_TRUE(fs::is_directory(dir.path() / "out" / "Kelvora"));

  fs::remove_all(dir.path() / "out");
  presenter.shown.clear();
  EXPECT_FALSE(testPage->BeginExport(true));
  EXPECT_EQ(presenter.AllLines(), QStringList{"导出路径的文件夹已不存在,请重新选择"});
  EXPECT_FALSE(testPage->Runner().IsBusy());
  // The folder is checked before tasks are made, so the refusal leaves nothing in the runner.
  EXPECT_TRUE(testPage->Runner().TaskNames().empty());
}

TEST_F(PageBaseTest, RemovingAQueuedFileAsksAndAnIdleOneDoesNot) {
  Gate gate;
  testPage->gate = &gate;
  for (const char* n : {"q1.png", "q2.png", "q3.png"}) uitest::WritePhoto(dir.file(n), 16, 16);
  ASSERT_TRUE(uitest::ImportDropped(window, {P("q1.png"), P("q2.png"), P("q3.png")}));
  window.BeginExport();
  presenter.shown.clear();
  presenter.tipAnswers = {shell::kTipNo};
  // The first file is held at the gate, so the third is still waiting in the queue. Answering no
  // keeps it there, and the later notice therefore counts three files.
  EXPECT_FALSE(testPage->DeleteFile(2, 1));
  EXPECT_EQ(presenter.AllLines(), QStringList{"正在进行处理，确定要删除文件吗？"});
  gate.Open();
  ASSERT_TRUE(WaitForNotice("恭喜您，已为您成功处理3个文件。"));
  presenter.shown.clear();
  EXPECT_TRUE(testPage->DeleteFile(0, 0));  // nothing queued any more
  EXPECT_TRUE(presenter.shown.empty());
}

TEST(ExitDuringExport, CancellingTheExitQuestionLeavesAStagedVideoExportWhole) {
  uitest::AppGuard appGuard;
  testsupport::ScratchDir dir("exit-export");
  uitest::ScriptedPresenter presenter;
  shell::FileList files;
  shell::CMainDlg window{files};
  window.SetPageFactory([](int, shell::FileList& f, platform::IMessageSink* sink) {
    return std::make_unique<VideoTestPage>(f, sink);
  });
  window.ChooseFunction(shell::kIdVideoRemoveTile);
  // "\12" in the name: the textual network rule applies, so the export is staged in the
  // temporary work folder and copied over at the end.
  const std::string source = dir.file("clip\\12.mp4");
  ASSERT_TRUE(uitest::MakeVideo(source, 320, 240, 4));
  ASSERT_TRUE(uitest::ImportDropped(window, {QString::fromStdString(source)}));
  window.BeginExport();
  const QString output = files.Item(0)->outputPath;
  ASSERT_TRUE(output.contains(QStringLiteral("\\12")));

  // Without serving events the worker stops at its first progress message, with the staged file
  // open and written to: the export is in the middle of its run.
  const QString staging = shell::TempWorkFolder();
  // Sleeps instead of using qWait, because qWait would serve events and let the worker run on past
  // its first message. Gives up after 3000 x 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !HasWrittenFile(staging); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(HasWrittenFile(staging));

  presenter.tipAnswers = {shell::kTipNo};
  EXPECT_FALSE(window.RequestExit());
  EXPECT_EQ(presenter.AllLines().last(), "文件未保存，是否退出软件？");

  // The exit question is the first entry, so a second one means that the export has reported its
  // end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.shown.size() > 1; }, 60000));
  ASSERT_TRUE(presenter.AllLines().contains("恭喜您，已为您成功处理1个文件。"))
      << presenter.AllLines().join(" | ").toStdString();
  // The output is complete: it decodes to as many pictures as the source.
  const auto frames = [](const std::string& path) {
    // Counting makes ffprobe read the whole stream and not trust the header, so a file cut short
    // gives a smaller number.
    return testsupport::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames,width,height", "-of", "csv=p=0", path});
  };
  const auto in = frames(source), out = frames(output.toStdString());
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, in.out);
  // Two empty results would also be equal; this makes sure that the source was really measured.
  EXPECT_EQ(in.out.rfind("320,240,", 0), 0u) << in.out;
}
