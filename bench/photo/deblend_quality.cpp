// Unblending quality on real photographs: semi-transparent marks of several kinds laid over
// 800 x 600 crops of packaged photographs, as PNG (lossless) and JPEG at quality 85 and 92, in
// batches of 1, 3, 10 and 30; PSNR over each mark's footprint against the photo before the mark,
// for unblending (batch estimate; for a batch of one, each of the first ten photos estimated
// alone), Telea and the fine method. Then the times on 12-megapixel JPEGs: batch estimation of
// 30, unblending one, detection of 30.
//
//   deblend_quality WORK_DIR PHOTO...
//
// DEBLEND_LARGE_ONLY=1 runs only the 12-megapixel part, DEBLEND_SMALL_ONLY=1 only the others;
// DEBLEND_ONLY="black,orange" keeps the mark kinds, formats and batch sizes whose row names one of
// the words (e.g. "PNG", "q92", "b30" for a batch of 30).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "watermark/batch_mark_estimator.h"
#include "watermark/mark_detector.h"
#include "watermark/mark_set.h"
#include "watermark/one_colour_estimator.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/photo_region_reader.h"
#include "watermark/unblend.h"

namespace fs = std::filesystem;

namespace {

// The name is both the row label and the text that DEBLEND_ONLY words are matched against. Opacity
// multiplies the shape's coverage, so a 40% mark at a half-covered edge pixel blends with weight
// 0.2.
struct MarkKind {
  const char* name;
  cv::Vec3f colour;  // B, G, R
  float opacity;
  bool bold;
  bool logo;  // a coloured disc with the text cut through it
};

// The 12-megapixel part takes its mark from this table by position, entry 1, so inserting a kind
// before it changes what that part measures.
const MarkKind kKinds[] = {
    {"white text 20%", {255, 255, 255}, 0.2f, true, false},
    {"white text 40%", {255, 255, 255}, 0.4f, true, false},
    {"white text 60%", {255, 255, 255}, 0.6f, true, false},
    {"black text 40%", {0, 0, 0}, 0.4f, true, false},
    {"white thin 40%", {255, 255, 255}, 0.4f, false, false},
    {"orange logo 50%", {30, 140, 250}, 0.5f, true, true},
};

struct Format {
  const char* name;
  int quality;  // 0 = PNG
};
// Entry 1 is also the format of the 12-megapixel part, so the order matters here too.
const Format kFormats[] = {{"PNG", 0}, {"JPEG q92", 92}, {"JPEG q85", 85}};
// Each batch takes the first photos of the list built in main, so no size may exceed the 30 made
// there.
const int kBatchSizes[] = {1, 3, 10, 30};
// Photos estimated one at a time for the batch of one.
const int kAlonePhotos = 10;

const cv::Size kPhotoSize(800, 600);
const cv::Rect kTextBox(360, 470, 400, 90);
// The text box with 16 pixels added on each side: 360 - 16 = 344 and 400 + 32 = 432. The margin
// must stay wider than the two-pixel drift given to the marks, or a mark could leave the region
// handed to the estimators.
const cv::Rect kRoughRegion(344, 454, 432, 122);

// Draws the mark's shape as a map from 0 (untouched) to 1 (fully covered), with antialiased edges
// in between. Colour and opacity are left to Blend, so the same map also tells the scoring where
// the mark lies.
cv::Mat Coverage(cv::Size size, cv::Rect box, const MarkKind& kind) {
  QImage canvas(size.width, size.height, QImage::Format_Grayscale8);
  canvas.fill(0);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(box.height);
  font.setBold(kind.bold);
  QPainterPath path;
  path.addText(0, 0, font, QString::fromUtf8("© Kelvora"));
  const QRectF bounds = path.boundingRect();
  // The smaller ratio keeps the letters' proportions: the text fills the box in one direction and
  // may fall short in the other.
  const double scale = std::min(box.width / bounds.width(), box.height / bounds.height());
  QTransform t;
  // Qt applies these to a point in reverse order: the outline's top-left corner goes to the
  // origin, is scaled there, then moves to the box corner. Swapping the steps would scale the
  // offset as well.
  t.translate(box.x, box.y);
  t.scale(scale, scale);
  t.translate(-bounds.left(), -bounds.top());
  // The disc is as wide as the box is high and sits at its left end. Letters over it become holes
  // and the rest of the text is painted normally, so the two fills do not overlap.
  if (kind.logo) {
    QPainterPath disc;
    disc.addEllipse(QRectF(box.x, box.y, box.height, box.height));
    p.fillPath(disc.subtracted(t.map(path)), Qt::white);
    p.fillPath(t.map(path).subtracted(disc), Qt::white);
  } else {
    p.fillPath(t.map(path), Qt::white);
  }
  p.end();
  cv::Mat coverage(size, CV_32FC1);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) coverage.at<float>(y, x) = canvas.constScanLine(y)[x] / 255.0f;
  return coverage;
}

// Lays the mark over a copy, since the clean photo is still needed as the reference. With white at
// 40%, a fully covered value of 100 becomes 0.6 * 100 + 0.4 * 255 = 162. Rounding to 8 bits loses
// a little even before a lossless save.
cv::Mat Blend(const cv::Mat& photo, const cv::Mat& coverage, const MarkKind& kind) {
  cv::Mat out = photo.clone();
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const float a = kind.opacity * coverage.at<float>(y, x);
      // Pixels outside the shape keep their exact value.
      if (a <= 0) continue;
      cv::Vec3b& v = out.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) v[c] = cv::saturate_cast<uchar>(std::lround((1 - a) * v[c] + a * kind.colour[c]));
    }
  return out;
}

// Pools the three channels of the masked pixels into one mean squared error. If each value is off
// by 5, the error is 25 and the result 10 * log10(65025 / 25), about 34.2 dB. Identical pixels, or
// an empty mask, give 99 instead of a division by zero.
double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      if (!mask.at<uchar>(y, x)) continue;
      const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) sum += (p[c] - q[c]) * (p[c] - q[c]);
      n += 3;
    }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// Stored as the format stores it, and read back as the program reads it.
std::string Store(const cv::Mat& photo, const Format& f, const std::string& stem) {
  // OpenCV picks the encoder from the file extension, so the extension has to agree with the
  // parameters passed below.
  const std::string path = stem + (f.quality ? ".jpg" : ".png");
  if (f.quality)
    cv::imwrite(path, photo, {cv::IMWRITE_JPEG_QUALITY, f.quality});
  else
    cv::imwrite(path, photo, {cv::IMWRITE_PNG_COMPRESSION, 1});
  return path;
}

// A row is run when DEBLEND_ONLY is unset or one of its comma-separated words names it.
bool Wanted(const std::string& kind, const std::string& format, int batch) {
  const QString only = qEnvironmentVariable("DEBLEND_ONLY");
  if (only.isEmpty()) return true;
  const QStringList words = only.split(QLatin1Char(','), Qt::SkipEmptyParts);
  // Matching is by substring and ignores case, so "b3" names the batches of 3 and of 30. Words are
  // not trimmed: a space after a comma belongs to the word.
  auto named = [&](const QString& what) {
    for (const QString& w : words)
      if (what.contains(w, Qt::CaseInsensitive)) return true;
    return false;
  };
  // A word restricts just the groups in which it names something. "black,q92" therefore runs the
  // black mark at q92 in each batch size, and a word that names nothing restricts nothing.
  bool kindListed = false, formatListed = false, batchListed = false;
  for (const MarkKind& k : kKinds) kindListed |= named(QString::fromUtf8(k.name));
  for (const Format& f : kFormats) formatListed |= named(QString::fromUtf8(f.name));
  for (const int b : kBatchSizes) batchListed |= named(QStringLiteral("b%1").arg(b));
  return (!kindListed || named(QString::fromStdString(kind))) && (!formatListed || named(QString::fromStdString(format))) &&
         (!batchListed || named(QStringLiteral("b%1").arg(batch)));
}

double Seconds(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e9; }

// Higher dB is better, so the worst value is the minimum, starting from a figure no PSNR reaches.
// The mean of nothing is 0.
struct Stats {
  double sum = 0, worst = 1e9;
  int n = 0;
  void Add(double v) {
    sum += v;
    worst = std::min(worst, v);
    ++n;
  }
  double Mean() const { return n ? sum / n : 0; }
};

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object is built, because Qt chooses its platform plugin
  // there. The application is needed for the fonts that Coverage draws with.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: deblend_quality WORK_DIR PHOTO...\n");
    return 2;
  }
  const fs::path work = argv[1];
  fs::create_directories(work);
  std::vector<cv::Mat> sources;
  for (int i = 2; i < argc; ++i) {
    QString reason;
    cv::Mat photo = watermark::ReadPhotoForRemoval(QString::fromLocal8Bit(argv[i]), &reason);
    if (!photo.empty()) sources.push_back(photo);
  }
  // Unreadable photos were skipped above. With none left, the modulo by the number of sources
  // below would divide by zero.
  if (sources.empty()) return 1;
  // Thirty different photos: 800 x 600 crops at several places of each, some mirrored.
  std::vector<cv::Mat> photos;
  // Goes through the sources in turn, and each full pass is a new round with another scale and
  // position. With 4 sources, photo 9 is source 1 in round 2: scale 0.4 if that still covers the
  // crop, 74% of the spare width and 42% of the spare height.
  for (int i = 0; photos.size() < 30; ++i) {
    const cv::Mat& s = sources[i % sources.size()];
    const int round = static_cast<int>(i / sources.size());
    cv::Mat scaled;
    const double fit = std::max(static_cast<double>(kPhotoSize.width) / s.cols, static_cast<double>(kPhotoSize.height) / s.rows);
    // The scale shrinks by 0.1 a round but not below the one that just covers 800 x 600. Without
    // that floor the spare width or height would turn negative and the crop would leave the image.
    const double scale = std::max(fit, 0.6 - 0.1 * round);
    cv::resize(s, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    const int x = (scaled.cols - kPhotoSize.width) * ((round * 37) % 100) / 100;
    const int y = (scaled.rows - kPhotoSize.height) * ((round * 61 + 20) % 100) / 100;
    cv::Mat crop = scaled(cv::Rect(x, y, kPhotoSize.width, kPhotoSize.height)).clone();
    if (round % 2) cv::flip(crop, crop, 1);
    photos.push_back(crop);
  }

  // DEBLEND_LARGE_ONLY=1: only the 12-megapixel part.
  const bool largeOnly = qEnvironmentVariableIntValue("DEBLEND_LARGE_ONLY") == 1;
  if (!largeOnly)
    std::printf("%-16s %-9s %5s %11s %11s %11s %11s %9s %9s\n", "mark", "format", "batch", "unblend dB", "worst dB",
                "Telea dB", "fine dB", "gain dB", "estim. s");
  // A fixed seed makes runs repeatable. Numbers are drawn just for the rows that are run, so a
  // DEBLEND_ONLY filter can change a mark's drift; compare runs made with the same filter.
  cv::RNG rng(2026);
  for (const MarkKind& kind : largeOnly ? std::vector<MarkKind>{} : std::vector<MarkKind>(std::begin(kKinds), std::end(kKinds))) {
    for (const Format& format : kFormats) {
      // Preparing thirty photos with their fills is costly, so it is skipped when no batch size of
      // this row is wanted.
      bool any = false;
      for (const int b : kBatchSizes) any |= Wanted(kind.name, format.name, b);
      if (!any) continue;
      // Each photo marked once (moved by up to two pixels), stored, and its Telea and fine fills.
      std::vector<cv::Mat> coverage(photos.size()), marked(photos.size());
      std::vector<std::string> paths(photos.size());
      // A fine score of -1 means not measured, and the statistics below leave it out.
      std::vector<double> telea(photos.size()), fine(photos.size(), -1);
      for (size_t k = 0; k < photos.size(); ++k) {
        // The upper bound is exclusive, so each offset is from -2 to 2.
        const cv::Point drift(rng.uniform(-2, 3), rng.uniform(-2, 3));
        coverage[k] = Coverage(kPhotoSize, kTextBox + drift, kind);
        // File names do not include the kind or the format, so a later row may overwrite these
        // files. The paths hold for the current row only.
        paths[k] = Store(Blend(photos[k], coverage[k], kind), format, (work / ("p" + std::to_string(k))).string());
        marked[k] = cv::imread(paths[k], cv::IMREAD_COLOR);
        // Coverage comes in steps of 1/255, so this keeps pixels of grey level 3 or more (3 / 255
        // = 0.0118).
        cv::Mat footprint = coverage[k] > 0.01f, grown;
        // The filled area is two pixels wider than the scored one. Otherwise the fill would start
        // from faint edge pixels and JPEG ringing that still carry the mark's colour.
        cv::dilate(footprint, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
        cv::Mat t = marked[k].clone();
        watermark::FillMarked(t, grown, watermark::RemoveMethod::Telea);
        telea[k] = Psnr(t, photos[k], footprint);
        // The fine method runs on the first three photos alone, so its column averages at most
        // three values even in the row for 30.
        if (k < 3) {
          cv::Mat f = marked[k].clone();
          watermark::FillMarked(f, grown, watermark::RemoveMethod::Fine);
          fine[k] = Psnr(f, photos[k], footprint);
        }
      }
      for (const int batch : kBatchSizes) {
        if (!Wanted(kind.name, format.name, batch)) continue;
        Stats unblend, teleaStats, fineStats;
        QElapsedTimer timer;
        timer.start();
        // A batch of one: each of the first few photos estimated alone (one photo says little).
        const int measured = batch == 1 ? kAlonePhotos : batch;
        // The lists stay empty unless the shared estimate succeeds, so each photo below goes
        // either through its own estimate or through the shared marks, not both.
        std::vector<std::vector<watermark::MarkEstimate>> marks(measured);
        // As the program plans it: a batch whose shared mark is not found has each photo estimated
        // alone.
        bool shared = false;
        if (batch >= watermark::kMinBatchPhotos) {
          std::vector<QString> names;
          // Results are read back by index, so the names must be in the same order as the photos.
          for (int k = 0; k < batch; ++k) names.push_back(QString::fromStdString(paths[k]));
          watermark::BatchMarkEstimator estimator(names, QSize(kPhotoSize.width, kPhotoSize.height),
                                                  {watermark::MarkRegion{kRoughRegion, {}}});
          shared = estimator.Run() == watermark::EstimateStatus::Ok;
          for (int k = 0; k < batch && shared; ++k) marks[k] = estimator.Results()[k].marks;
        }
        // Covers the shared batch estimation only; estimates of single photos, made in the loop
        // below, are not in this time.
        const double estimateSeconds = Seconds(timer);
        for (int k = 0; k < measured; ++k) {
          cv::Mat out = marked[k].clone();
          if (!shared) {
            watermark::MarkEstimate one;
            if (watermark::EstimateOneColourMark(out, {kRoughRegion, {}}, &one)) {
              watermark::UnblendMark(out, one, watermark::RemoveMethod::Telea);
            } else {
              // With no estimate at all, the whole rough region is filled. The score still counts
              // just the mark's footprint.
              cv::Mat mask = cv::Mat::zeros(out.size(), CV_8UC1);
              mask(kRoughRegion).setTo(255);
              watermark::FillMarked(out, mask, watermark::RemoveMethod::Telea);
            }
          }
          for (const auto& m : marks[k]) watermark::UnblendMark(out, m, watermark::RemoveMethod::Telea);
          // The reference is the photo before marking and saving, so JPEG loss lowers this score
          // as well as the Telea one.
          unblend.Add(Psnr(out, photos[k], coverage[k] > 0.01f));
          teleaStats.Add(telea[k]);
          if (fine[k] >= 0) fineStats.Add(fine[k]);
        }
        std::printf("%-16s %-9s %5d %11.2f %11.2f %11.2f %11.2f %+9.2f %9.2f\n", kind.name, format.name, batch,
                    unblend.Mean(), unblend.worst, teleaStats.Mean(), fineStats.Mean(),
                    unblend.Mean() - teleaStats.Mean(), estimateSeconds);
        std::fflush(stdout);
      }
    }
  }

  if (qEnvironmentVariableIntValue("DEBLEND_SMALL_ONLY") == 1) return 0;
  // Times on 12-megapixel JPEGs (4000 x 3000, q92), the mark scaled along.
  std::vector<std::string> big;
  std::vector<cv::Mat> bigClean, bigCoverage;
  const MarkKind& kind = kKinds[1];
  const cv::Size bigSize(4000, 3000);
  // Used for the printed scale only. The boxes multiply by a literal 5, which matches 800 x 600 to
  // 4000 x 3000, so these must be changed together.
  const double f = 5.0;
  const cv::Rect bigBox(kTextBox.x * 5, kTextBox.y * 5, kTextBox.width * 5, kTextBox.height * 5);
  for (int k = 0; k < 30; ++k) {
    cv::Mat up;
    cv::resize(photos[k], up, bigSize, 0, 0, cv::INTER_CUBIC);
    const cv::Mat coverage = Coverage(bigSize, bigBox, kind);
    big.push_back(Store(Blend(up, coverage, kind), kFormats[1], (work / ("big" + std::to_string(k))).string()));
    // The clean photo and its coverage are kept for the three photos that are scored; at this
    // size, keeping thirty would take gigabytes.
    if (k < 3) {
      bigClean.push_back(up);
      bigCoverage.push_back(coverage);
    }
  }
  std::vector<QString> names;
  for (const auto& p : big) names.push_back(QString::fromStdString(p));
  QElapsedTimer timer;
  timer.start();
  // Processor time adds up over the threads of the process, so it can exceed the elapsed time when
  // work runs in parallel.
  const std::clock_t cpuStart = std::clock();
  watermark::BatchMarkEstimator estimator(names, QSize(bigSize.width, bigSize.height),
                                          {watermark::MarkRegion{cv::Rect(kRoughRegion.x * 5, kRoughRegion.y * 5,
                                                                          kRoughRegion.width * 5, kRoughRegion.height * 5),
                                                                 {}}});
  estimator.Run();
  const double estimate = Seconds(timer);
  const double estimateCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  QString reason;
  // Unblending the first photo: the best of three runs (the machine may be shared), and the
  // processor time of that run.
  double unblend = 1e9, unblendCpu = 0;
  Stats bigUnblend, bigTelea;
  for (size_t k = 0; k < bigClean.size(); ++k) {
    cv::Mat photo = watermark::ReadPhotoForRemoval(names[k], &reason);
    const cv::Mat marked = photo.clone();
    for (int run = 0; run < (k == 0 ? 3 : 1); ++run) {
      // Unblending changes the photo in place, so each run starts again from the marked pixels.
      // The copy is made before the clock restarts and is not timed.
      marked.copyTo(photo);
      timer.restart();
      const std::clock_t cpu = std::clock();
      for (const auto& m : estimator.Results()[k].marks) watermark::UnblendMark(photo, m, watermark::RemoveMethod::Telea);
      if (k == 0 && Seconds(timer) < unblend) {
        unblend = Seconds(timer);
        unblendCpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
      }
    }
    const cv::Mat footprint = bigCoverage[k] > 0.01f;
    bigUnblend.Add(Psnr(photo, bigClean[k], footprint));
    cv::Mat grown, t = marked.clone();
    cv::dilate(footprint, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    watermark::FillMarked(t, grown, watermark::RemoveMethod::Telea);
    bigTelea.Add(Psnr(t, bigClean[k], footprint));
  }
  timer.restart();
  const auto found = watermark::DetectMarks(names);
  const double detect = Seconds(timer);
  int detected = 0;
  // Counts photos with at least one mark found; whether it is in the right place is not checked.
  for (const auto& d : found) detected += d.marks.empty() ? 0 : 1;
  std::printf("\n12 MP JPEG, 30 photos, mark %d x %d (scale %.0f):\n", bigBox.width, bigBox.height, f);
  std::printf("  batch estimation of 30: %.2f s, %.2f s of processor time (target <= 10 s)\n", estimate, estimateCpu);
  std::printf("  unblending one photo (its mark): %.3f s, %.3f s of processor time, best of 3 (target <= 0.5 s)\n", unblend,
              unblendCpu);
  std::printf("  PSNR over the mark, first %zu photos: unblended %.2f dB (worst %.2f), Telea %.2f dB\n", bigClean.size(),
              bigUnblend.Mean(), bigUnblend.worst, bigTelea.Mean());
  std::printf("  detect on 30: %.2f s, %d of 30 with a mark (target <= 10 s)\n", detect, detected);
  return 0;
}
