// Imports probe their files on a worker while the window goes on: the tests hold the probe at a
// gate, act on the window meanwhile with real clicks, and then look at the list and the summaries.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "pages/busy_cue.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

using shell::CMainDlg;

// A photo probe that holds every call until the test opens the gate (or ten seconds passed, so a
// window that waits for its probe fails the test instead of hanging it), and notes the paths.
class GatedProbe {
 public:
  shell::MediaProbeFn Fn() {
    return [this](const QString& path) {
      std::unique_lock<std::mutex> lock(mutex_);
      probed_ << path;
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; })) {
        timedOut_ = true;
        open_ = true;
      }
      shell::ProbeInfo info;
      info.valid = true;
      info.width = 40;
      info.height = 30;
      return info;
    };
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  QStringList Probed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return probed_;
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
  }
  // Serves the events until n calls have begun.
  bool WaitForCalls(int n) {
    return QTest::qWaitFor([&] { return Probed().size() >= n; }, 10000);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool timedOut_ = false;
  QStringList probed_;
};

class ImportWorkerTest : public ::testing::Test {
 protected:
  ImportWorkerTest() : dir("import-worker") {
    pages::BusyCue::SetDelayMsForTests(0);
    window.SetProbe(gate.Fn());
    window.resize(1214, 814);
    window.show();
    QObject::connect(&window, &CMainDlg::ImportFinished, [this](int added) { finished.push_back(added); });
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) uitest::WritePhoto(dir.file(name), 40, 30);
  }
  ~ImportWorkerTest() override {
    gate.Open();  // before the window joins its worker
    pages::BusyCue::SetDelayMsForTests(pages::BusyCue::kBusyCueDelayMs);
  }
  QString P(const char* name) { return QString::fromStdString(dir.file(name)); }
  QPushButton* VisibleButton(const char* name) {
    for (auto* b : window.findChildren<QPushButton*>(name))
      if (b->isVisible()) return b;
    return nullptr;
  }
  bool CueShown() {
    auto* cue = window.findChild<QWidget*>("import_busy_cue");
    return cue && cue->isVisible();
  }
  QStringList Titles() {
    QStringList t;
    for (int i = 0; i < files.Count(); ++i) t << files.Item(i)->title;
    return t;
  }

  uitest::AppGuard appGuard;
  testsupport::ScratchDir dir;
  uitest::ScriptedPresenter presenter;
  shell::FileList files;
  GatedProbe gate;
  CMainDlg window{files};
  std::vector<int> finished;
};

}  // namespace

// While the first import is held in its probe, the window takes a click on "添加文件" that queues a
// second one, holding a file of the first: the files come in the order of the imports, the
// duplicate once, and the second summary names it.
TEST_F(ImportWorkerTest, ImportsRunInTheirOrderWhileTheWindowTakesClicks) {
  window.ChooseFunction(shell::kIdPhotoAddTile);
  ASSERT_TRUE(window.ImportDropped({P("a.png"), P("b.png")}));
  ASSERT_TRUE(gate.WaitForCalls(1));
  EXPECT_TRUE(window.Importing());
  EXPECT_TRUE(CueShown());
  EXPECT_EQ(window.Screen(), 1);

  presenter.pickAnswers = {{P("c.png"), P("a.png")}};
  QPushButton* addFile = VisibleButton("btn_function_index_file_add");
  ASSERT_NE(addFile, nullptr);
  QTest::mouseClick(addFile, Qt::LeftButton);
  ASSERT_EQ(presenter.shown.size(), 1u);  // the picker, answered while the probe is still held
  EXPECT_EQ(presenter.shown[0].kind, uitest::Shown::Pick);
  EXPECT_EQ(files.Count(), 0);
  EXPECT_FALSE(gate.TimedOut());

  gate.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 20000));
  EXPECT_EQ(finished, (std::vector<int>{2, 1}));
  EXPECT_EQ(Titles(), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(gate.Probed(), (QStringList{P("a.png"), P("b.png"), P("c.png"), P("a.png")}));
  EXPECT_EQ(presenter.AllLines(), QStringList{"已为您过滤1个无法识别或已经存在的文件"});
  EXPECT_FALSE(window.Importing());
  EXPECT_FALSE(CueShown());
  EXPECT_EQ(window.Screen(), 2);
  EXPECT_FALSE(gate.TimedOut());
}

// Leaving the page stops the import in work after its current file: nothing of it is listed or
// summed up, and an import started afterwards lists only its own files.
TEST_F(ImportWorkerTest, LeavingThePageCancelsTheImport) {
  struct Case {
    const char* name;
    bool fromFunctionPage;  // "清空列表" there, "返回" on the upload page
  };
  for (const Case& c : {Case{"返回", false}, Case{"清空列表", true}}) {
    SCOPED_TRACE(c.name);
    window.ChooseFunction(shell::kIdPhotoAddTile);
    if (c.fromFunctionPage) {
      gate.Open();
      ASSERT_TRUE(uitest::ImportDropped(window, {P("d.png")}));
      ASSERT_EQ(window.Screen(), 2);
    }
    GatedProbe held;
    window.SetProbe(held.Fn());
    finished.clear();
    presenter.shown.clear();
    ASSERT_TRUE(window.ImportDropped({P("a.png"), P("b.png"), P("c.png")}));
    ASSERT_TRUE(held.WaitForCalls(1));

    presenter.tipAnswers = {shell::kTipOk};
    QPushButton* leave = VisibleButton(c.fromFunctionPage ? "btn_file_delete" : "btn_back_1115");
    ASSERT_NE(leave, nullptr);
    QTest::mouseClick(leave, Qt::LeftButton);
    EXPECT_FALSE(window.Importing());
    EXPECT_FALSE(CueShown());
    EXPECT_EQ(window.Screen(), c.fromFunctionPage ? 1 : 0);
    held.Open();

    // A new probe joins the worker first: the cancelled import is over by then.
    if (!c.fromFunctionPage) window.ChooseFunction(shell::kIdPhotoAddTile);
    presenter.shown.clear();
    GatedProbe open;
    open.Open();
    window.SetProbe(open.Fn());
    ASSERT_TRUE(uitest::ImportDropped(window, {P("d.png")}));
    EXPECT_EQ(Titles(), QStringList{"d"});
    EXPECT_EQ(held.Probed(), QStringList{P("a.png")});  // stopped after the file in work
    EXPECT_EQ(finished, std::vector<int>{1});
    EXPECT_TRUE(presenter.AllLines().isEmpty()) << presenter.AllLines().join(" / ").toStdString();
    window.SetProbe(gate.Fn());  // before `open` goes
    window.GoBack();
    files.Clear();
  }
}

// A window closed while its import is held goes away at once after the probe in work: nothing is
// listed and no summary is shown.
TEST_F(ImportWorkerTest, ClosingTheWindowDuringAnImportListsNothing) {
  shell::FileList own;
  GatedProbe held;
  auto closing = std::make_unique<CMainDlg>(own);
  closing->SetProbe(held.Fn());
  closing->show();
  closing->ChooseFunction(shell::kIdPhotoRemoveTile);
  ASSERT_TRUE(closing->ImportDropped({P("a.png"), P("b.png"), P("c.png")}));
  ASSERT_TRUE(held.WaitForCalls(1));
  held.Open();
  closing.reset();  // joins the worker
  QTest::qWait(50);  // a result posted before the end would arrive now
  EXPECT_EQ(own.Count(), 0);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_FALSE(held.TimedOut());
}
