// The selection rectangle control and its store, driven with real mouse events offscreen.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "player/ui/move_window_store.h"
#include "player/ui/s_move_window.h"
#include "ui_test_support.h"

using player::MoveWindowStore;
using player::MWBox;
using player::SMoveWindow;

namespace {

// An 800 x 600 area showing a 1920 x 1080 picture: the picture sits at y 75..524.
class MoveWindowTest : public ::testing::Test {
 protected:
  // The store is one instance shared by the whole program, so it is emptied before a test and
  // again in the destructor; rectangles left by one test would shift the indexes and the current
  // one in the next. The second file is there for the test that switches between files.
  MoveWindowTest() {
    Store().Clear();
    Store().AddFiles(2);
    area.resize(800, 600);
    area.show();
  }
  // This body runs before the members are destroyed, so the store deletes its controls while area,
  // their parent, still exists.
  ~MoveWindowTest() override { Store().Clear(); }
  static MoveWindowStore& Store() { return MoveWindowStore::Instance(); }

  // Builds a control that covers the whole area and hands it to the store, which makes it the
  // current one. The source size is set before the box because a new size resets the rectangle to
  // the whole picture and would wipe out a box given earlier.
  SMoveWindow* Make(const QString& box, bool clickCreate = false) {
    auto* w = new SMoveWindow(&area);
    w->setGeometry(0, 0, 800, 600);
    EXPECT_TRUE(w->SetAttribute("srcvideo", "1920,1080"));
    if (!box.isEmpty()) EXPECT_TRUE(w->SetAttribute("movewindow", box));
    if (clickCreate) w->SetAttribute("clickcreate", "1");
    Store().Add(w);
    return w;
  }
  // Press at from, move through to, release at to: on the topmost control, as the user's mouse.
  void Drag(QPoint from, QPoint to) {
    // The controls fill the area from 0,0, so a point in the area is the same point in the control
    // and needs no mapping. Equal from and to points make a plain click.
    QWidget* top = area.childAt(from);
    ASSERT_NE(top, nullptr);
    QTest::mousePress(top, Qt::LeftButton, {}, from);
    // A stop halfway makes the control follow a path of several moves instead of one jump.
    QTest::mouseMove(top, (from + to) / 2);
    QTest::mouseMove(top, to);
    QTest::mouseRelease(top, Qt::LeftButton, {}, to);
  }

  uitest::AppGuard appGuard;
  QWidget area;
};

}  // namespace

TEST_F(MoveWindowTest, ClickAndDragDrawsAPendingRectangleAndAClickAloneDrawsNothing) {
  SMoveWindow* w = Make({}, true);
  QSignalSpy created(w, &SMoveWindow::Created);
  EXPECT_FALSE(w->IsValid());
  // Without a box and with clickcreate on, the control has no rectangle at all until a drag draws
  // one.
  EXPECT_EQ(w->RectInArea(), MWBox{});

  Drag({300, 300}, {300, 300});  // a click
  EXPECT_TRUE(w->IsPending());
  EXPECT_EQ(created.count(), 0);

  Drag({400, 300}, {200, 100});  // dragged up-left: normalised
  ASSERT_EQ(created.count(), 1);
  EXPECT_TRUE(w->IsValid());
  // The left edge is the smaller x, 200, and the top is the smaller y, 100, less the 75 pixels
  // above the picture: 25.
  EXPECT_EQ(w->RectInArea(), (MWBox{200, 25, 200, 200}));
  const QList<QVariant> args = created.takeFirst();
  EXPECT_EQ(args.at(0).toInt(), 200);
  EXPECT_EQ(args.at(1).toInt(), 25);  // relative to the picture area
  // One control pixel is 1920 / 800 = 2.4 source pixels, so 200, 25, 200, 200 becomes 480, 60,
  // 480, 480.
  EXPECT_EQ(w->Box(), (MWBox{480, 60, 480, 480}));
}

TEST_F(MoveWindowTest, MovingAgainstTheRightEdgeEndsTheBoxAtTheSourcesEdge) {
  SMoveWindow* w = Make("480,270,480,270");  // control 200,187 .. 400,299
  QSignalSpy moved(w, &SMoveWindow::PosChanged);
  QSignalSpy started(w, &SMoveWindow::ChangeStarted);
  // The release point lies far beyond the 800 pixel area, so the move has to be stopped by the
  // source's edge and not by where the mouse ends.
  Drag({300, 240}, {2000, 240});
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started.first().at(0).toInt(), 480);  // the box before the change
  ASSERT_GE(moved.count(), 1);
  EXPECT_EQ(w->Box().w, 480);
  // The width stays 480 and x stops at 1920 - 480 = 1440; the box is pushed against the edge and
  // not squeezed.
  EXPECT_EQ(w->Box().x, 1920 - 480);
  EXPECT_EQ(w->Box().h, 270);
  EXPECT_EQ(moved.last().at(0).toInt(), 1440);
}

TEST_F(MoveWindowTest, EdgeAndCornerBandsResizeAndCursorsFollow) {
  SMoveWindow* w = Make("480,270,480,270");
  const MWBox before = w->Box();
  Drag({405, 304}, {600, 400});  // just outside the bottom-right corner
  EXPECT_EQ(w->Box().x, before.x);
  EXPECT_EQ(w->Box().y, before.y);
  EXPECT_GT(w->Box().w, before.w);
  EXPECT_GT(w->Box().h, before.h);
  // The edge goes to the mouse itself. The press was 5 pixels outside the edge at 400, and keeping
  // that offset would end at 595 instead of 600.
  EXPECT_EQ(w->WindowRect().right, 600);
  EXPECT_EQ(w->WindowRect().bottom, 400);

  QTest::mouseMove(w, {300, 250});
  EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
  // The band reaches outside the box: 3 pixels left of it still counts as the left edge.
  QTest::mouseMove(w, {w->WindowRect().left - 3, 250});
  EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
  QTest::mouseMove(w, {300, w->WindowRect().top - 3});
  EXPECT_EQ(w->cursor().shape(), Qt::SizeVerCursor);
  QTest::mouseMove(w, {w->WindowRect().left - 3, w->WindowRect().top - 3});
  EXPECT_EQ(w->cursor().shape(), Qt::SizeFDiagCursor);
}

TEST_F(MoveWindowTest, WithoutResizeOnlyMovingIsPossible) {
  SMoveWindow* w = Make("480,270,480,270");
  ASSERT_TRUE(w->SetAttribute("resize", "false"));
  const MWBox before = w->Box();
  Drag({405, 304}, {600, 400});  // the corner band: nothing
  EXPECT_EQ(w->Box(), before);
  QTest::mouseMove(w, {300, 250});
  EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
  QTest::mouseMove(w, {w->WindowRect().left - 3, 250});
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  // 50 control pixels are 120 source pixels, so the box moves right while its width stays as it
  // was.
  Drag({300, 250}, {350, 250});
  EXPECT_EQ(w->Box().w, before.w);
  EXPECT_GT(w->Box().x, before.x);
}

TEST_F(MoveWindowTest, AttributesParseBooleansAndRejectWrongLists) {
  SMoveWindow* w = Make("0,0,100,100");
  struct Case {
    const char* value;
    bool resize;
  } cases[] = {{"0", false}, {"false", false}, {"FALSE", false}, {"1", true}, {"yes", true}, {"", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(w->SetAttribute("resize", c.value));
    EXPECT_EQ(w->Resizable(), c.resize) << c.value;
  }
  // A list with the wrong number of values, or with values that are not numbers, returns false and
  // leaves the box as it was.
  EXPECT_FALSE(w->SetAttribute("srcvideo", "1920"));
  EXPECT_FALSE(w->SetAttribute("movewindow", "1,2,3"));
  EXPECT_FALSE(w->SetAttribute("ratio", "16,9,1"));
  EXPECT_FALSE(w->SetAttribute("realminsize", "a,b"));
  EXPECT_EQ(w->Box(), (MWBox{0, 0, 100, 100}));
  // A new source size resets the rectangle to the whole picture; a box outside it is not applied.
  ASSERT_TRUE(w->SetAttribute("srcvideo", "640,480"));
  EXPECT_EQ(w->Box(), (MWBox{0, 0, 640, 480}));
  // The result tells that the list could be read, not that the box was applied: 600 + 100 passes
  // the source width of 640, so the whole picture stays selected.
  ASSERT_TRUE(w->SetAttribute("movewindow", "600,0,100,100"));
  EXPECT_EQ(w->Box(), (MWBox{0, 0, 640, 480}));
  // An unknown size shows nothing and converts nothing.
  w->SetSourceSize(0, 0);
  EXPECT_EQ(w->Area().Width(), 0);
  EXPECT_EQ(w->RectInArea(), (MWBox{0, 0, 0, 0}));
}

TEST_F(MoveWindowTest, APressOnAnotherRectangleSelectsIt) {
  SMoveWindow* first = Make("0,0,480,270");        // control 0,75 .. 200,187
  SMoveWindow* second = Make("960,540,480,270");   // control 400,300 .. 600,412
  ASSERT_EQ(Store().Current(), second);
  QSignalSpy changed(first, &SMoveWindow::CurrentChanged);
  // The point lies in the first rectangle and outside the second, which is current, so the
  // selection has to go by the rectangles and not by which control was added last.
  Drag({100, 100}, {100, 100});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().at(0).toInt(), 0);
  EXPECT_EQ(Store().Current(), first);
  EXPECT_EQ(first->Box(), (MWBox{0, 0, 480, 270}));  // selecting does not move it
  // Now a drag on it moves it.
  Drag({100, 100}, {150, 100});
  EXPECT_GT(first->Box().x, 0);
}

TEST_F(MoveWindowTest, StoreKeepsEachFilesRectanglesInStepWithTheList) {
  SMoveWindow* a = Make("0,0,100,100");
  SMoveWindow* b = Make("100,0,100,100");
  SMoveWindow* c = Make("200,0,100,100");
  // A QPointer turns null when its object is deleted, which shows that the store destroys the
  // controls it drops.
  QPointer<SMoveWindow> gone = a;
  Store().Select(2);
  // c moves from index 2 to 1 here, so the current index has to move with it.
  Store().Delete(0);  // an earlier one: the current stays on c
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(Store().Current(), c);
  EXPECT_EQ(Store().Count(0), 2);
  Store().Delete(1);  // the current one: the last becomes current
  EXPECT_EQ(Store().Current(), b);

  auto* other = new SMoveWindow(&area);
  Store().AddTo(1, other);
  // File 0 is the one shown, so a control added to file 1 stays hidden until that file is switched
  // to.
  EXPECT_FALSE(other->isVisible());
  Store().SwitchFile(1);
  EXPECT_TRUE(other->isVisible());
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(Store().Current(), other);

  // Only files 0 and 1 exist, so index 2 is refused.
  EXPECT_FALSE(Store().RemoveFile(2, 0));
  QPointer<SMoveWindow> bGone = b;
  EXPECT_TRUE(Store().RemoveFile(0, 0));  // file 1 moves up and becomes current
  EXPECT_TRUE(bGone.isNull());
  EXPECT_EQ(Store().FileCount(), 1);
  EXPECT_EQ(Store().Current(), other);

  QPointer<SMoveWindow> otherGone = other;
  Store().Clear();
  EXPECT_TRUE(otherGone.isNull());
  EXPECT_EQ(Store().CurrentFile(), -1);
  EXPECT_EQ(Store().FileCount(), 0);
  // An emptied store has no current file (-1); adding files to it makes the first one current
  // again.
  Store().AddFiles(3);
  EXPECT_EQ(Store().CurrentFile(), 0);
}
