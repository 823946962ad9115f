// The seek bar under the preview, driven with real mouse events offscreen.
#include <gtest/gtest.h>

#include <QHash>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "player/ui/s_play_bar.h"
#include "ui_test_support.h"

using player::SPlayBar;

namespace {

// A 560 x 36 bar at (20, 40) in a 600 x 100 window, range 0..10000.
class PlayBarTest : public ::testing::Test {
 protected:
  PlayBarTest() {
    window.resize(600, 100);
    bar = new SPlayBar(&window);
    bar->setGeometry(20, 40, 560, 36);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QObject::connect(bar, &SPlayBar::PosNotify, [this](int code, int value) {
      EXPECT_EQ(code, 3);
      seen.push_back({value, bar->IsDragging()});
    });
  }

  // Where a value lies on the rail, and the value the rail gives at x, by the bar's rule:
  // (x - rail start) * (max - min + 1) / rail length + min, clamped.
  int X(int value) const {
    const QRect r = bar->RailRect();
    return r.left() + value * r.width() / bar->Maximum();
  }
  int ValueAtX(int x) const {
    const QRect r = bar->RailRect();
    return std::clamp((x - r.left()) * (bar->Maximum() + 1) / r.width(), 0, bar->Maximum());
  }
  int Cy() const { return bar->RailRect().top() + bar->RailRect().height() / 2; }

  // Press at from, move in steps to each of through, release at to (no move reaches to first).
  void Drag(QPoint from, std::vector<QPoint> through, QPoint to) {
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (QPoint p : through) QTest::mouseMove(bar, p);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
  }

  struct Seen {
    int value;
    bool dragging;
  };
  // The notifications a page would seek on: those raised while nothing is dragged.
  std::vector<int> Seeks() const {
    std::vector<int> out;
    for (const Seen& s : seen)
      if (!s.dragging) out.push_back(s.value);
    return out;
  }

  // Near-black pixels in the bar's top-left band, where the hover time is written.
  int DarkPixelsTopLeft() {
    const QImage img = window.grab().toImage();
    int n = 0;
    for (int y = 40; y < 40 + 14; ++y)
      for (int x = 20; x < 20 + 120; ++x) n += qGray(img.pixel(x, y)) < 80;
    return n;
  }

  uitest::AppGuard appGuard;
  QWidget window;
  SPlayBar* bar = nullptr;
  std::vector<Seen> seen;
};

bool Near(QColor a, QColor b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST_F(PlayBarTest, HoverWritesTheTimeUnderTheMouseAndLeavingClearsIt) {
  struct Case {
    int64_t durationUs;
    bool atEnd;  // mouse past the rail's end (the maximum), else before its start
    const char* text;
  };
  const Case cases[] = {
      {0, true, "00:00:00.0"},
      {59950000, true, "00:00:59.9"},
      {3723400000, true, "01:02:03.4"},
      {3723400000, false, "00:00:00.0"},
      {INT64_MIN, true, "未知"},
      {-1, false, "未知"},
  };
  const QRect rail = bar->RailRect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bar->SetDurationUs(c.durationUs);
    QTest::mouseMove(bar, QPoint(c.atEnd ? rail.right() + 4 : rail.left() - 4, Cy()));
    EXPECT_TRUE(bar->IsHovering());
    EXPECT_EQ(bar->HoverText(), QString::fromUtf8(c.text));
    EXPECT_GT(DarkPixelsTopLeft(), 20);

    QTest::mouseMove(&window, QPoint(300, 5));  // off the bar, inside the window
    EXPECT_FALSE(bar->IsHovering());
    EXPECT_TRUE(bar->HoverText().isEmpty());
    EXPECT_EQ(DarkPixelsTopLeft(), 0);
  }
  EXPECT_TRUE(seen.empty());  // hovering changes nothing
}

// WCAG relative luminance and contrast ratio.
double Luminance(QRgb c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Over the dark video pane the hover time must read: its glyphs against what lies behind them
// (the most common colour where it is written) at least 4.5:1.
TEST_F(PlayBarTest, HoverTimeReadsOverTheDarkVideoPane) {
  QPalette dark = window.palette();
  dark.setColor(QPalette::Window, QColor(0x1E, 0x22, 0x2B));  // the video pane
  window.setPalette(dark);
  window.setAutoFillBackground(true);
  bar->SetDurationUs(3723400000);
  const QRect rail = bar->RailRect();
  QTest::mouseMove(bar, QPoint(rail.right() + 4, Cy()));
  ASSERT_EQ(bar->HoverText(), "01:02:03.4");
  const QImage img = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QFont f = bar->font();
  f.setPixelSize(12);
  const QFontMetrics fm(f);
  const QRect text(20, 40, fm.horizontalAdvance(bar->HoverText()), fm.height());
  QHash<QRgb, int> counts;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x) ++counts[img.pixel(x, y)];
  QRgb background = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) most = it.value(), background = it.key();
  double best = 1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, Contrast(it.key(), background));
  EXPECT_GE(best, 4.5);
}

TEST_F(PlayBarTest, ClickOnTheRailJumpsThereAndNotifiesOnce) {
  bar->SetValue(2000);
  const QRect rail = bar->RailRect();
  for (int x : {rail.left() - 8, rail.left() + rail.width() / 2, rail.left() + rail.width() * 9 / 10, rail.right() + 8}) {
    SCOPED_TRACE(x);
    seen.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, Cy()));
    const int expected = ValueAtX(x);
    EXPECT_EQ(bar->Value(), expected);
    EXPECT_EQ(Seeks(), std::vector<int>{expected});
    EXPECT_EQ(seen.size(), 1u);
  }
  EXPECT_EQ(ValueAtX(rail.left() - 8), 0);
  EXPECT_EQ(ValueAtX(rail.right() + 8), 10000);
}

TEST_F(PlayBarTest, ValueDragSeeksOnceAtTheReleasePoint) {
  bar->SetValue(2000);
  const QPoint thumb(X(2000), Cy());
  const QPoint release(thumb.x() + 150, Cy() + 6);
  Drag(thumb, {thumb + QPoint(40, 0), thumb + QPoint(120, 3)}, release);

  EXPECT_FALSE(bar->IsDragging());
  EXPECT_EQ(bar->Value(), ValueAtX(release.x()));
  EXPECT_EQ(Seeks(), std::vector<int>{ValueAtX(release.x())});
  ASSERT_GE(seen.size(), 3u);  // the bar follows the mouse during the drag, for the time text
  EXPECT_EQ(seen[0].value, ValueAtX(thumb.x() + 40));
  EXPECT_TRUE(seen[0].dragging);

  // A press and release on the thumb without a move seeks once, where the thumb is.
  seen.clear();
  const QPoint now(X(bar->Value()), Cy());
  Drag(now, {}, now);
  EXPECT_EQ(Seeks(), std::vector<int>{ValueAtX(release.x())});
}

TEST_F(PlayBarTest, FractionsFromPlaybackWaitWhileTheThumbIsHeld) {
  bar->SetValue(2000);
  const QPoint thumb(X(2000), Cy());
  QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
  QTest::mouseMove(bar, thumb + QPoint(30, 0));
  const int held = bar->Value();
  bar->SetFraction(0.9);
  EXPECT_EQ(bar->Value(), held);
  EXPECT_TRUE(bar->HoverText().isEmpty());  // no time tip over a held thumb
  QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb + QPoint(30, 0));

  const size_t notified = seen.size();
  bar->SetFraction(0.25);
  EXPECT_EQ(bar->Value(), 2500);
  bar->SetFraction(-1);
  EXPECT_EQ(bar->Value(), 2500);
  bar->SetFraction(1.0);
  EXPECT_EQ(bar->Value(), 10000);
  EXPECT_EQ(seen.size(), notified);  // playback moving the bar is not the user's change
}

TEST_F(PlayBarTest, MarkersStopAtEachOther) {
  struct Case {
    SPlayBar::Thumb which;
    int toX;  // far past the other marker
    int start, end;
  };
  const QRect rail = bar->RailRect();
  const Case cases[] = {
      {SPlayBar::Thumb::Start, rail.right() + 30, 2999, 3000},
      {SPlayBar::Thumb::End, rail.left() - 30, 1000, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    ASSERT_TRUE(bar->SetAttribute("startthumb", "#12B886"));
    ASSERT_TRUE(bar->SetAttribute("endthumb", "#F25555"));
    ASSERT_TRUE(bar->SetAttribute("startpoint", "0x3E8"));
    ASSERT_TRUE(bar->SetAttribute("endpoint", "3000"));
    bar->SetValue(6000);
    seen.clear();

    // Grab the marker's bracket above the rail; the value thumb is far away.
    const int markerX = X(c.which == SPlayBar::Thumb::Start ? 1000 : 3000);
    const QPoint grab(markerX, Cy() - 8);
    QTest::mousePress(bar, Qt::LeftButton, {}, grab);
    EXPECT_EQ(bar->Dragged(), c.which);
    for (int i = 1; i <= 8; ++i) QTest::mouseMove(bar, QPoint(grab.x() + (c.toX - grab.x()) * i / 8, grab.y()));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(c.toX, grab.y()));

    EXPECT_EQ(bar->StartPoint(), c.start);
    EXPECT_EQ(bar->EndPoint(), c.end);
    const int follows = c.which == SPlayBar::Thumb::Start ? c.start : c.end;
    EXPECT_EQ(bar->Value(), follows);  // the value follows the dragged marker
    EXPECT_EQ(Seeks(), std::vector<int>{follows});
  }
}

TEST_F(PlayBarTest, AttributesTakeDecimalAndHexText) {
  struct Case {
    const char *name, *text;
    bool ok;
    int expected;  // read back through the property
  };
  const Case cases[] = {
      {"startpoint", "0x10", true, 16},   {"endpoint", " 2500 ", true, 2500}, {"buttonwidth", "0X1a", true, 26},
      {"startpoint", "-0x10", true, -16}, {"endpoint", "12abc", false, 2500}, {"endpoint", "", false, 2500},
      {"buttonwidth", "--3", false, 26},  {"nosuchthing", "1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.text);
    EXPECT_EQ(bar->SetAttribute(c.name, c.text), c.ok);
    if (QString(c.name) != "nosuchthing") EXPECT_EQ(bar->property(c.name).toInt(), c.expected);
  }
  EXPECT_TRUE(bar->SetAttribute("playSkin", "#FF0000"));
  EXPECT_EQ(bar->PlaySkin(), "#FF0000");
}

TEST_F(PlayBarTest, PaintsThePlayedPartTheRangeAndDistinctMarkers) {
  const QColor rail(0xDC, 0xE1, 0xEC), played(0x32, 0x5E, 0xFB), start(0x12, 0xB8, 0x86), end(0xF2, 0x55, 0x55);
  bar->SetValue(5000);
  auto at = [&](int x, int y) { return QColor(window.grab().toImage().pixel(20 + x, 40 + y)); };
  EXPECT_TRUE(Near(at(X(2500), Cy()), played));
  EXPECT_TRUE(Near(at(X(7500), Cy()), rail));
  EXPECT_FALSE(Near(at(X(1000) - 1, Cy() - 8), start));  // no markers without both skins

  bar->SetStartThumb("#12B886");
  EXPECT_FALSE(bar->MarkersShown());
  bar->SetEndThumb("#F25555");
  bar->SetStartPoint(1000);
  bar->SetEndPoint(8000);
  EXPECT_TRUE(Near(at(X(1000) - 1, Cy() - 8), start));
  EXPECT_TRUE(Near(at(X(8000) + 1, Cy() - 8), end));
  // The value thumb: a white disc with a blue ring.
  EXPECT_TRUE(Near(at(X(5000), Cy()), Qt::white));
  EXPECT_TRUE(Near(at(X(5000) + 6, Cy()), played, 60));
}

