/*
 * Checks how recorded marks become a black and white mask, how they are carried to a photo of
 * another size, and how masked pixels are filled in. A MarkSet keeps the shapes in separate lists
 * and their order in operations, with 0 for a view move, 1 for a rectangle, 2 for a stroke, 3 for
 * an eraser group and 4 for an imported mask. BuildMask replays these into pixels, which are
 * compared with a mask painted by plain loops or read one by one. The inpainting tests hand masks
 * to InpaintMarked and compare the result with OpenCV's or with the photo before the call.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "watermark/mark_set.h"
#include "wm_test_support.h"

using watermark::BuildMask;
using watermark::MarkRect;
using watermark::MarkSet;

namespace {

// The expected mask painted with plain loops: each step sets (255) or clears (0) an inclusive
// rectangle.
struct Paint {
  MarkRect rect;
  int value;
};

// Steps are applied in vector order, so a later one wins where two overlap. The loop bounds are
// clamped to the picture, so a step may reach outside it: {-5, -5, 3, 3} paints rows and columns 0
// to 3.
cv::Mat Expected(int rows, int cols, const std::vector<Paint>& steps) {
  cv::Mat m = cv::Mat::zeros(rows, cols, CV_8UC1);
  for (const Paint& p : steps)
    for (int y = std::max(0, p.rect.top); y <= std::min(rows - 1, p.rect.bottom); ++y)
      for (int x = std::max(0, p.rect.left); x <= std::min(cols - 1, p.rect.right); ++x) m.at<uchar>(y, x) = p.value;
  return m;
}

// The size test has to come first: cv::norm throws on matrices of different sizes, and the &&
// keeps it from being called then.
bool SameMask(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

struct MaskCase {
  std::string name;
  MarkSet marks;
  std::vector<Paint> expected;
};

}  // namespace

TEST(MarkSetMask, OperationsReplayInOrderWithRectanglesAndErasers) {
  // Corners are left, top, right, bottom, all inclusive, so big covers columns 10 to 29 and rows
  // 10 to 19. leftHalf spans columns 0 to 19 over all 40 rows; erasing it from big leaves columns
  // 20 to 29.
  const MarkRect big{10, 10, 29, 19};
  const MarkRect leftHalf{0, 0, 19, 39};
  std::vector<MaskCase> cases;
  {
    MaskCase c{"rectangle then eraser over part", {}, {{big, 255}, {leftHalf, 0}}};
    c.marks.AddRect(big);
    c.marks.AddEraseGroup({leftHalf});
    cases.push_back(c);
  }
  {
    MaskCase c{"eraser before the rectangle has no effect on it", {}, {{big, 255}}};
    c.marks.AddEraseGroup({leftHalf});
    c.marks.AddRect(big);
    cases.push_back(c);
  }
  {
    MaskCase c{"a later rectangle covers an erased part again", {}, {{big, 255}, {leftHalf, 0}, {{12, 12, 14, 14}, 255}}};
    c.marks.AddRect(big);
    c.marks.AddEraseGroup({leftHalf});
    c.marks.AddRect({12, 12, 14, 14});
    cases.push_back(c);
  }
  {
    MaskCase c{"move entries consume no mark", {}, {{big, 255}, {{0, 30, 4, 34}, 255}}};
    c.marks.rects = {big, {0, 30, 4, 34}};
    // A 0 must not advance the position in rects: the first 1 takes rects[0] and the second takes
    // rects[1], whatever stands between them.
    c.marks.operations = {0, 1, 0, 0, 1, 0};
    cases.push_back(c);
  }
  {
    MaskCase c{"surplus operations and unknown values are ignored", {}, {{big, 255}}};
    c.marks.rects = {big};
    // One rectangle is stored and no stroke or eraser group, so the second and third 1, and every
    // 2 and 3, find nothing left to draw and must be skipped. 7 and -1 are no known code.
    c.marks.operations = {1, 1, 1, 2, 2, 3, 3, 7, -1};
    cases.push_back(c);
  }
  {
    MaskCase c{"eraser group of several squares", {}, {{big, 255}, {{10, 10, 12, 12}, 0}, {{27, 17, 29, 19}, 0}}};
    c.marks.AddRect(big);
    c.marks.AddEraseGroup({{10, 10, 12, 12}, {27, 17, 29, 19}});
    cases.push_back(c);
  }
  {
    MaskCase c{"rectangles reaching past the photo are clipped", {}, {{{-5, -5, 3, 3}, 255}, {{45, 35, 80, 90}, 255}}};
    c.marks.AddRect({-5, -5, 3, 3});
    c.marks.AddRect({45, 35, 80, 90});
    cases.push_back(c);
  }
  {
    MaskCase c{"no operations: empty mask", {}, {}};
    // Filling rects directly leaves operations empty. Replay is driven by operations, so a shape
    // without an entry there is not painted.
    c.marks.rects = {big};
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    EXPECT_TRUE(SameMask(BuildMask(c.marks, 40, 50), Expected(40, 50, c.expected))) << c.name;
  }
}

TEST(MarkSetMask, StrokesDrawWithTheirWidthAndASinglePointLeavesADot) {
  MarkSet marks;
  marks.AddStroke({QPoint(20, 20)}, 7);                             // a dot of width 7
  marks.AddStroke({QPoint(5, 35), QPoint(45, 35)}, 1);              // a thin horizontal line
  marks.AddStroke({QPoint(40, 5), QPoint(40, 6), QPoint(40, 10)}, 0);  // width 0 still draws
  const cv::Mat mask = BuildMask(marks, 40, 50);

  // The dot covers its centre and its radius, and nothing far from it.
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      if (dx * dx + dy * dy <= 4) EXPECT_EQ(mask.at<uchar>(20 + dy, 20 + dx), 255) << dx << "," << dy;
  EXPECT_EQ(mask.at<uchar>(20, 26), 0);
  EXPECT_EQ(mask.at<uchar>(26, 20), 0);
  // The line: every pixel of row 35 from 5 to 45, rows 33 and 37 untouched.
  for (int x = 5; x <= 45; ++x) {
    EXPECT_EQ(mask.at<uchar>(35, x), 255);
    EXPECT_EQ(mask.at<uchar>(33, x), 0);
    EXPECT_EQ(mask.at<uchar>(37, x), 0);
  }
  // No point is given for rows 7 to 9, so this also shows that neighbouring points of a stroke are
  // joined by a line.
  for (int y = 5; y <= 10; ++y) EXPECT_EQ(mask.at<uchar>(y, 40), 255);
  EXPECT_TRUE(marks.HasWork());
}

TEST(MarkSetMask, HasWorkOnlyWithRectanglePenOrEraser) {
  MarkSet onlyMoves;
  onlyMoves.operations = {0, 0};
  EXPECT_FALSE(onlyMoves.HasWork());
  EXPECT_FALSE(MarkSet{}.HasWork());
  MarkSet eraser;
  // Only the code is set and eraseGroups stays empty, so HasWork has to decide from operations
  // here. The 0 in front must not end its search.
  eraser.operations = {0, 3};
  EXPECT_TRUE(eraser.HasWork());
}

TEST(MarkSetScale, ApplyToAllScalesCoordinatesAndWidths) {
  MarkSet marks;
  marks.AddRect({100, 100, 200, 200});
  marks.AddStroke({QPoint(10, 20), QPoint(500, 250)}, 6);
  marks.AddEraseGroup({{300, 40, 310, 50}});

  const MarkSet twice = watermark::ScaleMarks(marks, QSize(1000, 500), QSize(2000, 1000));
  EXPECT_EQ(twice.rects[0], (MarkRect{200, 200, 400, 400}));
  EXPECT_EQ(twice.strokes[0], (std::vector<QPoint>{QPoint(20, 40), QPoint(1000, 500)}));
  EXPECT_EQ(twice.strokeWidths[0], 12);  // the stroke still covers what it covered
  EXPECT_EQ(twice.eraseGroups[0][0], (MarkRect{600, 80, 620, 100}));
  EXPECT_EQ(twice.operations, marks.operations);

  // Truncated, not rounded; each axis by its own ratio.
  const MarkSet third = watermark::ScaleMarks(marks, QSize(1000, 500), QSize(333, 400));
  // Horizontally 200 x 0.333 is 66.6 and becomes 66, where rounding would give 67. Vertically 100
  // x 0.8 is 80 and 200 x 0.8 is 160.
  EXPECT_EQ(third.rects[0], (MarkRect{33, 80, 66, 160}));
  EXPECT_EQ(third.strokeWidths[0], 3);  // 6 x (0.333 + 0.8) / 2
  const MarkSet same = watermark::ScaleMarks(marks, QSize(1000, 500), QSize(1000, 500));
  EXPECT_EQ(same.rects[0], marks.rects[0]);
  EXPECT_EQ(same.strokeWidths[0], 6);
}

// Unlike coordinates, widths are rounded, not truncated. A width of 1 at a quarter gives 0.25,
// which would round to 0, so the lower limit of 1 applies. With a size that has a zero side there
// is no ratio to use and the width is returned as it came.
TEST(MarkSetScale, StrokeWidthsFollowTheMeanRatioAndStayAtLeastOne) {
  struct Case {
    int width;
    QSize from, to;
    int expected;
  };
  const Case cases[] = {
      {5, {1000, 500}, {4000, 2000}, 20},  // four times larger
      {10, {4000, 2000}, {1000, 500}, 3},  // a quarter: 2.5 rounds up
      {1, {4000, 2000}, {1000, 500}, 1},   // never thinner than one pixel
      {4, {1000, 1000}, {2000, 1000}, 6},  // only the width doubles: the mean is 1.5
      {7, {0, 0}, {2000, 1000}, 7},        // an unknown size leaves it alone
      {7, {2000, 1000}, {0, 1000}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watermark::ScaleStrokeWidth(c.width, c.from, c.to), c.expected)
        << c.width << " " << c.from.width() << "x" << c.from.height() << " -> " << c.to.width() << "x" << c.to.height();
    MarkSet marks;
    marks.AddStroke({QPoint(1, 1)}, c.width);
    EXPECT_EQ(watermark::ScaleMarks(marks, c.from, c.to).strokeWidths[0], c.expected);
  }
}

// Inpainting only the mask's bounding box grown by range + 1 gives exactly the pixels of
// inpainting the whole photo. Random masks of rectangles and strokes, some touching the borders,
// on random smooth photos of 1 and 3 channels, for several radii.
TEST(MarkSetInpaint, CroppedInpaintingIsBitIdenticalToWholeImage) {
  std::mt19937 rng(20261215);
  // Both ends are included, so uniform(0, 1) is an even choice between two kinds of mark. The
  // fixed seed repeats the same sizes and marks on each run with the same standard library.
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The six radii and the five border choices below share no factor, so 60 rounds run each pairing
  // exactly twice. 0.4 and 130 lie outside the 1 to 100 that cv::inpaint limits its rounded radius
  // to, so 1 and 100 take effect there.
  const double radii[] = {10, 1, 3, 0.4, 25, 130};
  for (int round = 0; round < 60; ++round) {
    const int cols = uniform(30, 220), rows = uniform(30, 220);
    const int channels = round % 4 == 3 ? 1 : 3;
    cv::Mat photo(rows, cols, channels == 3 ? CV_8UC3 : CV_8UC1);
    cv::randu(photo, 0, 256);
    cv::GaussianBlur(photo, photo, cv::Size(9, 9), 0);

    MarkSet marks;
    const int marksCount = uniform(1, 4);
    for (int k = 0; k < marksCount; ++k) {
      const int x = uniform(-10, cols), y = uniform(-10, rows);
      if (uniform(0, 1))
        marks.AddRect({x, y, x + uniform(0, 50), y + uniform(0, 50)});
      else
        marks.AddStroke({QPoint(x, y), QPoint(x + uniform(-40, 40), y + uniform(-40, 40))}, uniform(1, 10));
    }
    switch (round % 5) {  // touch each border in turn
      case 0: marks.AddRect({0, 0, 3, rows - 1}); break;
      case 1: marks.AddRect({cols - 2, 5, cols + 5, 20}); break;
      case 2: marks.AddRect({0, rows - 1, cols - 1, rows + 3}); break;
      case 3: marks.AddRect({cols / 2, -4, cols / 2 + 6, 2}); break;
      default: break;
    }
    const double radius = radii[round % std::size(radii)];
    const cv::Mat mask = BuildMask(marks, rows, cols);

    cv::Mat whole;
    cv::inpaint(photo, mask, whole, radius, cv::INPAINT_TELEA);
    cv::Mat cropped = photo.clone();
    ASSERT_TRUE(watermark::InpaintMarked(cropped, mask, radius));

    const cv::Rect window = watermark::InpaintWindow(mask, radius);
    EXPECT_EQ(cv::norm(whole, cropped, cv::NORM_INF), 0)
        << "round " << round << " size " << cols << "x" << rows << " radius " << radius << " window " << window;
  }
}

TEST(MarkSetInpaint, EmptyMaskLeavesThePhotoAndMismatchedMaskIsRefused) {
  cv::Mat photo(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat before = photo.clone();
  EXPECT_TRUE(watermark::InpaintMarked(photo, cv::Mat::zeros(20, 30, CV_8UC1), watermark::kInpaintRadius));
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0);
  EXPECT_TRUE(watermark::InpaintWindow(cv::Mat::zeros(20, 30, CV_8UC1), 10).empty());

  QString error;
  EXPECT_FALSE(watermark::InpaintMarked(photo, cv::Mat::zeros(10, 30, CV_8UC1), 10, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0);
}

TEST(MarkSetInpaint, PicturesOnePixelHighOrWideAreFilledWithoutReadingOutside) {
  // OpenCV's Telea reads outside a one-pixel-high or -wide picture (a 65535 x 1 GIF crashed the
  // remove task at random). Such pictures are cleaned, the rest of them left as it was; a long
  // mark takes the colour around it (OpenCV leaves a mark on the last pixel of a tiny one).
  struct Case {
    int rows, cols;
    cv::Rect marked;
    // False where the mark covers the whole picture, or sits on the last pixel of a tiny one. For
    // those only the unmarked pixels are checked, not the colour the mark ends up with.
    bool filled;
  };
  const std::vector<Case> cases = {
      {1, 65535, cv::Rect(100, 0, 30, 1), true}, {65535, 1, cv::Rect(0, 500, 1, 40), true},
      {1, 300, cv::Rect(10, 0, 5, 1), true},     {1, 2, cv::Rect(0, 0, 1, 1), true},
      {2, 1, cv::Rect(0, 1, 1, 1), false},       {1, 1, cv::Rect(0, 0, 1, 1), false},
      {1, 300, cv::Rect(0, 0, 300, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    for (int channels : {1, 3}) {
      cv::Mat photo(c.rows, c.cols, CV_8UC(channels), cv::Scalar::all(120));
      cv::Mat mask = cv::Mat::zeros(c.rows, c.cols, CV_8UC1);
      photo(c.marked).setTo(cv::Scalar::all(250));
      mask(c.marked).setTo(255);
      const cv::Mat before = photo.clone();
      QString error;
      ASSERT_TRUE(watermark::InpaintMarked(photo, mask, watermark::kInpaintRadius, &error)) << error.toStdString();
      cv::Mat changed;
      // countNonZero takes one channel only, so reshape(1) lays three channels out side by side,
      // in three times as many columns. The cvtColor below repeats each mask value three times,
      // which gives unmarked the same layout for the bitwise and.
      cv::compare(photo.reshape(1), before.reshape(1), changed, cv::CMP_NE);
      cv::Mat unmarked = mask == 0;
      if (channels == 3) cv::cvtColor(unmarked, unmarked, cv::COLOR_GRAY2BGR);
      EXPECT_EQ(cv::countNonZero(changed & unmarked.reshape(1)), 0) << "only the marked pixels change";
      if (c.filled) {
        double lo = 0, hi = 0;
        cv::minMaxLoc(photo(c.marked).clone().reshape(1), &lo, &hi);
        // The surroundings are 120 and the mark was 250, so 110 to 140 accepts a fill close to the
        // surroundings and rejects a mark left in place.
        EXPECT_LE(hi, 140) << "the mark takes the colour around it (it was 250)";
        EXPECT_GE(lo, 110);
      }
    }
  }
}

TEST(MarkSetImportedMask, FilePixelsBrighterThanMidGreyOverBlackAreWhite) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("mask-file");
  struct Pixel {
    QColor colour;
    uchar expected;
  };
  const std::vector<Pixel> pixels = {
      {QColor(255, 255, 255), 255},     {QColor(128, 128, 128), 255}, {QColor(127, 127, 127), 0},
      {QColor(0, 0, 0), 0},             {QColor(255, 255, 255, 0), 0}, {QColor(255, 255, 255, 100), 0},
      {QColor(255, 255, 255, 200), 255}, {QColor(200, 250, 200), 255},
  };
  // The tested pixels fill the middle row, with black rows above and below to show that nothing
  // spills over. ARGB32 keeps alpha apart from the colour: white with alpha 100 over black becomes
  // 100, below the limit, and with alpha 200 becomes 200, above it.
  QImage picture(static_cast<int>(pixels.size()), 3, QImage::Format_ARGB32);
  picture.fill(Qt::black);
  for (size_t i = 0; i < pixels.size(); ++i) picture.setPixelColor(static_cast<int>(i), 1, pixels[i].colour);
  const std::string path = (dir.path() / "mask.png").string();
  ASSERT_TRUE(wmtest::WriteImage(picture, path));

  QString error;
  const cv::Mat mask = watermark::ReadMaskFile(wmtest::FromUtf8(path), &error);
  ASSERT_EQ(mask.size(), cv::Size(picture.width(), 3)) << error.toStdString();
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_EQ(mask.at<uchar>(1, static_cast<int>(i)), pixels[i].expected) << "pixel " << i;
  EXPECT_EQ(cv::countNonZero(mask.row(0)) + cv::countNonZero(mask.row(2)), 0);

  EXPECT_TRUE(watermark::ReadMaskFile(wmtest::FromUtf8((dir.path() / "none.png").string()), &error).empty());
  EXPECT_FALSE(error.isEmpty());
}

TEST(MarkSetImportedMask, AMaskIsStretchedOverThePhotoAndCarriedLikeTheOtherMarks) {
  // A white block at (100..199, 50..99) of a 1000 x 500 picture.
  cv::Mat picture = cv::Mat::zeros(500, 1000, CV_8UC1);
  picture(cv::Rect(100, 50, 100, 50)).setTo(255);
  MarkSet marks;
  marks.AddMask(watermark::MaskOver(picture, {1000, 500}));
  EXPECT_TRUE(marks.HasWork());
  EXPECT_EQ(marks.operations, std::vector<int>{4});
  EXPECT_TRUE(SameMask(BuildMask(marks, 500, 1000), picture));

  struct Target {
    QSize size;
    MarkRect block;  // inclusive, where the white block must land
  };
  // With inclusive ends the far edge scales as (199 + 1) x 2 - 1 = 399, not 199 x 2 = 398. The
  // last target stretches only the width, by three: columns 300 to 599, rows still 50 to 99.
  for (const Target& t : {Target{{2000, 1000}, {200, 100, 399, 199}}, Target{{500, 250}, {50, 25, 99, 49}},
                          Target{{3000, 500}, {300, 50, 599, 99}}}) {
    SCOPED_TRACE(t.size.width());
    const MarkSet scaled = watermark::ScaleMarks(marks, {1000, 500}, t.size);
    EXPECT_TRUE(SameMask(BuildMask(scaled, t.size.height(), t.size.width()),
                         Expected(t.size.height(), t.size.width(), {{t.block, 255}})));
  }

  // A picture of another size than the photo is stretched over it; a later eraser clears part of it.
  MarkSet stretched;
  // Doubling puts the block at columns 200 to 399 and rows 100 to 199; the eraser takes columns
  // 200 to 299, which leaves 300 to 399.
  stretched.AddMask(watermark::MaskOver(picture, {2000, 1000}));
  stretched.AddEraseGroup({{200, 100, 299, 199}});
  EXPECT_TRUE(SameMask(BuildMask(stretched, 1000, 2000), Expected(1000, 2000, {{{300, 100, 399, 199}, 255}})));

  EXPECT_TRUE(watermark::MaskOver(cv::Mat::zeros(10, 10, CV_8UC1), {10, 10}).area.empty()) << "no white pixel";
}
