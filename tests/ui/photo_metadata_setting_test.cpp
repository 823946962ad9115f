// The setting "导出时去除照片信息（含位置）" in both photo pages' output blocks: clicked for real,
// kept across windows, and the exported JPEG read back with exiv2.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "pages/s_photo_paint_board.h"
#include "services/file_list.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// A JPEG with a camera make and a GPS position.
void MakeCameraPhoto(const std::string& path) {
  // The pixels must be on disk before the tags: exiv2 opens an existing file and adds to it, so
  // this step comes first.
  uitest::WritePhoto(path, 400, 300, QColor(90, 140, 60));
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  image->exifData()["Exif.Image.Make"] = "Kamera";
  image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  // Exif stores a latitude as three fractions for degrees, minutes and seconds, so this is 48° 8'
  // 0", north by the reference tag above.
  image->exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 8/1 0/1";
  // The assignments change the copy in memory; without this write the JPEG would carry neither tag
  // and the kept runs would fail.
  image->writeMetadata();
}

struct Exported {
  bool ok = false;
  std::string make;
  bool gps = false;
  long exifCount = 0;
};

// The fields describe the last file visited, so the folder should hold one export. An empty folder
// leaves ok false; a folder that does not exist makes the iterator throw.
Exported ReadBack(const fs::path& folder) {
  Exported e;
  for (const auto& f : fs::directory_iterator(folder)) {
    auto image = Exiv2::ImageFactory::open(f.path().string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
    // An absent tag becomes an empty string, which is what the stripped runs compare with.
    e.make = make == exif.end() ? "" : make->toString();
    e.gps = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) != exif.end();
    e.exifCount = exif.count();
    e.ok = true;
  }
  return e;
}

struct PageCase {
  const char* name;
  int tile;
  const char* box;  // the check box of the block that is shown
};

}  // namespace

TEST(PhotoMetadataSetting, ExportsKeepPhotoInformationUntilTheBoxIsCheckedAndTheChoiceIsKept) {
  uitest::AppGuard appGuard;
  const std::vector<PageCase> pages = {{"photo remove", shell::kIdPhotoRemoveTile, "pd_check_strip_metadata"},
                                       {"photo add", shell::kIdPhotoAddTile, "pa_check_strip_metadata_text"}};
  // Off by default; each run clicks the box to the state wanted, the next window shows that state.
  bool stored = false;
  // The page loop sits inside, so the choice also crosses pages: in the second round the remove
  // page's box is clicked on, and the add page then has to open with it already on. The repeated
  // true checks that a new window keeps it without a click.
  for (const bool strip : {false, true, true, false}) {
    for (const PageCase& c : pages) {
      SCOPED_TRACE(std::string(c.name) + (strip ? ", stripped" : ", kept"));
      testsupport::ScratchDir dir("photo-metadata-setting");
      MakeCameraPhoto(dir.file("camera.jpg"));
      uitest::ScriptedPresenter presenter;
      shell::FileList files;
      shell::CMainDlg window{files};
      window.resize(1214, 814);
      window.show();
      window.ChooseFunction(c.tile);
      ASSERT_TRUE(uitest::ImportDropped(window, {QString::fromStdString(dir.file("camera.jpg"))}));
      QTest::qWait(20);

      auto* box = window.findChild<QCheckBox*>(c.box);
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(box->isVisible());
      EXPECT_EQ(box->text(), QStringLiteral("导出时去除照片信息（含位置）"));
      EXPECT_EQ(box->isChecked(), stored);
      // The click goes near the left edge, on the indicator. A check box reacts on its indicator
      // and text, so the centre of a wide one could miss.
      if (box->isChecked() != strip) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      ASSERT_EQ(box->isChecked(), strip);
      stored = strip;

      // Something to export on each page: a rectangle to remove, or a text watermark.
      if (c.tile == shell::kIdPhotoRemoveTile) {
        QTest::mouseClick(window.findChild<QWidget*>("btn_lists_screen_shot"), Qt::LeftButton);
        auto* board = window.findChild<pages::SPhotoPaintBoard*>("painter");
        ASSERT_NE(board, nullptr);
        // Mouse events take widget coordinates, so the photo points are mapped through the current
        // view first.
        const QPoint a = board->State().PhotoToBoard(QPointF(100, 100)).toPoint();
        const QPoint b = board->State().PhotoToBoard(QPointF(160, 140)).toPoint();
        QTest::mousePress(board, Qt::LeftButton, {}, a);
        QTest::mouseMove(board, b);
        QTest::mouseRelease(board, Qt::LeftButton, {}, b);
      } else {
        QTest::keyClicks(window.findChild<QPlainTextEdit*>("edit_photo_add_string_content"), "Kelvora");
      }
      QTest::mouseClick(window.findChild<QWidget*>("btn_begin_export"), Qt::LeftButton);
      // The wait runs the event loop, which lets the export finish and report; a failure notice
      // ends it too, hence the check of the kind below.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 30000));
      ASSERT_EQ(presenter.shown.back().kind, uitest::Shown::OpenFile) << presenter.AllLines().join("|").toStdString();

      const Exported e = ReadBack(dir.path() / "Kelvora");
      ASSERT_TRUE(e.ok);
      EXPECT_EQ(e.make, strip ? "" : "Kamera");
      EXPECT_EQ(e.gps, !strip);
      // A kept export may carry further tags, so the count is fixed just for the stripped one.
      if (strip) EXPECT_EQ(e.exifCount, 0);
    }
  }
}
