#pragma once
// Fixtures for the unblending tests: small photo-like pictures (smooth shapes, a gradient, a fine
// woven texture and a little grain, different for every seed) and semi-transparent text marks laid
// over them exactly as I = (1 - a) B + a W, computed here and not by the code under test.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

#include "woven_texture.h"

namespace deblendtest {

inline cv::Mat PhotoLike(int width, int height, int seed) {
  cv::RNG rng(static_cast<uint64_t>(seed) * 7919 + 17);
  cv::Mat photo(height, width, CV_8UC3);
  const cv::Vec3f a(rng.uniform(30, 200), rng.uniform(30, 200), rng.uniform(30, 200));
  const cv::Vec3f b(rng.uniform(30, 200), rng.uniform(30, 200), rng.uniform(30, 200));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float t = static_cast<float>(x + y) / (width + height);
      const cv::Vec3f v = a * (1 - t) + b * t;
      photo.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(v[0]), cv::saturate_cast<uchar>(v[1]),
                                            cv::saturate_cast<uchar>(v[2]));
    }
  for (int i = 0; i < 14; ++i) {
    const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Size axes(rng.uniform(8, width / 3), rng.uniform(8, height / 3));
    cv::ellipse(photo, centre, axes, rng.uniform(0, 180), 0, 360,
                cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), -1, cv::LINE_AA);
  }
  cv::GaussianBlur(photo, photo, cv::Size(0, 0), 2.0);
  // The texture starts at a different place for every seed, so photos do not share its edges.
  const int ox = (seed * 13) % 37, oy = (seed * 7) % 23;
  const QImage woven = testsupport::WovenTexture(width + ox, height + oy);
  cv::Mat grain(height, width, CV_16SC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const QRgb w = woven.pixel(x + ox, y + oy);
      cv::Vec3b& p = photo.at<cv::Vec3b>(y, x);
      const int texture = (qGray(w) - 110) / 10;
      for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] + texture + grain.at<cv::Vec3s>(y, x)[c]);
    }
  return photo;
}

// A pale, nearly even sky: the photo-like picture's texture kept to a few levels around a light
// cyan close to white (a white mark over it changes each pixel by a few levels only).
inline cv::Mat PaleSky(int width, int height, int seed) {
  const cv::Mat photo = PhotoLike(width, height, seed);
  cv::Mat sky(photo.size(), CV_8UC3);
  const cv::Vec3f base(250, 244, 222);  // B, G, R
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      for (int c = 0; c < 3; ++c)
        sky.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(base[c] + 0.06f * (photo.at<cv::Vec3b>(y, x)[c] - 128));
  return sky;
}

// Coverage 0..1 of a bold text drawn into box (scaled to fit its height), anti-aliased.
inline cv::Mat TextCoverage(cv::Size photo, cv::Rect box, const QString& text = QStringLiteral("KELVORA"),
                            bool bold = true) {
  QImage canvas(photo.width, photo.height, QImage::Format_Grayscale8);
  canvas.fill(0);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(box.height);
  font.setBold(bold);
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF bounds = path.boundingRect();
  const double scale = std::min(box.width / bounds.width(), box.height / bounds.height());
  QTransform t;
  t.translate(box.x, box.y);
  t.scale(scale, scale);
  t.translate(-bounds.left(), -bounds.top());
  p.fillPath(t.map(path), Qt::white);
  p.end();
  cv::Mat coverage(photo, CV_32FC1);
  for (int y = 0; y < photo.height; ++y) {
    const uchar* line = canvas.constScanLine(y);
    for (int x = 0; x < photo.width; ++x) coverage.at<float>(y, x) = line[x] / 255.0f;
  }
  return coverage;
}

// I = (1 - a) B + a W, rounded; a = opacity x coverage; W one colour.
inline cv::Mat Blend(const cv::Mat& photo, const cv::Mat& coverage, cv::Vec3f colour, float opacity) {
  cv::Mat out = photo.clone();
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const float a = opacity * coverage.at<float>(y, x);
      if (a <= 0) continue;
      cv::Vec3b& p = out.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(std::lround((1 - a) * p[c] + a * colour[c]));
    }
  return out;
}

// The marked pixels: coverage above one per cent.
inline cv::Mat Footprint(const cv::Mat& coverage) { return coverage > 0.01f; }

// PSNR of a against b over the mask's pixels, all channels.
inline double PsnrOver(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      if (!mask.at<uchar>(y, x)) continue;
      const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) sum += (p[c] - q[c]) * (p[c] - q[c]);
      n += 3;
    }
  if (n == 0) return 0;
  const double mse = sum / n;
  return mse <= 1e-12 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

inline QImage ToImage(const cv::Mat& bgr) {
  return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step), QImage::Format_BGR888).copy();
}

inline cv::Mat FromImage(const QImage& image) {
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  return cv::Mat(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                 static_cast<size_t>(bgr.bytesPerLine()))
      .clone();
}

}  // namespace deblendtest
