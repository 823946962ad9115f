// The selection rectangle's geometry: letterboxed area, conversions both ways with edge snapping,
// hit codes of every band, moving, resizing with minimum size and fixed ratio.
#include <gtest/gtest.h>

#include "player/move_geometry.h"

using namespace player;

TEST(MoveGeometry, VideoAreaIsTheLargestCentredRectangleOfTheSourceRatio) {
  struct Case {
    int cw, ch, sw, sh;
    MWRect area;
  } cases[] = {
      {800, 600, 1920, 1080, {0, 75, 800, 525}},    // wide source: bars above and below
      {800, 600, 1080, 1920, {231, 0, 568, 600}},   // tall source: bars left and right (337 wide)
      {800, 600, 800, 600, {0, 0, 800, 600}},       // same ratio: the whole client
      {10, 10, 100000, 1, {0, 4, 10, 5}},           // never thinner than one pixel
      {800, 600, 0, 0, {}},                         // size not known yet: nothing
      {800, 600, 1920, 0, {}},
      {0, 0, 1920, 1080, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoArea(c.cw, c.ch, c.sw, c.sh), c.area) << c.cw << "x" << c.ch << " for " << c.sw << "x" << c.sh;
}

TEST(MoveGeometry, ConversionsBothWaysSnapToTheEdges) {
  const MWRect area{0, 75, 800, 525};  // 1920 x 1080 in 800 x 600
  struct Case {
    MWBox source;
    MWRect control;
    MWBox back;  // the control rectangle converted back
  } cases[] = {
      {{0, 0, 1920, 1080}, {0, 75, 800, 525}, {0, 0, 1920, 1080}},           // whole picture, every edge snaps
      {{480, 270, 960, 540}, {200, 187, 600, 412}, {480, 268, 960, 540}},    // centre (y loses to rounding)
      {{1000, 900, 920, 180}, {416, 450, 800, 525}, {998, 900, 922, 180}},   // right and bottom edges snap
      {{0, 0, 10, 10}, {0, 75, 4, 79}, {0, 0, 9, 9}},                        // top-left edges snap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceToControl(c.source, area, 1920, 1080), c.control) << c.source.x << "," << c.source.y;
    EXPECT_EQ(ControlToSource(c.control, area, 1920, 1080), c.back) << c.source.x << "," << c.source.y;
  }
  // Outside the source: not applied.
  for (MWBox outside : {MWBox{-1, 0, 10, 10}, MWBox{0, -5, 10, 10}, MWBox{1911, 0, 10, 10}, MWBox{0, 1071, 10, 10}})
    EXPECT_EQ(SourceToControl(outside, area, 1920, 1080), (MWRect{-1, -1, -1, -1}));
  // A reversed rectangle is normalised; an empty area converts to nothing.
  EXPECT_EQ(ControlToSource({600, 412, 200, 187}, area, 1920, 1080), (MWBox{480, 268, 960, 540}));
  EXPECT_EQ(ControlToSource({10, 10, 20, 20}, MWRect{}, 1920, 1080), MWBox{});
  EXPECT_EQ(RelativeToArea({600, 412, 200, 187}, area), (MWBox{200, 112, 400, 225}));
}

TEST(MoveGeometry, HitCodesOfEveryBandAndInsideWins) {
  const MWRect r{100, 100, 200, 150};  // columns 100..199, rows 100..149
  struct Case {
    int x, y;
    int code;
  } cases[] = {
      {150, 125, kHitMove},  {100, 100, kHitMove},  {199, 149, kHitMove},  {150, 100, kHitMove},  // edges inside
      {91, 125, kHitLeft},   {99, 125, kHitLeft},   {90, 125, kHitNone},                          // left band
      {200, 125, kHitRight}, {208, 125, kHitRight}, {209, 125, kHitNone},                         // right band
      {150, 91, kHitTop},    {150, 99, kHitTop},    {150, 90, kHitNone},                          // top band
      {150, 150, kHitBottom}, {150, 158, kHitBottom}, {150, 159, kHitNone},                       // bottom band
      {95, 95, kHitTopLeft}, {205, 95, kHitTopRight}, {95, 155, kHitBottomLeft}, {205, 155, kHitBottomRight},
      {95, 300, kHitNone},   {400, 125, kHitNone},                                                // far away
  };
  for (const auto& c : cases) EXPECT_EQ(HitCode(r, c.x, c.y, true), c.code) << c.x << "," << c.y;
  // Without resizing only the move remains.
  EXPECT_EQ(HitCode(r, 150, 125, false), kHitMove);
  EXPECT_EQ(HitCode(r, 95, 95, false), kHitNone);
  EXPECT_EQ(CursorFor(kHitMove), MWCursor::Move);
  EXPECT_EQ(CursorFor(kHitBottomRight), MWCursor::SizeFDiag);
  EXPECT_EQ(CursorFor(kHitTopRight), MWCursor::SizeBDiag);
  EXPECT_EQ(CursorFor(kHitBottom), MWCursor::SizeVer);
  EXPECT_EQ(CursorFor(kHitLeft), MWCursor::SizeHor);
  EXPECT_EQ(CursorFor(23), MWCursor::Arrow);
}

// Dots of radius 6 centred on the corners resize from their corner, their inner half too; the
// rest of the inside still moves, and without resizing there are no dots to grab.
TEST(MoveGeometry, CornerDotsResizeEvenWhereTheyLieInside) {
  const MWRect r{100, 100, 200, 150};
  const struct {
    int x, y;
    int code;
  } cases[] = {
      {104, 104, kHitTopLeft},     {106, 106, kHitTopLeft}, {107, 107, kHitMove},  {196, 104, kHitTopRight},
      {104, 146, kHitBottomLeft},  {196, 146, kHitBottomRight}, {205, 155, kHitBottomRight},
      {150, 125, kHitMove},        {150, 102, kHitMove},    {94, 125, kHitLeft},
  };
  for (const auto& c : cases) EXPECT_EQ(HitCode(r, c.x, c.y, true, 6), c.code) << c.x << "," << c.y;
  EXPECT_EQ(HitCode(r, 104, 104, false, 6), kHitMove);
}

TEST(MoveGeometry, MovingStaysInsideAndSnapsAtTheFarEdges) {
  const MWRect area{0, 75, 800, 525};
  const MWRect start{100, 100, 200, 150};
  EXPECT_EQ(Moved(start, 50, 20, area), (MWRect{150, 120, 250, 170}));
  EXPECT_EQ(Moved(start, -500, -500, area), (MWRect{0, 75, 100, 125}));
  const MWRect atRight = Moved(start, 5000, 5000, area);
  EXPECT_EQ(atRight, (MWRect{700, 475, 800, 525}));
  // Against the right and bottom edges the source box ends exactly at the source's edges.
  const MWBox box = ControlToSource(atRight, area, 1920, 1080);
  EXPECT_EQ(box.x + box.w, 1920);
  EXPECT_EQ(box.y + box.h, 1080);
}

TEST(MoveGeometry, ResizingFollowsTheHandleWithinTheAreaAndTheMinimum) {
  const MWRect area{0, 0, 800, 600};
  const MWRect start{100, 100, 200, 200};
  const MWResizeRules free{};
  struct Case {
    int code, x, y;
    MWRect result;
  } cases[] = {
      {kHitRight, 300, 999, {100, 100, 300, 200}},
      {kHitLeft, 50, 0, {50, 100, 200, 200}},
      {kHitTop, 0, 20, {100, 20, 200, 200}},
      {kHitBottom, 0, 900, {100, 100, 200, 600}},       // clamped into the area
      {kHitBottomRight, 900, 900, {100, 100, 800, 600}},
      {kHitTopLeft, -40, -40, {0, 0, 200, 200}},
      {kHitLeft, 500, 0, {199, 100, 200, 200}},          // crossing the other edge stops at one pixel
  };
  for (const auto& c : cases) EXPECT_EQ(Resized(start, c.code, c.x, c.y, area, free), c.result) << c.code;

  const MWResizeRules minimum{40, 30};
  EXPECT_EQ(Resized(start, kHitRight, 110, 0, area, minimum), (MWRect{100, 100, 140, 200}));
  EXPECT_EQ(Resized(start, kHitTop, 0, 190, area, minimum), (MWRect{100, 170, 200, 200}));
}

TEST(MoveGeometry, AFixedRatioMakesTheOtherSideFollow) {
  const MWRect area{0, 0, 800, 600};
  const MWRect start{100, 100, 260, 190};  // 160 x 90
  const MWResizeRules ratio{1, 1, 16, 9};
  EXPECT_EQ(Resized(start, kHitRight, 420, 0, area, ratio), (MWRect{100, 100, 420, 280}));   // 320 wide: 180 high
  EXPECT_EQ(Resized(start, kHitBottom, 0, 280, area, ratio), (MWRect{100, 100, 420, 280}));  // 180 high: 320 wide
  EXPECT_EQ(Resized(start, kHitTopLeft, -60, 0, area, ratio), (MWRect{0, 44, 260, 190}));    // bottom-right stays
  EXPECT_EQ(Resized(start, kHitBottomRight, 800, 600, area, ratio), (MWRect{100, 100, 800, 493}));
  // 500 high would need 888 wide: the largest 16:9 rectangle centred in the area instead.
  EXPECT_EQ(Resized(start, kHitBottom, 0, 600, area, ratio), (MWRect{0, 75, 800, 525}));
}

TEST(MoveGeometry, ClickAndDragSpansTheRectangleInsideTheArea) {
  const MWRect area{0, 75, 800, 525};
  EXPECT_EQ(Spanned(300, 300, 100, 200, area), (MWRect{100, 200, 300, 300}));
  EXPECT_EQ(Spanned(-50, 0, 900, 900, area), (MWRect{0, 75, 800, 525}));
}
