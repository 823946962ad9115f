/*
 * Checks the placement geometry of watermarks as plain integer arithmetic, without an application
 * or image files. The cases go from nine-cell positions and picture sizes by percentage, through
 * templates, to fitting an image into a view. A template is made from an item on one display size
 * and re-created on another, so those tests show which edge, corner or centre survives the change
 * of frame. Results are mostly compared exactly, which pins the rounding down as well as the
 * formula.
 */
#include <gtest/gtest.h>

#include "watermark/watermark_model.h"

using namespace watermark;

namespace {

WatermarkItem Box(int x, int y, int w, int h) {
  WatermarkItem item;
  item.position = {x, y};
  item.size = {w, h};
  return item;
}

}  // namespace

// On a 1000 x 500 frame the margins are 10 and 5, so the last column starts at 1000 - 100 - 10 =
// 890 and the last row at 500 - 50 - 5 = 445.
TEST(NineGrid, CellsKeepOnePercentMarginsOnTheOuterCells) {
  struct Case {
    int cell;
    QPoint expected;
  } cases[] = {
      {0, {10, 5}}, {1, {450, 5}}, {2, {890, 5}}, {3, {10, 225}}, {4, {450, 225}},
      {5, {890, 225}}, {6, {10, 445}}, {7, {450, 445}}, {8, {890, 445}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NineGridPosition(c.cell, {1000, 500}, {100, 50}), c.expected) << "cell " << c.cell;
  // Odd sizes halve as integers on the middle row and column.
  EXPECT_EQ(NineGridPosition(4, {801, 451}, {101, 51}), QPoint(400 - 50, 225 - 25));
}

TEST(PictureSize, PercentOfDisplayWidthShrinksToFitAtTheEdge) {
  EXPECT_EQ(PictureBoxForPercent(50, {0, 0}, {1000, 500}, {200, 100}), QSize(500, 250));
  // The height follows the picture's aspect and is cut to an integer: 100 * 100 / 300 gives 33.
  EXPECT_EQ(PictureBoxForPercent(10, {0, 0}, {1000, 500}, {300, 100}), QSize(100, 33));
  // Would reach past the bottom-right corner: the largest box of the same aspect that fits.
  EXPECT_EQ(PictureBoxForPercent(50, {800, 400}, {1000, 500}, {200, 100}), QSize(200, 100));
  // 100 % asks for 1000 units, but only 100 remain to the right of x = 900.
  EXPECT_EQ(PictureBoxForPercent(100, {900, 0}, {1000, 500}, {200, 100}), QSize(100, 50));
}

// Each axis is decided separately. The last box lies 50 from the left edge but only 30 from the
// bottom one (500 - 470), so it mixes Start and End.
TEST(Templates, AnchorsFollowTheNearestReference) {
  struct Case {
    WatermarkItem item;
    AnchorMode x, y;
  } cases[] = {
      {Box(400, 200, 200, 100), AnchorMode::Centre, AnchorMode::Centre},  // centred exactly
      {Box(0, 0, 100, 50), AnchorMode::Start, AnchorMode::Start},
      {Box(900, 450, 100, 50), AnchorMode::End, AnchorMode::End},  // touching right and bottom
      {Box(50, 420, 100, 50), AnchorMode::Start, AnchorMode::End},
  };
  for (const auto& c : cases) {
    const WatermarkTemplate t = MakeTemplateFromItem(c.item, {1000, 500}, 3);
    EXPECT_EQ(t.anchorX, c.x) << c.item.position.x();
    EXPECT_EQ(t.anchorY, c.y) << c.item.position.y();
    // The third argument counts files while the index starts at zero, so 3 files end at index 2.
    EXPECT_EQ(t.lastFileIndex, 2);
    EXPECT_EQ(t.pendingFiles, 3);
  }
}

TEST(Templates, RecreatedOnALargerFrameGrowsByTheLargerRatioAndKeepsTheEndEdge) {
  // Made on a 1600 x 900 display, re-created on 3200 x 2400.
  const WatermarkItem item = Box(1200, 700, 320, 180);
  // The box ends 80 short of the right edge and 20 short of the bottom, nearer than either centre,
  // hence End on both axes.
  const WatermarkTemplate t = MakeTemplateFromItem(item, {1600, 900}, 2);
  ASSERT_EQ(t.anchorX, AnchorMode::End);
  ASSERT_EQ(t.anchorY, AnchorMode::End);
  const WatermarkItem r = RecreateFromTemplate(t, {3200, 2400});
  EXPECT_EQ(r.size.height(), 480);                 // 180 * 2400 / 900
  EXPECT_EQ(r.size.width(), 480 * 320 / 180);      // aspect kept
  // The right edge sits at 1520 / 1600 = 0.95 of the width, so it belongs near 3040 on the new
  // frame; integer positions allow one pixel of error.
  const double rightBefore = (1200.0 + 320) / 1600;
  const double rightAfter = (r.position.x() + r.size.width()) / 3200.0;
  EXPECT_NEAR(rightAfter, rightBefore, 1.0 / 3200);
  const double bottomAfter = (r.position.y() + r.size.height()) / 2400.0;
  EXPECT_NEAR(bottomAfter, (700.0 + 180) / 900, 1.0 / 2400);
}

TEST(Templates, CentreAnchorKeepsTheCentreAndStartKeepsTheCorner) {
  const WatermarkTemplate centred = MakeTemplateFromItem(Box(400, 200, 200, 100), {1000, 500}, 2);
  const WatermarkItem c = RecreateFromTemplate(centred, {2000, 1000});
  EXPECT_EQ(c.size, QSize(400, 200));
  // The centre stays at half the frame, (1000, 500), and half of the doubled box is taken off it.
  EXPECT_EQ(c.position, QPoint(800, 400));
  const WatermarkTemplate corner = MakeTemplateFromItem(Box(20, 10, 100, 50), {1000, 500}, 2);
  // Narrower target: the larger ratio (height, 1.0) wins, so the box keeps its size.
  const WatermarkItem s = RecreateFromTemplate(corner, {500, 500});
  EXPECT_EQ(s.size, QSize(100, 50));
  // The corner keeps its share of each axis: 20 / 1000 of 500 is 10, and 10 / 500 of 500 is 10.
  EXPECT_EQ(s.position, QPoint(10, 10));
}

TEST(FitImage, AspectKeptHeightFirst) {
  EXPECT_EQ(FitImage({4000, 3000}, {800, 500}), QSize(666, 500));
  // Filling the height of 500 would need a width of 2000, so the width becomes the limit: 800 *
  // 1000 / 4000 = 200.
  EXPECT_EQ(FitImage({4000, 1000}, {800, 500}), QSize(800, 200));
  EXPECT_EQ(FitImage({0, 0}, {800, 500}), QSize(0, 0));
}
