#pragma once
// What the tests of the two video pages share: the main window on a video page with files
// imported, playing, driven by objectName with real input; small videos made with ffmpeg; the
// outputs read back with ffprobe.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/s_page_video_mangage.h"
#include "player/ui/move_window_store.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"
#include "services/file_list.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace uitest {

// No sound device in the tests; set before any player starts.
inline const int kDummyAudio = setenv("SDL_AUDIODRIVER", "dummy", 0);

inline bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, 120).exitCode == 0;
}

inline double DurationSec(const std::string& path) {
  const auto r = testsupport::Run(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
}

inline std::vector<std::filesystem::path> Outputs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  if (std::filesystem::exists(folder))
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

template <class Page>
class VideoPageTest : public ::testing::Test {
 protected:
  VideoPageTest(const char* dirName, int tile) : dir(dirName) {
    // One store per process, as in the program; an earlier test's window left its files in it.
    player::MoveWindowStore::Instance().Clear();
    window.resize(1214, 814);
    window.show();
    window.ChooseFunction(tile);
    manager = window.VideoManager();
  }
  void Enter(const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p);
    ASSERT_TRUE(uitest::ImportDropped(window, list));
    page = dynamic_cast<Page*>(window.CurrentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(WaitPlaying());
  }
  bool WaitPlaying() {
    player::SDlgPlayer* p = manager->Player();
    return QTest::qWaitFor([&] { return p->IsOpen() && !p->SeekPending() && p->View()->Latest(); }, 5000);
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    T* w = window.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
  void SelectCard(int row) {
    shell::SListViewExHor* strip = window.Strip();
    const QRect r = strip->visualRect(strip->model()->index(row, 0));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, r.center() + QPoint(-20, 10));
    ASSERT_EQ(page->CurrentFile(), row);
    ASSERT_TRUE(WaitPlaying());
  }
  void Type(const char* edit, const char* text) {
    auto* e = Find<QLineEdit>(edit);
    QTest::mouseClick(e, Qt::LeftButton);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, QString::fromLatin1(text));
  }
  // Seeks the paused player to positionUs and waits until it is within that second.
  void PauseAt(int64_t positionUs) {
    if (!manager->Player()->IsPaused()) Click("video_btn_play");
    ASSERT_EQ(manager->Player()->SeekTo(positionUs), 0);
    const int64_t second = positionUs / 1000000 * 1000000;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return manager->Player()->Position() >= second && manager->Player()->Position() < second + 1000000; },
        5000));
  }
  // "开始导出", then the finish notice (answered by the presenter).
  void Export() {
    presenter.shown.clear();
    Click("btn_begin_export");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !presenter.shown.empty() && presenter.shown.back().kind == Shown::OpenFile; }, 60000))
        << presenter.AllLines().join("|").toStdString();
  }

  AppGuard appGuard;
  testsupport::ScratchDir dir;
  ScriptedPresenter presenter;
  shell::FileList files;
  shell::CMainDlg window{files};
  pages::SPageVideoMangage* manager = nullptr;
  Page* page = nullptr;
};

}  // namespace uitest
