// The nine-position picker, clicked with the real mouse offscreen.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "pages/s_nine_square_button.h"
#include "ui_test_support.h"

using pages::SNineSquareButton;

namespace {

// The marker colour at the middle of each cell: which cells show as selected.
std::vector<int> MarkedCells(SNineSquareButton& button) {
  // The control is drawn into an image and one pixel is read at the middle of each cell. With a
  // width of 107 a cell is 35 wide, so the middles lie at 17, 52 and 87.
  const QImage shot = button.grab().toImage();
  std::vector<int> marked;
  const int cw = button.width() / 3, ch = button.height() / 3;
  for (int cell = 0; cell < 9; ++cell) {
    const QColor c = shot.pixelColor((cell % 3) * cw + cw / 2, (cell / 3) * ch + ch / 2);
    if (c.blue() > 200 && c.red() < 100) marked.push_back(cell);
  }
  return marked;
}

}  // namespace

TEST(NineSquareButton, AClickPicksTheCellUnderItAndMarksIt) {
  uitest::App();
  SNineSquareButton button;
  button.resize(107, 107);  // cells of 35: the last row and column take the two spare pixels
  button.show();
  EXPECT_EQ(button.Cell(), 4);
  EXPECT_EQ(MarkedCells(button), std::vector<int>{4});
  QSignalSpy changed(&button, &SNineSquareButton::NinePosChanged);

  struct Case {
    QPoint at;
    int cell;
  };
  // The points sit on the cell borders: x 34 is still column 0 and x 35 is column 1. At 106 the
  // division gives 106 / 35 = 3, which has to be held at 2, so the corner is row 2, column 2: cell
  // 8.
  for (const Case& c : {Case{{106, 106}, 8}, Case{{0, 1}, 0}, Case{{35, 0}, 1}, Case{{34, 34}, 0},
                        Case{{0, 70}, 6}, Case{{104, 36}, 5}, Case{{50, 105}, 7}, Case{{53, 53}, 4}}) {
    SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
    changed.clear();
    QTest::mouseClick(&button, Qt::LeftButton, {}, c.at);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), c.cell);
    EXPECT_EQ(button.Cell(), c.cell);
    EXPECT_EQ(MarkedCells(button), std::vector<int>{c.cell});
  }

  changed.clear();
  // The point lies in cell 0, so a right click that was taken for a left one would show as a
  // change from 4.
  QTest::mouseClick(&button, Qt::RightButton, {}, QPoint(1, 1));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(button.Cell(), 4);
}

TEST(NineSquareButton, ATinyControlDoesNotDivideByZero) {
  uitest::App();
  SNineSquareButton button;
  // A third of 2 is 0 in whole numbers, so working out the cell by dividing by the cell size needs
  // a guard here.
  button.resize(2, 2);
  button.show();
  QSignalSpy changed(&button, &SNineSquareButton::NinePosChanged);
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
  // The picker already stands on 4, yet the signal comes: a click reports its cell even when it
  // changes nothing.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 4);
}

TEST(NineSquareButton, SetCellShowsACellQuietlyAndIgnoresOthers) {
  uitest::App();
  SNineSquareButton button;
  button.resize(90, 90);
  QSignalSpy changed(&button, &SNineSquareButton::NinePosChanged);
  // Cells run from 0 to 8. Both 9 and -1 leave the 2 in place, and setting a cell from code emits
  // no signal, unlike a click.
  button.SetCell(2);
  button.SetCell(9);
  button.SetCell(-1);
  EXPECT_EQ(button.Cell(), 2);
  EXPECT_EQ(MarkedCells(button), std::vector<int>{2});
  EXPECT_EQ(changed.count(), 0);
}
