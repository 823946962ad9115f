// Unblending semi-transparent marks: the model with a known mark, the batch and one-photo
// estimates, and detection, on small photo-like fixtures with marks laid over them by the test.
// Every result is compared with the photo as it was before the mark (PSNR over the mark's
// footprint), and with what plain inpainting gives there.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "deblend_fixtures.h"
#include "test_support.h"
#include "watermark/batch_mark_estimator.h"
#include "watermark/mark_detector.h"
#include "watermark/mark_set.h"
#include "watermark/mark_solver.h"
#include "watermark/one_colour_estimator.h"
#include "watermark/unblend.h"
#include "wm_test_support.h"

using namespace deblendtest;

namespace {

// The mark as the test laid it: over area, opacity x coverage, one colour.
watermark::MarkEstimate KnownMark(const cv::Mat& coverage, cv::Rect area, cv::Vec3f colour, float opacity) {
  watermark::MarkEstimate m;
  m.areaPx = area;
  m.alpha = coverage(area) * opacity;
  m.colour = cv::Mat(area.size(), CV_32FC3, cv::Scalar(colour[0], colour[1], colour[2]));
  return m;
}

double TeleaPsnr(const cv::Mat& marked, const cv::Mat& clean, const cv::Mat& footprint) {
  cv::Mat filled = marked.clone(), grown;
  cv::dilate(footprint, grown, cv::Mat());
  EXPECT_TRUE(watermark::InpaintMarked(filled, grown, watermark::kInpaintRadius));
  return PsnrOver(filled, clean, footprint);
}

// Pixels (any channel) that differ between a and b outside area.
int ChangedOutside(const cv::Mat& a, const cv::Mat& b, cv::Rect area) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::Mat changed;
  cv::transform(diff, changed, cv::Matx13f(1, 1, 1));
  changed = changed > 0;
  changed(area).setTo(0);
  return cv::countNonZero(changed);
}

struct MarkCase {
  const char* name;
  cv::Vec3f colour;  // B, G, R
  float opacity;
};

const MarkCase kMarkCases[] = {
    {"white 20 %", {255, 255, 255}, 0.2f},
    {"white 60 %", {255, 255, 255}, 0.6f},
    {"black 40 %", {0, 0, 0}, 0.4f},
    {"orange 50 %", {30, 140, 250}, 0.5f},
};

const cv::Rect kTextBox(20, 30, 160, 60);
const cv::Rect kMarkArea(14, 24, 172, 72);

}  // namespace

TEST(Unblend, KnownMarkGivesThePhotoBackWithinRounding) {
  wmtest::ScopedApp app;
  const cv::Mat clean = PhotoLike(200, 120, 1);
  const cv::Mat coverage = TextCoverage(clean.size(), kTextBox);
  const cv::Mat footprint = Footprint(coverage);
  for (const MarkCase& c : kMarkCases) {
    SCOPED_TRACE(c.name);
    const cv::Mat marked = Blend(clean, coverage, c.colour, c.opacity);
    const watermark::MarkEstimate mark = KnownMark(coverage, kMarkArea, c.colour, c.opacity);
    // The exact inverse: I's rounding by half a level comes back amplified by 1 / (1 - a).
    cv::Mat exact = marked.clone();
    watermark::UnblendExact(exact, mark);
    cv::Mat diff;
    cv::absdiff(exact, clean, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, std::ceil(0.5 / (1 - c.opacity)) + 1);
    // The whole removal: the residue checks may fill a few pixels, the rest is given back.
    cv::Mat removed = marked.clone();
    watermark::UnblendCounts counts;
    ASSERT_TRUE(watermark::UnblendMark(removed, mark, watermark::RemoveMethod::Telea, &counts));
    const double psnr = PsnrOver(removed, clean, footprint);
    EXPECT_GT(psnr, 45.0);
    EXPECT_GT(psnr, TeleaPsnr(marked, clean, footprint) + 15);
    EXPECT_GT(counts.unblendedPx, cv::countNonZero(footprint) * 9 / 10);
    EXPECT_EQ(ChangedOutside(removed, marked, kMarkArea), 0);
  }
}

// The estimates judge thousands of trial opacities by the edges they leave; the count made without
// the unblended picture must be the count on it, wherever the judged pixels lie.
TEST(MarkSolver, TrialEdgeCountIsTheCountOnTheUnblendedPicture) {
  wmtest::ScopedApp app;
  const cv::Mat clean = PhotoLike(120, 80, 3);
  const cv::Mat coverage = TextCoverage(clean.size(), cv::Rect(10, 20, 100, 40));
  cv::Mat picture;
  Blend(clean, coverage, {255, 255, 255}, 0.5f).convertTo(picture, CV_32FC3);
  const cv::Mat alpha = coverage * 0.5;
  cv::Mat ring = cv::Mat::zeros(clean.size(), CV_8UC1), corner = ring.clone(), edges = ring.clone();
  cv::rectangle(ring, cv::Rect(8, 18, 104, 44), cv::Scalar(255), 3);
  corner(cv::Rect(90, 60, 30, 20)).setTo(255);  // touches the right and bottom edges
  cv::dilate(coverage > 0.3f, edges, cv::Mat());
  edges &= ~(coverage > 0.9f);
  struct Case {
    const char* name;
    cv::Mat where;
    float scale;
    cv::Vec3f colour;
  };
  const Case cases[] = {
      {"everywhere", cv::Mat(), 1.0f, {255, 255, 255}},
      {"ring, weaker", ring, 0.8f, {255, 255, 255}},
      {"corner, past opaque", corner, 1.9f, {255, 255, 255}},
      {"stroke edges, another colour", edges, 1.1f, {30, 140, 250}},
      {"nothing", cv::Mat::zeros(clean.size(), CV_8UC1), 1.0f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double direct = watermark::GradientCost(watermark::UnblendedFloat(picture, alpha * c.scale, c.colour), c.where);
    EXPECT_NEAR(watermark::UnblendedCost(picture, alpha, c.scale, c.colour, c.where), direct, 1e-6 * (1 + direct));
    EXPECT_NEAR(watermark::TrialEdgeCost(picture, alpha, c.where)(c.scale, c.colour), direct, 1e-6 * (1 + direct));
  }
}

TEST(Unblend, OpaquePartsAreFilledWithoutASeam) {
  wmtest::ScopedApp app;
  // A smooth photo: any seam between filled and unblended pixels would stand out.
  const cv::Mat clean = FromImage(wmtest::Gradient(200, 120));
  cv::Mat coverage = cv::Mat::zeros(clean.size(), CV_32FC1);
  coverage(cv::Rect(40, 30, 120, 60)).setTo(0.5f);
  coverage(cv::Rect(80, 45, 40, 30)).setTo(1.0f);  // opaque core: opacity 1 there
  cv::Mat marked = clean.clone();
  for (int y = 0; y < clean.rows; ++y)
    for (int x = 0; x < clean.cols; ++x) {
      const float a = coverage.at<float>(y, x);
      for (int c = 0; c < 3; ++c)
        marked.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(std::lround((1 - a) * clean.at<cv::Vec3b>(y, x)[c] + a * 240));
    }
  watermark::MarkEstimate mark;
  mark.areaPx = cv::Rect(30, 20, 140, 80);
  mark.alpha = coverage(mark.areaPx).clone();
  mark.colour = cv::Mat(mark.areaPx.size(), CV_32FC3, cv::Scalar(240, 240, 240));
  cv::Mat removed = marked.clone();
  watermark::UnblendCounts counts;
  ASSERT_TRUE(watermark::UnblendMark(removed, mark, watermark::RemoveMethod::Telea, &counts));
  EXPECT_GE(counts.filledPx, 40 * 30);
  // Close to the photo everywhere under the mark, the opaque core included (it was pure 240).
  EXPECT_LT(wmtest::MeanDifference(ToImage(removed), ToImage(clean), QRect(80, 45, 40, 30)), 4.0);
  EXPECT_LT(wmtest::MeanDifference(ToImage(removed), ToImage(clean), QRect(40, 30, 120, 60)), 2.0);
  // No seam where the fill meets the unblended pixels: across the core's border (three pixels
  // either side) no step between neighbours is larger than the photo's own steps plus a little.
  const cv::Rect core(80, 45, 40, 30);
  int photoStep = 0, resultStep = 0;
  for (int y = core.y - 3; y < core.br().y + 3; ++y)
    for (int x = core.x - 3; x < core.br().x + 3; ++x) {
      const bool nearBorder = x < core.x + 3 || x >= core.br().x - 4 || y < core.y + 3 || y >= core.br().y - 4;
      if (!nearBorder) continue;
      for (int c = 0; c < 3; ++c) {
        photoStep = std::max({photoStep, std::abs(clean.at<cv::Vec3b>(y, x + 1)[c] - clean.at<cv::Vec3b>(y, x)[c]),
                              std::abs(clean.at<cv::Vec3b>(y + 1, x)[c] - clean.at<cv::Vec3b>(y, x)[c])});
        resultStep = std::max({resultStep, std::abs(removed.at<cv::Vec3b>(y, x + 1)[c] - removed.at<cv::Vec3b>(y, x)[c]),
                               std::abs(removed.at<cv::Vec3b>(y + 1, x)[c] - removed.at<cv::Vec3b>(y, x)[c])});
      }
    }
  EXPECT_LE(resultStep, photoStep + 3);
  EXPECT_EQ(ChangedOutside(removed, marked, mark.areaPx), 0);
}

namespace {

// A batch on disk: count photos of one size with the same mark (each moved by up to two pixels),
// written as PNG. Returns the clean photos and the coverage each photo got.
struct Batch {
  std::vector<std::string> paths;
  std::vector<cv::Mat> clean, coverage, marked;
};

Batch MakeBatch(const testsupport::ScratchDir& dir, int count, cv::Size size, cv::Rect box, cv::Vec3f colour,
                float opacity, const char* ext = "png", int quality = 95) {
  Batch b;
  cv::RNG rng(5);
  for (int k = 0; k < count; ++k) {
    const cv::Point drift(rng.uniform(-2, 3), rng.uniform(-2, 3));
    b.clean.push_back(PhotoLike(size.width, size.height, 100 + k));
    b.coverage.push_back(TextCoverage(size, box + drift));
    b.marked.push_back(Blend(b.clean.back(), b.coverage.back(), colour, opacity));
    b.paths.push_back(dir.file("p" + std::to_string(k) + "." + ext));
    EXPECT_TRUE(wmtest::WriteImage(ToImage(b.marked.back()), b.paths.back(), quality));
  }
  return b;
}

std::vector<QString> Paths(const std::vector<std::string>& paths) {
  std::vector<QString> out;
  for (const auto& p : paths) out.push_back(QString::fromStdString(p));
  return out;
}

}  // namespace

TEST(UnblendBatch, EstimateFromABatchGivesThemBackWhateverTheMarksColour) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("unblend-batch");
  struct Case {
    const char* name;
    cv::Vec3f colour;
    float opacity;
    const char* ext;
    double minPsnr;
    double minGain;  // over Telea, dB; not measured when 0
    int photos = 10;
    cv::Size size{240, 160};
    cv::Rect box{40, 60, 160, 40};
  };
  const Case cases[] = {
      {"white 40 % PNG", {255, 255, 255}, 0.4f, "png", 38.0, 12.0},
      // JPEG's ringing along the mark's edges comes back amplified: better than Telea, not by much.
      {"white 40 % JPEG", {255, 255, 255}, 0.4f, "jpg", 25.0, 1.5},
      // Black and coloured marks: their colour is found from the batch, not assumed.
      {"black 40 % PNG", {0, 0, 0}, 0.4f, "png", 34.0, 8.0, 16},
      {"orange 50 % PNG", {30, 140, 250}, 0.5f, "png", 34.0, 8.0, 16},
      // Unless the strokes' borders are evened out, JPEG's ringing there comes back amplified.
      {"black 40 % JPEG", {0, 0, 0}, 0.4f, "jpg", 28.0, 0, 16},
      // A mark too large to be estimated at full size: estimated on the photos scaled down, its
      // edges scaled up must not leave a halo along every stroke.
      {"white 40 % PNG, large", {255, 255, 255}, 0.4f, "png", 31.5, 0, 5, {1400, 700}, {100, 420, 1200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Batch b = MakeBatch(dir, c.photos, c.size, c.box, c.colour, c.opacity, c.ext, 92);
    // The region given roughly: the text's box grown by about ten pixels.
    watermark::BatchMarkEstimator estimator(Paths(b.paths), QSize(c.size.width, c.size.height),
                                            {watermark::MarkRegion{cv::Rect(c.box.x - 12, c.box.y - 12, c.box.width + 24,
                                                                            c.box.height + 24), {}}});
    ASSERT_EQ(estimator.Run(), watermark::EstimateStatus::Ok);
    double worst = 99, worstGain = 99;
    for (size_t k = 0; k < b.paths.size(); ++k) {
      const watermark::BatchPhotoResult& r = estimator.Results()[k];
      ASSERT_TRUE(r.failure.isEmpty()) << r.failure.toStdString();
      ASSERT_TRUE(r.carriesMark) << k;
      cv::Mat photo = FromImage(wmtest::ReadImage(b.paths[k]));
      const cv::Mat input = photo.clone();
      for (const auto& m : r.marks) ASSERT_TRUE(watermark::UnblendMark(photo, m, watermark::RemoveMethod::Telea));
      const cv::Mat footprint = Footprint(b.coverage[k]);
      const double psnr = PsnrOver(photo, b.clean[k], footprint);
      worst = std::min(worst, psnr);
      if (c.minGain > 0) worstGain = std::min(worstGain, psnr - TeleaPsnr(input, b.clean[k], footprint));
    }
    printf("%s: worst %.2f dB, worst gain over Telea %.2f dB\n", c.name, worst, worstGain);
    EXPECT_GT(worst, c.minPsnr);
    if (c.minGain > 0) EXPECT_GT(worstGain, c.minGain);
  }
}

TEST(UnblendBatch, PhotoWithoutTheMarkIsToldApartAndADamagedOneFailsAlone) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("unblend-batch-odd");
  const cv::Size size(240, 160);
  Batch b = MakeBatch(dir, 6, size, cv::Rect(40, 60, 160, 40), {255, 255, 255}, 0.4f);
  const std::string plain = dir.file("plain.png");
  ASSERT_TRUE(wmtest::WriteImage(ToImage(PhotoLike(240, 160, 999)), plain));
  // A PNG whose header is fine and whose pixels are cut off.
  QByteArray png = wmtest::EncodeImage(ToImage(PhotoLike(240, 160, 998)), "png");
  const std::string damaged = dir.file("damaged.png");
  ASSERT_TRUE(wmtest::WriteBytes(damaged, png.left(png.size() / 3)));
  std::vector<std::string> all = b.paths;
  all.insert(all.begin() + 2, plain);
  all.insert(all.begin() + 4, damaged);
  watermark::BatchMarkEstimator estimator(Paths(all), QSize(size.width, size.height),
                                          {watermark::MarkRegion{cv::Rect(28, 48, 184, 64), {}}});
  ASSERT_EQ(estimator.Run(), watermark::EstimateStatus::Ok);
  const auto& results = estimator.Results();
  ASSERT_EQ(results.size(), all.size());
  EXPECT_FALSE(results[2].carriesMark);
  EXPECT_TRUE(results[2].failure.isEmpty());
  EXPECT_FALSE(results[4].failure.isEmpty());
  size_t next = 0;
  for (size_t k = 0; k < all.size(); ++k) {
    if (k == 2 || k == 4) continue;
    EXPECT_TRUE(results[k].carriesMark) << k;
    // Photos of one size share one copy of the mark's maps: a batch of large photos holds the
    // mark once, not once a photo.
    ASSERT_EQ(results[k].marks.size(), 1u);
    EXPECT_EQ(results[k].marks[0].alpha.data, results[0].marks[0].alpha.data) << k;
    cv::Mat photo = FromImage(wmtest::ReadImage(all[k]));
    for (const auto& m : results[k].marks) ASSERT_TRUE(watermark::UnblendMark(photo, m, watermark::RemoveMethod::Telea));
    EXPECT_GT(PsnrOver(photo, b.clean[next], Footprint(b.coverage[next])), 34.0) << k;
    ++next;
  }
}

TEST(UnblendOnePhoto, OneColourMarkIsFoundAndGivenBack) {
  wmtest::ScopedApp app;
  struct Case {
    const char* name;
    cv::Vec3f colour;
    float opacity;
    watermark::MarkTone tone;
    bool paleSky = false;
    double minGain = 6;  // over Telea, dB
    int jpegQuality = 0;  // 0: the marked photo as it is; else stored as JPEG first
  };
  const Case cases[] = {
      {"white 40 %", {255, 255, 255}, 0.4f, watermark::MarkTone::Auto},
      {"white 25 %", {255, 255, 255}, 0.25f, watermark::MarkTone::White},
      {"white 60 %", {255, 255, 255}, 0.6f, watermark::MarkTone::Auto},
      // Over a pale sky the strokes stand out by a few levels and lie close to the mark's colour;
      // Telea does well on such a smooth picture.
      {"white 40 % over a pale sky", {255, 255, 255}, 0.4f, watermark::MarkTone::Auto, true, 4},
      // JPEG's ringing along the strokes comes back amplified unless their borders are evened out.
      {"white 40 % JPEG q92", {255, 255, 255}, 0.4f, watermark::MarkTone::Auto, false, 8.6, 92},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat clean = c.paleSky ? PaleSky(320, 200, 7) : PhotoLike(320, 200, 7);
    const cv::Mat coverage = TextCoverage(clean.size(), cv::Rect(40, 70, 240, 60));
    cv::Mat marked = Blend(clean, coverage, c.colour, c.opacity);
    if (c.jpegQuality) {
      std::vector<uchar> bytes;
      ASSERT_TRUE(cv::imencode(".jpg", marked, bytes, {cv::IMWRITE_JPEG_QUALITY, c.jpegQuality}));
      marked = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    watermark::MarkEstimate mark;
    QString why;
    ASSERT_TRUE(watermark::EstimateOneColourMark(marked, {cv::Rect(30, 60, 260, 80), {}}, &mark, &why, c.tone))
        << why.toStdString();
    cv::Mat removed = marked.clone();
    ASSERT_TRUE(watermark::UnblendMark(removed, mark, watermark::RemoveMethod::Telea));
    const cv::Mat footprint = Footprint(coverage);
    const double psnr = PsnrOver(removed, clean, footprint);
    const double telea = TeleaPsnr(marked, clean, footprint);
    EXPECT_GT(psnr, telea + c.minGain) << psnr;
    EXPECT_EQ(ChangedOutside(removed, marked, cv::Rect(18, 48, 284, 104)), 0);
  }
}

TEST(DetectMarks, SharedMarkIsBoxedAndPhotosWithoutItGetNone) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("detect-marks");
  const cv::Size size(320, 240);
  const cv::Rect box(150, 180, 150, 36);
  Batch b = MakeBatch(dir, 5, size, box, {255, 255, 255}, 0.4f);
  const std::string plain = dir.file("plain.png");
  ASSERT_TRUE(wmtest::WriteImage(ToImage(PhotoLike(320, 240, 555)), plain));
  std::vector<std::string> all = b.paths;
  all.push_back(plain);
  const auto found = watermark::DetectMarks(Paths(all));
  ASSERT_EQ(found.size(), all.size());
  for (size_t k = 0; k < b.paths.size(); ++k) {
    ASSERT_EQ(found[k].marks.size(), 1u) << k;
    const cv::Rect r = found[k].marks[0].areaPx;
    const cv::Rect text = cv::boundingRect(Footprint(b.coverage[k]));
    EXPECT_EQ((r & text), text) << k;
    EXPECT_LT(r.area(), 5 * text.area()) << k;
    EXPECT_GT(found[k].marks[0].opacityPercent, 20);
    EXPECT_LT(found[k].marks[0].opacityPercent, 60);
  }
  EXPECT_TRUE(found.back().marks.empty());
}

TEST(DetectMarks, OnePhotoGetsItsMarkOrNone) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("detect-one");
  const cv::Mat clean = PhotoLike(400, 300, 31);
  const cv::Mat coverage = TextCoverage(clean.size(), cv::Rect(60, 200, 280, 50));
  ASSERT_TRUE(wmtest::WriteImage(ToImage(Blend(clean, coverage, {255, 255, 255}, 0.45f)), dir.file("marked.png")));
  ASSERT_TRUE(wmtest::WriteImage(ToImage(clean), dir.file("clean.png")));
  const auto marked = watermark::DetectMarks({QString::fromStdString(dir.file("marked.png"))});
  ASSERT_EQ(marked.size(), 1u);
  ASSERT_EQ(marked[0].marks.size(), 1u);
  const cv::Rect text = cv::boundingRect(Footprint(coverage));
  const cv::Rect r = marked[0].marks[0].areaPx;
  EXPECT_GE((r & text).area(), text.area() * 9 / 10);
  EXPECT_LT(r.area(), 3 * text.area());
  const auto none = watermark::DetectMarks({QString::fromStdString(dir.file("clean.png"))});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].marks.empty());
}
