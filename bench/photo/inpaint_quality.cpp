// Removal quality on real photographs: text-shaped marks of several sizes are filled by Telea and
// by the fine method, and each result is compared with the photo as it was (PSNR over the marked
// pixels only); the time of each fill is measured too. Last, the fine method's time for a
// 600 x 100 mark on a 12-megapixel photo.
//
//   inpaint_quality PHOTO...
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "watermark/fine_inpaint.h"
#include "watermark/mark_set.h"
#include "watermark/photo_delete_wm_task.h"

namespace {

constexpr int kTextSizesPx[] = {40, 80, 130};

// A bold text mark at a place picked by rng, grown by a few pixels as a user paints it.
cv::Mat TextMask(cv::Size size, int px, cv::RNG& rng) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(px);
  font.setBold(true);
  QPainterPath path;
  path.addText(0, 0, font, QString::fromUtf8("© Kelvora 2026"));
  const QRectF box = path.boundingRect();
  const double x = rng.uniform(0.0, std::max(1.0, size.width - box.width() - 20)) - box.left() + 10;
  const double y = rng.uniform(0.0, std::max(1.0, size.height - box.height() - 20)) - box.top() + 10;
  QImage mask(size.width, size.height, QImage::Format_Grayscale8);
  mask.fill(0);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, std::max(2, px / 15)));
  p.setBrush(Qt::white);
  p.drawPath(path.translated(x, y));
  p.end();
  cv::Mat m(mask.height(), mask.width(), CV_8UC1, mask.bits(), static_cast<size_t>(mask.bytesPerLine()));
  return m > 127;
}

double PsnrInside(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      if (mask.at<uchar>(y, x)) {
        const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) sum += (p[c] - q[c]) * (p[c] - q[c]);
        n += 3;
      }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

struct Fill {
  double psnr = 0, seconds = 0;
};

Fill Run(const cv::Mat& photo, const cv::Mat& mask, watermark::RemoveMethod method) {
  cv::Mat work = photo.clone();
  QElapsedTimer timer;
  timer.start();
  QString error;
  if (!watermark::FillMarked(work, mask, method, &error)) std::fprintf(stderr, "failed: %s\n", qPrintable(error));
  Fill f;
  f.seconds = timer.nsecsElapsed() / 1e9;
  f.psnr = PsnrInside(work, photo, mask);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: inpaint_quality PHOTO...\n");
    return 2;
  }
  cv::RNG rng(2026);
  double teleaSum = 0, fineSum = 0, worstGain = 1e9, teleaTime = 0, fineTime = 0, fineMax = 0;
  int n = 0;
  cv::Mat largest;
  std::printf("%-28s %5s %10s %9s %10s %9s %7s\n", "photo", "text", "telea dB", "telea s", "fine dB", "fine s", "gain");
  for (int i = 1; i < argc; ++i) {
    QString reason;
    const cv::Mat photo = watermark::ReadPhotoForRemoval(QString::fromLocal8Bit(argv[i]), &reason);
    if (photo.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], qPrintable(reason));
      continue;
    }
    if (largest.empty() || photo.total() > largest.total()) largest = photo;
    const char* name = std::max(std::strrchr(argv[i], '/') + 1, argv[i]);
    for (const int px : kTextSizesPx) {
      const cv::Mat mask = TextMask(photo.size(), px, rng);
      const Fill t = Run(photo, mask, watermark::RemoveMethod::Telea);
      const Fill f = Run(photo, mask, watermark::RemoveMethod::Fine);
      std::printf("%-28s %5d %10.2f %9.3f %10.2f %9.3f %+7.2f\n", name, px, t.psnr, t.seconds, f.psnr, f.seconds,
                  f.psnr - t.psnr);
      teleaSum += t.psnr, fineSum += f.psnr, teleaTime += t.seconds, fineTime += f.seconds;
      worstGain = std::min(worstGain, f.psnr - t.psnr);
      fineMax = std::max(fineMax, f.seconds);
      ++n;
    }
  }
  if (n == 0) return 1;
  std::printf("\nmarks: %d\nTelea: mean %.2f dB, mean %.3f s\nfine:  mean %.2f dB, mean %.3f s, longest %.3f s\n", n,
              teleaSum / n, teleaTime / n, fineSum / n, fineTime / n, fineMax);
  std::printf("gain:  mean %+.2f dB (target >= +2), worst %+.2f dB (target >= 0)\n", (fineSum - teleaSum) / n, worstGain);

  // A 600 x 100 mark (the text fitted into that box) on the largest photo scaled to 4000 x 3000.
  cv::Mat big;
  cv::resize(largest, big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  cv::Mat mask = cv::Mat::zeros(big.size(), CV_8UC1);
  cv::Mat text = TextMask(cv::Size(1400, 260), 110, rng);
  const cv::Rect box = cv::boundingRect(text);
  cv::Mat fitted;
  cv::resize(text(box), fitted, cv::Size(600, 100), 0, 0, cv::INTER_LINEAR);
  mask(cv::Rect(1700, 1500, 600, 100)).setTo(255, fitted > 127);
  double best = 1e9;
  for (int k = 0; k < 3; ++k) best = std::min(best, Run(big, mask, watermark::RemoveMethod::Fine).seconds);
  std::printf("600 x 100 mark on 12 megapixels: fine %.3f s (best of 3; target <= 2 s), Telea %.3f s\n", best,
              Run(big, mask, watermark::RemoveMethod::Telea).seconds);
  return 0;
}
