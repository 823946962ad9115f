#pragma once
// A fixture with the main window at its usual size, shown, optionally on one function's page; its
// own scratch folder and dialogs answered by a script.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "services/file_list.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace uitest {

class WindowTest : public ::testing::Test {
 protected:
  // tile: the function to open (shell::kId...Tile), or -1 to stay home.
  explicit WindowTest(const char* scratch, int tile = -1) : dir(scratch) {
    window.resize(1214, 814);
    window.show();
    if (tile >= 0) window.ChooseFunction(tile);
  }
  QString P(const std::string& name) const { return QString::fromStdString(dir.file(name)); }
  template <typename T>
  T* Find(const char* name) {
    auto* w = window.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  AppGuard appGuard;  // first: the application exists before any widget
  testsupport::ScratchDir dir;
  ScriptedPresenter presenter;
  shell::FileList files;
  shell::CMainDlg window{files};
};

}  // namespace uitest
