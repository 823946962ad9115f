// The photo add page in the main window, driven by objectName with real mouse and key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "pages/s_more_photo.h"
#include "pages/s_nine_square_button.h"
#include "pages/s_page_photo_add.h"
#include "player/ui/s_move_window.h"
#include "services/file_list.h"
#include "shell/app_style.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"
#include "window_fixture.h"

namespace fs = std::filesystem;
using pages::SPagePhotoAdd;
using watermark::WatermarkKind;

namespace {

class PhotoAddPageTest : public uitest::WindowTest {
 protected:
  // The checks here are EXPECT because the ASSERT macros return from the function and can't be
  // used in a constructor. Both photos have the same size, which the tests that apply a watermark
  // to all photos rely on.
  PhotoAddPageTest() : WindowTest("photo-add", shell::kIdPhotoAddTile) {
    for (const char* n : {"a.png", "b.png"}) uitest::WritePhoto(dir.file(n), 800, 600);
    EXPECT_TRUE(uitest::ImportDropped(window, {P("a.png"), P("b.png")}));
    QTest::qWait(20);  // layouts settle
    page = window.findChild<QWidget*>("photoAdd");
  }
  pages::SMorePhoto* Layer() { return Find<pages::SMorePhoto>("morephotoinphoto"); }
  // Refers to the live list of the photo now shown, so a new call after another row is selected
  // gives another photo's watermarks.
  const std::vector<watermark::WatermarkItem>& Items() { return Layer()->Batch().Items(Layer()->Batch().Current()); }
  void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
  void TypeText(const QString& text) { QTest::keyClicks(Find<QPlainTextEdit>("edit_photo_add_string_content"), text); }
  // A picture watermark from a 120 x 60 red logo.
  void AddLogo() {
    uitest::WritePhoto(dir.file("logo.png"), 120, 60, QColor(200, 20, 20));
    // The answer has to be there before the click, which opens the file dialog and takes it.
    presenter.pickAnswers = {{P("logo.png")}};
    Click("btn_pa_photo_add_again");
    ASSERT_EQ(Items().size(), 1u);
  }
  void TypeNumber(const char* edit, const char* text) {
    auto* e = Find<QLineEdit>(edit);
    QTest::mouseClick(e, Qt::LeftButton);
    // Selecting the old text first makes the first typed digit replace it. Return is not pressed,
    // so the editing stays open and the rules for its end do not apply yet.
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, QString::fromLatin1(text));
  }
  // Press, move in two steps and release on the layer's child under `from` (layer coordinates).
  void DragOnLayer(QPoint from, QPoint by) {
    QWidget* top = Layer()->childAt(from);
    ASSERT_NE(top, nullptr);
    // Mouse events take points in the receiving widget's own coordinates, while childAt works in
    // the layer's, so the point is mapped once before the press.
    const QPoint p = top->mapFrom(Layer(), from);
    QTest::mousePress(top, Qt::LeftButton, {}, p);
    QTest::mouseMove(top, p + by / 2);
    QTest::mouseMove(top, p + by);
    QTest::mouseRelease(top, Qt::LeftButton, {}, p + by);
  }

  QWidget* page = nullptr;
};

}  // namespace

TEST_F(PhotoAddPageTest, AddAgainStartsANewTextAndSelectingLoadsItsOwnTextAndFont) {
  // Typing into the empty edit is enough to create the first watermark; the button is needed from
  // the second on.
  TypeText("AB");
  Click("btn_photo_add_string_again");
  EXPECT_TRUE(Find<QPlainTextEdit>("edit_photo_add_string_content")->toPlainText().isEmpty());
  TypeText("CD");
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items()[0].textStyle.text, "AB");
  EXPECT_EQ(Items()[1].textStyle.text, "CD");

  // Both start centred: drag the second aside by its box, then press the first's box to select it.
  const auto centre = [&](int i) {
    // The box's rectangle is used directly as layer coordinates, for childAt as well as for
    // mapFrom.
    const player::MWRect r = Layer()->BoxOf(i)->WindowRect();
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  ASSERT_NE(Layer()->BoxOf(0), nullptr);
  ASSERT_NE(Layer()->BoxOf(1), nullptr);
  QWidget* top = Layer()->childAt(centre(1));
  ASSERT_NE(top, nullptr);
  const QPoint from = top->mapFrom(Layer(), centre(1));
  QTest::mousePress(top, Qt::LeftButton, {}, from);
  // Both texts start at the same place with the second on top, so it is moved away to let the
  // press reach the first.
  QTest::mouseMove(top, from + QPoint(60, 80));
  QTest::mouseMove(top, from + QPoint(120, 160));
  QTest::mouseRelease(top, Qt::LeftButton, {}, from + QPoint(120, 160));
  EXPECT_GT(Items()[1].position.y(), Items()[0].position.y());
  top = Layer()->childAt(centre(0));
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(Layer(), centre(0)));
  ASSERT_EQ(Layer()->SelectedItem(), 0);
  EXPECT_EQ(Find<QPlainTextEdit>("edit_photo_add_string_content")->toPlainText(), "AB");
  platform::FontBlock red = Items()[0].textStyle.font;
  red.color = 0x0000FF;
  // Stands for what the user picks in the font dialog that the next click opens. The new colour
  // must reach the selected text alone and leave its wording as it is.
  presenter.fontAnswers = {red};
  Click("imgbtn_string_style_photo_page");
  EXPECT_EQ(Items()[0].textStyle.font.color, 0x0000FFu);
  EXPECT_EQ(Items()[0].textStyle.text, "AB");
  EXPECT_EQ(Items()[1].textStyle.text, "CD");
  EXPECT_NE(Items()[1].textStyle.font.color, 0x0000FFu);
}

TEST_F(PhotoAddPageTest, SlidersWriteTheirEditAndTurnTheWatermark) {
  TypeText("turn");
  auto* slider = Find<QSlider>("slider_photo_add_string_rotate");
  // The slider is usable because typing has created a watermark and selected it.
  ASSERT_TRUE(slider->isEnabled());
  slider->setFocus();
  slider->setValue(44);
  // A key press takes the path of a real user, and the edit and the watermark have to follow the
  // slider: 44 plus one step is 45.
  QTest::keyClick(slider, Qt::Key_Right);  // a real key step to 45
  EXPECT_EQ(Find<QLineEdit>("edit_photo_add_string_rotate")->text(), "45");
  EXPECT_EQ(Items()[0].rotation, 45);
}

TEST_F(PhotoAddPageTest, NumberEditsFollowTheirRules) {
  // Values out of range do not go to the nearest end in each case: a rotation of 400 becomes 0,
  // and a picture size of 150 becomes 10 just as 5 does. An opacity of 150 does become 100.
  struct Case {
    const char* edit;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"edit_photo_add_string_rotate", "0123", "0"},   {"edit_photo_add_string_rotate", "400", "0"},
      {"edit_photo_add_string_rotate", "abc", "0"},    {"edit_photo_add_string_rotate", "90", "90"},
      {"edit_photo_add_string_transparency", "150", "100"},  // never an invisible watermark
      {"edit_photo_add_photo_size", "150", "10"},      {"edit_photo_add_photo_size", "5", "10"},
      {"edit_photo_add_photo_size", "55", "55"},
  };
  // The name of the edit chooses the kind of number. It is compared as a std::string because
  // comparing two char pointers would compare addresses. The first part of the result is the text
  // to show.
  for (const auto& c : cases)
    EXPECT_EQ(SPagePhotoAdd::NormaliseNumber(c.typed, c.edit == std::string("edit_photo_add_photo_size")
                                                           ? SPagePhotoAdd::NumberKind::PictureSize
                                                       : c.edit == std::string("edit_photo_add_string_rotate")
                                                           ? SPagePhotoAdd::NumberKind::Rotation
                                                           : SPagePhotoAdd::NumberKind::Opacity)
                  .first,
              c.shown)
        << c.edit << " " << c.typed;

  // Typed for real into the page's edits, the watermark follows.
  TypeText("T");
  auto* rotate = Find<QLineEdit>("edit_photo_add_string_rotate");
  rotate->selectAll();
  QTest::keyClicks(rotate, "400");
  QTest::keyClick(rotate, Qt::Key_Return);  // the rules apply when the editing ends
  EXPECT_EQ(rotate->text(), "0");
  rotate->selectAll();
  QTest::keyClicks(rotate, "90");
  // 90 is in range, so it reaches the watermark and the slider while typing, without Return.
  EXPECT_EQ(Items()[0].rotation, 90);
  EXPECT_EQ(Find<QSlider>("slider_photo_add_string_rotate")->value(), 90);
  auto* opacity = Find<QLineEdit>("edit_photo_add_string_transparency");
  opacity->selectAll();
  QTest::keyClicks(opacity, "150");
  QTest::keyClick(opacity, Qt::Key_Return);
  EXPECT_EQ(Items()[0].opacity, 100);
}

TEST_F(PhotoAddPageTest, NineGridBottomRightAndTheListsDeleteQuestion) {
  TypeText("grid");
  Click("radio_photo_add_string_sudoku");
  EXPECT_EQ(Items()[0].placement, watermark::Placement::NineGrid);
  // Switching to the grid starts in the middle cell.
  EXPECT_EQ(Items()[0].nineCell, 4);
  auto* picker = Find<pages::SNineSquareButton>("pa_ninebtn_text");
  ASSERT_TRUE(picker->isVisible());
  // The last pixel of the control belongs to the bottom right cell, 8.
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 1, picker->height() - 1));
  EXPECT_EQ(Items()[0].nineCell, 8);

  Click("btn_photo_watermark_list");
  auto* list = Find<QListWidget>("pa_list_wm");
  ASSERT_EQ(list->count(), 1);
  // The rows' buttons are found by an object name, so the search starts from the row's own widget
  // and not from the window.
  auto* del = list->itemWidget(list->item(0))->findChild<QPushButton*>("ad_btn_delete_wm");
  presenter.tipAnswers = {shell::kTipNo};
  QTest::mouseClick(del, Qt::LeftButton);
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"确定要删除水印吗？"});
  EXPECT_EQ(Items().size(), 1u);
  presenter.tipAnswers = {shell::kTipOk};
  // The button is looked up again instead of using the old pointer, which would dangle if the list
  // had rebuilt its rows.
  del = list->itemWidget(list->item(0))->findChild<QPushButton*>("ad_btn_delete_wm");
  QTest::mouseClick(del, Qt::LeftButton);
  EXPECT_TRUE(Items().empty());
  EXPECT_TRUE(Find<QWidget>("pa_list_bg_noting")->isVisible());
}

TEST_F(PhotoAddPageTest, TheEleventhWatermarkIsRefused) {
  for (int i = 0; i < 10; ++i) {
    // The first text needs no button, since typing creates it; the nine clicks that follow bring
    // the count to ten.
    if (i > 0) Click("btn_photo_add_string_again");
    TypeText(QString::number(i));
  }
  ASSERT_EQ(Items().size(), 10u);
  presenter.shown.clear();
  Click("btn_photo_add_string_again");
  EXPECT_EQ(presenter.AllLines(), QStringList{"最多可添加十个水印！"});
  presenter.shown.clear();
  // Text and pictures share the one limit, so ten texts block a picture too.
  Click("btn_pa_photo_add_again");
  EXPECT_EQ(presenter.AllLines(), QStringList{"最多可添加十个水印！"});
  EXPECT_EQ(Items().size(), 10u);
}

TEST_F(PhotoAddPageTest, ExportWritesEveryPhotoWithItsWatermarkOnly) {
  TypeText("Kelvora");
  presenter.tipAnswers = {shell::kTipOk};
  // The text was typed on one photo; this copies it to the other, which would otherwise have no
  // watermark to export.
  Click("pa_to_all_twm");  // "文件分辨率相同，效果更佳！"
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"文件分辨率相同，效果更佳！"});
  // Emptied so that the wait below ends at the export's own notice and not at the question just
  // answered.
  presenter.shown.clear();
  Click("btn_begin_export");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.shown.empty(); }, 30000));
  EXPECT_EQ(presenter.shown.back().kind, uitest::Shown::OpenFile) << presenter.AllLines().join("|").toStdString();
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "Kelvora")) {
    const QImage out(QString::fromStdString(e.path().string()));
    const std::string name = e.path().filename().string();
    // The output's name begins with the source's letter, a or b, which leads back to the photo it
    // was made from.
    const QImage src(P(name.substr(0, 1) + ".png"));
    ASSERT_EQ(out.size(), src.size()) << name;
    // Changed pixels exist and lie in a box well inside the photo (the text), not everywhere.
    int changed = 0, minX = out.width(), maxX = 0;
    // Looks at every second pixel in both directions, which is a quarter of them: 400 x 300 =
    // 120000 for a photo of 800 x 600.
    for (int y = 0; y < out.height(); y += 2)
      for (int x = 0; x < out.width(); x += 2)
        if (out.pixel(x, y) != src.pixel(x, y)) {
          ++changed;
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
        }
    EXPECT_GT(changed, 50) << name;
    // The limit is a quarter of the pixels looked at, 800 x 600 / 4 / 4 = 30000. A photo changed
    // all over would go far beyond it.
    EXPECT_LT(changed, out.width() * out.height() / 4 / 4) << name;
    EXPECT_GT(minX, 0) << name;
    ++outputs;
  }
  EXPECT_EQ(outputs, 2);
}

TEST_F(PhotoAddPageTest, APictureThatIsNotAnImageIsRefusedAndAddsNothing) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is picked. The name says PNG, so the refusal has to come from the content.
  std::ofstream(dir.file("logo.png")) << "not a picture at all";
  presenter.pickAnswers = {{P("logo.png")}};
  Click("btn_pa_photo_add_again");
  EXPECT_EQ(presenter.AllLines(), QStringList{"无法识别该文件格式"});
  EXPECT_TRUE(Items().empty());

  // A real picture afterwards shows that the refusal left the button working.
  uitest::WritePhoto(dir.file("real.png"), 120, 60, QColor(200, 20, 20));
  presenter.pickAnswers = {{P("real.png")}};
  Click("btn_pa_photo_add_again");
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].kind, WatermarkKind::Picture);
  EXPECT_TRUE(Find<QSlider>("slider_photo_add_photo_size")->isEnabled());
}

TEST_F(PhotoAddPageTest, APhotoGoneSinceImportIsReportedAndThePageStaysUsable) {
  // The file goes after the import, so the list still has its row and the loss shows up when the
  // row is selected.
  fs::remove(dir.path() / "b.png");
  window.Strip()->SelectRow(1, true);
  auto* error = Find<QLabel>("preview_error");
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().contains(P("b.png")));
  // Going back to a photo that can be read has to take the message away again.
  window.Strip()->SelectRow(0, true);
  EXPECT_FALSE(error->isVisible());
  TypeText("still here");
  EXPECT_EQ(Items().size(), 1u);
}

TEST_F(PhotoAddPageTest, DeleteKeyAsksAndArrowKeysNudgeTheSelectedWatermark) {
  TypeText("keys");
  const QPoint before = Items()[0].position;
  player::SMoveWindow* box = Layer()->BoxOf(0);
  ASSERT_NE(box, nullptr);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Right);
  QTest::keyClick(box, Qt::Key_Down, Qt::ShiftModifier);
  // Right moves by one and Shift with Down by ten; one pixel of tolerance allows for rounding
  // between the view and the photo.
  EXPECT_NEAR(Items()[0].position.x(), before.x() + 1, 1);
  EXPECT_NEAR(Items()[0].position.y(), before.y() + 10, 1);  // Shift: ten

  presenter.tipAnswers = {shell::kTipNo};
  // The box is fetched again for each key instead of being kept, in case an edit has replaced it.
  QTest::keyClick(Layer()->BoxOf(0), Qt::Key_Delete);
  EXPECT_EQ(presenter.shown.back().lines, QStringList{"确定要删除水印吗？"});
  EXPECT_EQ(Items().size(), 1u);
  presenter.tipAnswers = {shell::kTipOk};
  QTest::keyClick(Layer()->BoxOf(0), Qt::Key_Delete);
  EXPECT_TRUE(Items().empty());
}

// The picture size is typed digit by digit ("2" on the way to "20" lies below the range) and is
// put into the range only when the editing ends.
TEST_F(PhotoAddPageTest, NumbersAreTypedFreelyAndPutInRangeWhenEditingEnds) {
  AddLogo();
  auto* edit = Find<QLineEdit>("edit_photo_add_photo_size");
  auto* slider = Find<QSlider>("slider_photo_add_photo_size");
  TypeNumber("edit_photo_add_photo_size", "2");
  EXPECT_EQ(edit->text(), "2");
  // With the second digit the number comes into range, and the slider and the watermark take it at
  // once, before the editing ends.
  QTest::keyClick(edit, Qt::Key_0);
  EXPECT_EQ(edit->text(), "20");
  EXPECT_EQ(slider->value(), 20);
  EXPECT_EQ(Items()[0].sizePercent, 20);

  TypeNumber("edit_photo_add_photo_size", "5");
  EXPECT_EQ(edit->text(), "5");
  EXPECT_EQ(Items()[0].sizePercent, 20);  // not applied while out of range
  QTest::keyClick(edit, Qt::Key_Return);
  // Ending the editing turns the 5 into 10, and the text, the slider and the watermark then agree
  // again.
  EXPECT_EQ(edit->text(), "10");
  EXPECT_EQ(slider->value(), 10);
  EXPECT_EQ(Items()[0].sizePercent, 10);
}

TEST_F(PhotoAddPageTest, ApplyToAllKeepsThePicturesSize) {
  AddLogo();
  TypeNumber("edit_photo_add_photo_size", "20");
  QTest::keyClick(Find<QLineEdit>("edit_photo_add_photo_size"), Qt::Key_Return);
  // Kept by value, because Items() will refer to the second photo's list once its row is selected.
  const QSize onFirst = Items()[0].size;
  presenter.tipAnswers = {shell::kTipOk};
  Click("pa_to_all_pwm");
  window.Strip()->SelectRow(1, true);
  QTest::qWait(20);
  ASSERT_EQ(Layer()->Batch().Current(), 1);
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Items()[0].sizePercent, 20);
  // The controls have to be loaded from the copied watermark; showing their own default would put
  // a wrong size on the page.
  EXPECT_EQ(Find<QSlider>("slider_photo_add_photo_size")->value(), 20);
  EXPECT_EQ(Find<QLineEdit>("edit_photo_add_photo_size")->text(), "20");
  EXPECT_NEAR(Items()[0].size.width(), onFirst.width(), 1);  // same size photos: the same logo
}

// The dots on a box's corners resize it from that corner, with the diagonal cursor, even where
// half of a dot lies inside the box; a nine-position watermark's box selects but never drags.
TEST_F(PhotoAddPageTest, CornerDotsResizeAndANineGridBoxOnlySelects) {
  TypeText("dots");
  player::MWRect r = Layer()->BoxOf(0)->WindowRect();
  const QSize size = Items()[0].size;
  const QPoint position = Items()[0].position;
  // This point is inside the box, where a press would otherwise move it, so the dot has to win
  // over the inside.
  const QPoint dot(r.right - 2, r.bottom - 2);  // the inner half of the bottom-right dot
  QWidget* top = Layer()->childAt(dot);
  ASSERT_NE(top, nullptr);
  QTest::mouseMove(top, top->mapFrom(Layer(), dot));
  EXPECT_EQ(top->cursor().shape(), Qt::SizeFDiagCursor);
  DragOnLayer(dot, QPoint(40, 20));
  // Only growth well above rounding is asked for, since the drag is in layer pixels and the size
  // in photo pixels.
  EXPECT_GT(Items()[0].size.width(), size.width() + 20);
  EXPECT_NEAR(Items()[0].position.x(), position.x(), 1);  // the opposite corner stays
  EXPECT_NEAR(Items()[0].position.y(), position.y(), 1);

  // On the nine-position grid, top-left; a second text is selected, centred.
  Click("radio_photo_add_string_sudoku");
  auto* picker = Find<pages::SNineSquareButton>("pa_ninebtn_text");
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_EQ(Items()[0].nineCell, 0);
  // Adding a second text takes the selection away from the first, so the click below really has to
  // bring it back.
  Click("btn_photo_add_string_again");
  TypeText("free");
  ASSERT_EQ(Layer()->SelectedItem(), 1);
  const QPoint onGrid = Items()[0].position;
  // Read again because the box has been resized and put into the grid's first cell since.
  r = Layer()->BoxOf(0)->WindowRect();
  const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  top = Layer()->childAt(centre);
  ASSERT_NE(top, nullptr);
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(Layer(), centre));
  EXPECT_EQ(Layer()->SelectedItem(), 0);  // a click selects it
  // The watermark is already selected here, so a drag that did move it could not be excused as a
  // mere selecting press.
  DragOnLayer(centre, QPoint(80, 60));
  EXPECT_EQ(Items()[0].position, onGrid);  // a drag leaves it in its cell
  EXPECT_EQ(Items()[0].nineCell, 0);
  EXPECT_EQ(Layer()->SelectedItem(), 0);
}

// At the window's first size the output folder's buttons and check box are shown whole, not cut
// by the bottom edge of the scrolling text tab. The window is built in the program's own style
// and font, as the real one is.
TEST_F(PhotoAddPageTest, TheOutputFolderControlsAreShownWhole) {
  // Style and font belong to the whole application, so they are saved here and put back at the
  // end; otherwise later tests would be laid out with other sizes.
  const QString sheet = qApp->styleSheet();
  const QFont font = QApplication::font();
  shell::ApplyAppStyle(*qApp);
  {
    // The block ends the styled window's life before the old style comes back.
    shell::FileList styledFiles;
    shell::CMainDlg styled{styledFiles};
    styled.resize(1214, 814);
    styled.show();
    styled.ChooseFunction(shell::kIdPhotoAddTile);
    ASSERT_TRUE(uitest::ImportDropped(styled, {P("a.png")}));
    QTest::qWait(20);
    for (const char* name : {"pa_btn_open_file_text", "pa_btn_open_files_text", "pa_check_strip_metadata_text"}) {
      QWidget* w = styled.findChild<QWidget*>(name);
      ASSERT_NE(w, nullptr) << name;
      EXPECT_TRUE(w->isVisible()) << name;
      // The visible region is what the surrounding widgets leave uncut, such as the view of a
      // scroll area. A control cut at the bottom gives a smaller height here than its own
      // rectangle has.
      const QRect shown = w->visibleRegion().boundingRect();
      EXPECT_EQ(shown, w->rect()) << name << ": " << shown.height() << " of " << w->height() << " px shown";
    }
  }
  qApp->setStyleSheet(sheet);
  QApplication::setFont(font);
}

// A picture's long path in the list is cut to its label's width and ends in "…".
TEST_F(PhotoAddPageTest, ALongPathInTheListEndsInAnEllipsisWithinItsLabel) {
  const std::string name = "一个非常非常非常长的水印图片文件名称_用来检查列表里的截断效果_再长一些一些一些.png";
  uitest::WritePhoto(dir.file(name), 120, 60, QColor(200, 20, 20));
  presenter.pickAnswers = {{P(name)}};
  Click("btn_pa_photo_add_again");
  Click("btn_photo_watermark_list");
  QTest::qWait(20);
  auto* list = Find<QListWidget>("pa_list_wm");
  ASSERT_EQ(list->count(), 1);
  auto* label = list->itemWidget(list->item(0))->findChild<QLabel*>("ad_text_wm");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().endsWith(QStringLiteral("…"))) << label->text().toStdString();
  // Measured with the label's own font against its inner width. The full path is not lost: it
  // stays in the tool tip.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
  EXPECT_EQ(label->toolTip(), P(name));
}
