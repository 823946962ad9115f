/*
 * Exercises PaintBoardState, which holds for a list of files the marks drawn on each photo, how
 * each photo is placed on the board, and a history of marks handed on to later files. Files must
 * be added before one can be selected; selecting fits a new photo into the preview and brings in
 * history entries that cover it. Drawing, zooming, fitting and panning then append a code to the
 * file's operations if they changed something, and Undo takes the last one off. Marks are stored
 * in photo pixels, the board in preview pixels.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "watermark/paint_board_state.h"

using namespace watermark;

namespace {

// A 1000 x 500 photo fitted into a 500 x 500 preview: board (0, 125) 500 x 250, half a board
// pixel per photo pixel, zoom step 500 x 250.
constexpr QSize kPhoto(1000, 500);
constexpr QSize kParent(500, 500);
const QRect kFitted(0, 125, 500, 250);

PaintBoardState OneFile(QSize photo = kPhoto, QSize parent = kParent) {
  PaintBoardState s;
  s.AddFiles(1);
  s.SelectFile(0, photo, parent);
  return s;
}

// PanTo takes the offset from where the pan began, not from the previous call, so one call covers
// the whole drag. A drag that ends at offset zero records nothing.
void Pan(PaintBoardState& s, QPoint delta) {
  s.BeginPan();
  s.PanTo(delta);
  s.EndPan();
}

// p is in photo pixels, and photo must be the size the marks are stored for. The matrix is read as
// row, column, hence y before x.
uchar MaskAt(const MarkSet& marks, QPoint p, QSize photo = kPhoto) {
  return BuildMask(marks, photo.height(), photo.width()).at<uchar>(p.y(), p.x());
}

}  // namespace

TEST(PaintBoardView, BoardPointsMapToPhotoPixelsAtEveryZoomAndPan) {
  struct Case {
    std::string name;
    std::function<void(PaintBoardState&)> setup;
    QRect board;
    std::vector<std::pair<QPoint, QPoint>> boardToPhoto;
    // The half side is the size divided by twice the zoom, truncated to photo pixels: 3 at zoom
    // 0.5 gives 3, 7 at zoom 1 gives 3, and 1 at zoom 0.7 gives 0.71 and so 0.
    int eraserSize, eraserHalfSide;
  };
  const std::vector<Case> cases = {
      {"fitted",
       [](PaintBoardState&) {},
       kFitted,
       {{{250, 250}, {500, 250}},
        {{0, 125}, {0, 0}},
        {{100, 200}, {200, 150}},
        {{500, 375}, {1000, 500}},
        {{-50, 700}, {0, 500}},  // beyond the edges: clamped
        {{600, 0}, {1000, 0}}},
       3, 3},
      {"zoomed in twice",
       [](PaintBoardState& s) {
         // One step adds a tenth of the 500 x 250 zoom step on each side, 50 left and right and 25
         // above and below. Two steps turn (0, 125) 500 x 250 into (-100, 75) 700 x 350, a zoom of
         // 0.7.
         ASSERT_TRUE(s.ZoomIn());
         ASSERT_TRUE(s.ZoomIn());
       },
       QRect(-100, 75, 700, 350),
       {{{250, 250}, {500, 250}},
        {{390, 285}, {700, 300}},
        {{0, 0}, {142, 0}},  // 500 - 250 / 0.7, truncated
        {{600, 425}, {1000, 500}},
        {{700, 500}, {1000, 500}}},
       1, 0},
      {"actual size",
       [](PaintBoardState& s) { ASSERT_TRUE(s.ActualSize(kParent)); },
       QRect(-250, 0, 1000, 500),
       {{{0, 0}, {250, 0}}, {{250, 250}, {500, 250}}, {{499, 499}, {749, 499}}, {{-300, -10}, {0, 0}}},
       7, 3},
      {"panned",
       [](PaintBoardState& s) { Pan(s, {30, -20}); },
       QRect(30, 105, 500, 250),
       {{{30, 105}, {0, 0}}, {{280, 230}, {500, 250}}, {{130, 155}, {200, 100}}, {{0, 400}, {0, 500}}},
       1, 1},
  };
  for (const Case& c : cases) {
    PaintBoardState s = OneFile();
    c.setup(s);
    EXPECT_EQ(s.View().board, c.board) << c.name;
    EXPECT_DOUBLE_EQ(s.Zoom(), c.board.width() / 1000.0) << c.name;
    for (const auto& [board, photo] : c.boardToPhoto)
      EXPECT_EQ(s.BoardToPhoto(board), photo) << c.name << " at " << board.x() << "," << board.y();
    // Drawing goes the other way: the photo's corners land on the board's.
    EXPECT_EQ(s.PhotoToBoard({0, 0}), QPointF(c.board.topLeft())) << c.name;
    // The far corner is taken as x + width because QRect::right() returns x + width - 1. {1000,
    // 500} lies one past the last photo pixel and must land exactly on the board's outer edge.
    EXPECT_EQ(s.PhotoToBoard({1000, 500}), QPointF(c.board.x() + c.board.width(), c.board.y() + c.board.height()))
        << c.name;
    EXPECT_EQ(s.EraserHalfSidePx(c.eraserSize), c.eraserHalfSide) << c.name;
  }
}

TEST(PaintBoardView, ZoomOutStopsAtTheSmallestBoardAndZoomInReturnsToTheRememberedOne) {
  struct Case {
    std::string name;
    QSize photo, parent;
    bool actualSize;
    QRect beforeClamp, smallest;
  };
  const Case cases[] = {
      // Zoom step 400 x 300 (the fit), board 40 x 30 (actual size): the step would empty it.
      {"landscape", {40, 30}, {400, 300}, true, QRect(180, 135, 40, 30), QRect(184, 138, 32, 24)},
      // 32 wide would be 42 high: 24 high and 18 wide instead.
      {"portrait", {300, 400}, {300, 400}, false, QRect(120, 160, 60, 80), QRect(141, 188, 18, 24)},
  };
  for (const Case& c : cases) {
    PaintBoardState s = OneFile(c.photo, c.parent);
    if (c.actualSize) ASSERT_TRUE(s.ActualSize(c.parent)) << c.name;
    while (s.View().board != c.beforeClamp) ASSERT_TRUE(s.ZoomOut()) << c.name;
    // The full step would leave no board: 40 - 80 wide in the landscape case, 60 - 60 in the
    // portrait one. The smallest board takes over, on the same centre: (400 - 32) / 2 = 184.
    ASSERT_TRUE(s.ZoomOut()) << c.name;
    EXPECT_EQ(s.View().board, c.smallest) << c.name;
    const size_t ops = s.Marks().operations.size();
    EXPECT_FALSE(s.ZoomOut()) << c.name;
    EXPECT_EQ(s.View().board, c.smallest) << c.name;
    EXPECT_EQ(s.Marks().operations.size(), ops) << c.name << ": a refused zoom records nothing";
    // The way back is the remembered rectangle, not a step: adding 80 x 60 to 32 x 24 would give
    // 112 x 84 and miss the board that was left.
    ASSERT_TRUE(s.ZoomIn()) << c.name;
    EXPECT_EQ(s.View().board, c.beforeClamp) << c.name;
  }
}

TEST(PaintBoardView, ZoomInIsRefusedBeyondTwiceThePhoto) {
  // 40 x 30 shown at actual size: one step of a tenth of 400 x 300 would make it 120 x 90.
  PaintBoardState small = OneFile({40, 30}, {400, 300});
  ASSERT_TRUE(small.ActualSize({400, 300}));
  EXPECT_FALSE(small.ZoomIn());
  EXPECT_EQ(small.View().board, QRect(180, 135, 40, 30));

  // 500 x 250 grows by 100 x 50 a step: 2000 x 1000 (exactly twice) is allowed, 2100 is not.
  PaintBoardState s = OneFile();
  int steps = 0;
  while (s.ZoomIn()) ++steps;
  EXPECT_EQ(steps, 15);
  EXPECT_EQ(s.View().board.size(), QSize(2000, 1000));
  EXPECT_EQ(s.Marks().operations.size(), 15u);
  EXPECT_EQ(QRectF(s.View().board).center(), QRectF(kFitted).center());
}

TEST(PaintBoardView, FitByTheUserIsAViewChangeAndSetsTheZoomStep) {
  PaintBoardState s = OneFile();
  ASSERT_TRUE(s.ZoomIn());
  // Fitting to a larger preview doubles the zoom step along with the board, from 500 x 250 to 1000
  // x 500. As a user's action it gets its own undo entry, so one undo takes off the later zoom and
  // a second one the fit.
  s.Fit({1000, 1000});
  EXPECT_EQ(s.View().board, QRect(0, 250, 1000, 500));
  EXPECT_EQ(s.View().zoomStep, QSize(1000, 500));
  ASSERT_TRUE(s.ZoomIn());
  EXPECT_EQ(s.View().board, QRect(-100, 200, 1200, 600));  // a tenth of the new step
  ASSERT_TRUE(s.Undo());
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.View().board, QRect(-50, 100, 600, 300));  // the zoom before the fit
}

TEST(PaintBoardView, OnlyWhatChangedSomethingIsRecorded) {
  PaintBoardState s = OneFile();
  EXPECT_FALSE(s.CanUndo()) << "the fit when the file was selected is not the user's";

  EXPECT_FALSE(s.AddRect({40, 40}, {40, 40}));  // a click with the rectangle tool
  Pan(s, {0, 0});                                 // a click with the move tool
  s.BeginPan();
  s.PanTo({12, 7});
  s.PanTo({0, 0});  // dragged back to where it started
  s.EndPan();
  s.Fit(kParent);  // already fitted
  s.AddStroke({}, 3);
  s.AddEraseGroup({});
  EXPECT_FALSE(s.CanUndo());
  EXPECT_FALSE(s.Marks().HasWork());
  EXPECT_EQ(s.View().board, kFitted);

  ASSERT_TRUE(s.ActualSize(kParent));
  EXPECT_FALSE(s.ActualSize(kParent)) << "already at actual size";
  EXPECT_EQ(s.Marks().operations, std::vector<int>{0});
}

TEST(PaintBoardUndo, MarksAndViewChangesComeOffInReverseOrder) {
  // rectangle, zoom in, pen, eraser over part of the rectangle; then one to four undos.
  struct Case {
    int undos;
    size_t rects, strokes, groups;
    QRect board;
    uchar erasedPixel;  // (25, 25): inside the rectangle and the eraser square
    bool canUndo;
  };
  const QRect zoomed(-50, 100, 600, 300);
  // Undo takes off one action at a time, marks and view alike: the third one restores the board
  // and leaves the rectangle alone. The pixel turns 255 once the eraser is gone and 0 again when
  // the rectangle is.
  const Case cases[] = {
      {0, 1, 1, 1, zoomed, 0, true},   {1, 1, 1, 0, zoomed, 255, true}, {2, 1, 0, 0, zoomed, 255, true},
      {3, 1, 0, 0, kFitted, 255, true}, {4, 0, 0, 0, kFitted, 0, false},
  };
  for (const Case& c : cases) {
    PaintBoardState s = OneFile();
    ASSERT_TRUE(s.AddRect({50, 40}, {10, 10}));
    ASSERT_TRUE(s.ZoomIn());
    s.AddStroke({{100, 100}, {200, 100}}, 5);
    s.AddEraseGroup({{20, 20, 30, 30}});
    for (int k = 0; k < c.undos; ++k) ASSERT_TRUE(s.Undo()) << c.undos;
    const MarkSet& m = s.Marks();
    EXPECT_EQ(m.rects.size(), c.rects) << c.undos;
    EXPECT_EQ(m.strokes.size(), c.strokes) << c.undos;
    EXPECT_EQ(m.strokeWidths.size(), c.strokes) << c.undos;
    EXPECT_EQ(m.eraseGroups.size(), c.groups) << c.undos;
    EXPECT_EQ(m.operations.size(), static_cast<size_t>(4 - c.undos)) << c.undos;
    EXPECT_EQ(s.View().board, c.board) << c.undos;
    EXPECT_EQ(MaskAt(m, {25, 25}), c.erasedPixel) << c.undos;
    EXPECT_EQ(s.CanUndo(), c.canUndo) << c.undos;
    if (c.rects) EXPECT_EQ(m.rects[0], (MarkRect{10, 10, 50, 40})) << "corners in any order";
  }
  PaintBoardState s = OneFile();
  EXPECT_FALSE(s.Undo());
}

TEST(PaintBoardUndo, AClickRectangleNeverCostsAnEarlierMark) {
  PaintBoardState s = OneFile();
  ASSERT_TRUE(s.AddRect({0, 0}, {99, 99}));
  s.AddEraseGroup({{10, 10, 19, 19}});
  s.AddEraseGroup({{50, 50, 59, 59}});
  EXPECT_FALSE(s.AddRect({70, 70}, {70, 70}));
  ASSERT_TRUE(s.Undo());  // the second eraser pass, not the click
  EXPECT_EQ(MaskAt(s.Marks(), {15, 15}), 0) << "the first eraser pass still applies";
  EXPECT_EQ(MaskAt(s.Marks(), {55, 55}), 255);
  EXPECT_EQ(s.Marks().rects.size(), 1u);
}

TEST(PaintBoardUndo, AZoomOutAtTheFloorUndoesToTheRectangleBeforeIt) {
  PaintBoardState s = OneFile({40, 30}, {400, 300});
  ASSERT_TRUE(s.ActualSize({400, 300}));
  // This zoom hits the floor: the board becomes (184, 138) 32 x 24 and (180, 135) 40 x 30 is
  // remembered. The pan moves both by 10, so zooming in gives x = 190. The three undos then take
  // off the zoom in, the pan and the zoom out.
  ASSERT_TRUE(s.ZoomOut());
  Pan(s, {10, 0});
  ASSERT_TRUE(s.ZoomIn());
  EXPECT_EQ(s.View().board, QRect(190, 135, 40, 30)) << "the remembered rectangle moved with the pan";
  ASSERT_TRUE(s.Undo());
  ASSERT_TRUE(s.Undo());
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.View().board, QRect(180, 135, 40, 30));
  ASSERT_TRUE(s.ZoomOut());
  ASSERT_TRUE(s.Undo());
  EXPECT_EQ(s.View().board, QRect(180, 135, 40, 30));
  EXPECT_FALSE(s.ZoomIn()) << "nothing remembered after the undo; a full step is beyond twice the photo";
}

TEST(PaintBoardHistory, TheLastMarkReachesLaterPhotosScaledOnceEach) {
  PaintBoardState s;
  s.AddFiles(3);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({100, 100}, {200, 200}));
  // Puts the last mark of file 0 into the history for files up to the last one present now, index
  // 2.
  ASSERT_TRUE(s.RecordLastMark());
  ASSERT_EQ(s.History().size(), 1u);
  EXPECT_EQ(s.History()[0].lastFileIndex, 2);
  EXPECT_EQ(s.History()[0].photo, kPhoto);

  const QSize large(2000, 1000);
  const MarkSet exported = s.MarksForExport(1, large);
  ASSERT_EQ(exported.rects.size(), 1u);
  EXPECT_EQ(exported.rects[0], (MarkRect{200, 200, 400, 400}));
  EXPECT_EQ(exported.operations, std::vector<int>{1});
  EXPECT_EQ(s.MarksForExport(0, kPhoto).rects.size(), 1u) << "not applied to its own photo again";
  EXPECT_EQ(s.MarksOf(0).rects.size(), 1u);

  s.SelectFile(1, large, kParent);
  ASSERT_EQ(s.Marks().rects.size(), 1u);
  EXPECT_EQ(s.Marks().rects[0], (MarkRect{200, 200, 400, 400}));
  EXPECT_EQ(s.MarksForExport(1, large).rects.size(), 1u) << "shown once, exported once";
  EXPECT_TRUE(s.Undo()) << "a received mark can be undone like one's own";
  // That an entry was delivered is remembered apart from the marks, so undoing the mark doesn't
  // make a second selection bring it in again.
  s.SelectFile(1, large, kParent);
  EXPECT_TRUE(s.Marks().rects.empty()) << "and does not come back";

  // After a rectangle and a stroke only the stroke is recorded; its width scales with the photo.
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({0, 0}, {5, 5}));
  s.AddStroke({{10, 20}, {500, 250}}, 6);
  ASSERT_TRUE(s.ZoomIn());  // a view change after it does not hide it
  ASSERT_TRUE(s.RecordLastMark());
  EXPECT_EQ(s.History().back().kind, MarkTool::Pen);
  // File 2 is selected for the first time and takes both entries in the order they were recorded,
  // first the rectangle, then the stroke. The {0, 0, 5, 5} rectangle was never recorded and stays
  // with file 0.
  s.SelectFile(2, large, kParent);
  const MarkSet& third = s.Marks();
  EXPECT_EQ(third.operations, (std::vector<int>{1, 2}));
  ASSERT_EQ(third.rects.size(), 1u);
  EXPECT_EQ(third.rects[0], (MarkRect{200, 200, 400, 400}));
  ASSERT_EQ(third.strokes.size(), 1u);
  EXPECT_EQ(third.strokes[0], (std::vector<QPoint>{{20, 40}, {1000, 500}}));
  EXPECT_EQ(third.strokeWidths[0], 12);
}

TEST(PaintBoardHistory, EveryPressRecordsAndEraserPassesScaleToo) {
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({0, 0}, {300, 300}));
  s.AddEraseGroup({{100, 100, 109, 109}});
  ASSERT_TRUE(s.RecordLastMark());
  // The same mark may be recorded twice; entries aren't merged, so another file receives two equal
  // eraser groups.
  ASSERT_TRUE(s.RecordLastMark());
  EXPECT_EQ(s.History().size(), 2u);
  s.SelectFile(0, kPhoto, kParent);
  EXPECT_EQ(s.Marks().eraseGroups.size(), 1u) << "its own photo receives neither";

  const MarkSet other = s.MarksForExport(1, {500, 250});
  ASSERT_EQ(other.eraseGroups.size(), 2u);
  EXPECT_EQ(other.eraseGroups[0], (std::vector<MarkRect>{{50, 50, 54, 54}}));  // half the size
  EXPECT_EQ(other.operations, (std::vector<int>{3, 3}));
}

TEST(PaintBoardHistory, FilesAddedLaterAreNotCoveredAndRemovalRenumbers) {
  PaintBoardState s;
  s.AddFiles(4);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({100, 100}, {200, 200}));
  ASSERT_TRUE(s.RecordLastMark());
  ASSERT_EQ(s.History()[0].lastFileIndex, 3);

  // File 1 was within the covered range, so the range's end drops from 3 to 2 and still means the
  // same last file. Without that the file added next, which takes index 3, would count as covered.
  s.RemoveFile(1);
  EXPECT_EQ(s.FileCount(), 3);
  EXPECT_EQ(s.History()[0].lastFileIndex, 2);
  s.AddFiles(1);  // index 3 again, but imported after the record
  EXPECT_TRUE(s.MarksForExport(2, kPhoto).HasWork()) << "the old last file";
  EXPECT_FALSE(s.MarksForExport(3, kPhoto).HasWork());
  s.SelectFile(3, kPhoto, kParent);
  EXPECT_FALSE(s.Marks().HasWork());

  // Once the other covered files are gone the entry covers only the file it came from.
  s.RemoveFile(2);
  s.RemoveFile(1);
  EXPECT_EQ(s.History()[0].lastFileIndex, 0);
  EXPECT_FALSE(s.MarksForExport(1, kPhoto).HasWork());
}

TEST(PaintBoardHistory, TheCurrentFileFollowsRemovals) {
  struct Case {
    int current, removed, expected;
  };
  const Case cases[] = {
      {2, 0, 1},   // an earlier file: same file, one index lower
      {2, 3, 2},   // a later file
      {1, 1, 1},   // the current one: the next one takes its place
      {3, 3, -1},  // the current and last one: none
  };
  for (const Case& c : cases) {
    PaintBoardState s;
    s.AddFiles(4);
    for (int i = 0; i < 4; ++i) {
      s.SelectFile(i, kPhoto, kParent);
      // The number of points identifies the file, so after a removal the stroke tells which file
      // is current.
      s.AddStroke(std::vector<QPoint>(static_cast<size_t>(i + 1), QPoint(1, 1)), 1);  // i + 1 points
    }
    s.SelectFile(c.current, kPhoto, kParent);
    s.RemoveFile(c.removed);
    ASSERT_EQ(s.Current(), c.expected) << c.current << " " << c.removed;
    if (c.expected >= 0) {
      // Files behind the removed one moved down by one, so adding one gives the index before the
      // removal. Removing 0 while 2 is current leaves 1, which was 2 and carries 3 points.
      const int original = c.expected >= c.removed ? c.expected + 1 : c.expected;
      ASSERT_EQ(s.Marks().strokes.size(), 1u);
      EXPECT_EQ(s.Marks().strokes[0].size(), static_cast<size_t>(original + 1)) << c.current << " " << c.removed;
    } else {
      EXPECT_FALSE(s.CanUndo());
      EXPECT_FALSE(s.AddRect({1, 1}, {5, 5}));
    }
  }
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({1, 1}, {5, 5}));
  ASSERT_TRUE(s.RecordLastMark());
  s.Clear();
  EXPECT_EQ(s.FileCount(), 0);
  EXPECT_EQ(s.Current(), -1);
  EXPECT_TRUE(s.History().empty());
}

TEST(PaintBoardHistory, PansAndZoomsAloneRecordNothingAndAreNoWork) {
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.ZoomIn());
  Pan(s, {20, 20});
  ASSERT_TRUE(s.ZoomOut());
  EXPECT_TRUE(s.CanUndo());
  EXPECT_FALSE(s.Marks().HasWork());
  EXPECT_FALSE(s.RecordLastMark());
  EXPECT_TRUE(s.History().empty());
  EXPECT_FALSE(s.MarksForExport(0, kPhoto).HasWork());
  EXPECT_FALSE(s.MarksForExport(1, kPhoto).HasWork());
}

TEST(PaintBoardPhoto, APhotoWithoutPixelsNeverDividesByZero) {
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.AddRect({100, 100}, {200, 200}));
  ASSERT_TRUE(s.RecordLastMark());

  // QSize() is -1 by -1, the other two have one side of 0. In each case no ratio can be formed, so
  // mapping returns 0 and zooms are refused, and none of the attempts may leave an undo entry.
  for (const QSize photo : {QSize(), QSize(0, 500), QSize(1000, 0)}) {
    s.SelectFile(1, photo, kParent);
    EXPECT_TRUE(s.View().board.isEmpty());
    EXPECT_EQ(s.BoardToPhoto({250, 250}), QPoint(0, 0));
    EXPECT_EQ(s.PhotoToBoard({10, 10}), QPointF(0, 0));
    EXPECT_EQ(s.Zoom(), 0.0);
    EXPECT_EQ(s.EraserHalfSidePx(5), 0);
    EXPECT_FALSE(s.ZoomIn());
    EXPECT_FALSE(s.ZoomOut());
    EXPECT_FALSE(s.ActualSize(kParent));
    s.Fit(kParent);
    Pan(s, {5, 5});
    EXPECT_FALSE(s.CanUndo());
    EXPECT_FALSE(s.RecordLastMark());
    EXPECT_FALSE(s.MarksForExport(1, photo).HasWork());
  }
  // The history waited for a real size.
  s.SelectFile(1, {2000, 1000}, kParent);
  // Had the selections without a size counted as delivery, the rectangle would be missing now. It
  // arrives doubled for the 2000 x 1000 photo.
  ASSERT_EQ(s.Marks().rects.size(), 1u);
  EXPECT_EQ(s.Marks().rects[0], (MarkRect{200, 200, 400, 400}));

  // A preview without size: nothing is shown until the file is selected in a real one.
  PaintBoardState hidden = OneFile(kPhoto, {0, 0});
  EXPECT_FALSE(hidden.ZoomIn());
  hidden.SelectFile(0, kPhoto, kParent);
  EXPECT_EQ(hidden.View().board, kFitted);
}

TEST(PaintBoardPhoto, ASelectedFileKeepsItsViewUntilItsPhotoChangesSize) {
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.ZoomIn());
  s.SelectFile(1, kPhoto, kParent);
  EXPECT_EQ(s.View().board, kFitted);
  s.SelectFile(0, kPhoto, kParent);
  EXPECT_EQ(s.View().board, QRect(-50, 100, 600, 300));
  // The old board and its remembered rectangles were computed for 1000 x 500 and don't suit a
  // square photo, so both are dropped and the photo is fitted afresh.
  s.SelectFile(0, {500, 500}, kParent);  // replaced by a photo of another size
  EXPECT_EQ(s.View().board, QRect(0, 0, 500, 500));
  EXPECT_TRUE(s.View().undoRects.empty());
}

TEST(PaintBoardStateShift, AShiftAfterAZoomIsUndoneWithTheZoom) {
  watermark::PaintBoardState state;
  state.AddFiles(1);
  state.SelectFile(0, QSize(1000, 750), QSize(800, 600));
  const QRect fitted = state.View().board;
  ASSERT_TRUE(state.ZoomIn());
  const QRect zoomed = state.View().board;
  // ShiftBoard moves the board without recording anything. Undo puts back the rectangle from
  // before the zoom instead of reversing a step, so the shift goes with it.
  state.ShiftBoard(QPoint(-30, 12));
  EXPECT_EQ(state.View().board, zoomed.translated(-30, 12));
  EXPECT_EQ(state.Marks().operations.size(), 1u);  // the zoom only
  ASSERT_TRUE(state.Undo());
  EXPECT_EQ(state.View().board, fitted);
  EXPECT_FALSE(state.CanUndo());
}

TEST(PaintBoardHistory, AnImportedMaskIsAMarkThatUndoesAndReachesLaterPhotos) {
  PaintBoardState s;
  s.AddFiles(2);
  s.SelectFile(0, kPhoto, kParent);
  cv::Mat picture = cv::Mat::zeros(50, 100, CV_8UC1);  // a tenth of the photo, stretched over it
  EXPECT_FALSE(s.AddMask(picture)) << "nothing white, nothing recorded";
  // Stretched ten times, columns 10 to 19 and rows 5 to 9 become columns 100 to 199 and rows 50 to
  // 99 of the photo: x = 150 is inside, x = 99 just outside.
  picture(cv::Rect(10, 5, 10, 5)).setTo(255);
  ASSERT_TRUE(s.AddMask(picture));
  EXPECT_EQ(MaskAt(s.Marks(), {150, 70}), 255);
  EXPECT_EQ(MaskAt(s.Marks(), {99, 70}), 0);
  ASSERT_TRUE(s.RecordLastMark());
  EXPECT_EQ(s.History().back().kind, MarkTool::Mask);

  const QSize large(2000, 1000);
  s.SelectFile(1, large, kParent);
  EXPECT_EQ(s.Marks().operations, std::vector<int>{4});
  // On the doubled photo the block spans columns 200 to 399 and rows 100 to 199. The three points
  // are its last pixel, the one diagonally past it and one just left of it.
  EXPECT_EQ(MaskAt(s.Marks(), {399, 199}, large), 255);
  EXPECT_EQ(MaskAt(s.Marks(), {400, 200}, large), 0);
  EXPECT_EQ(MaskAt(s.Marks(), {199, 150}, large), 0);

  s.SelectFile(0, kPhoto, kParent);
  ASSERT_TRUE(s.Undo());
  EXPECT_FALSE(s.Marks().HasWork());
  EXPECT_TRUE(s.Marks().masks.empty());
}
