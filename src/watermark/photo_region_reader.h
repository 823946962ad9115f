#pragma once
// Reading only part of a photo: the batch estimation needs the marked area of every photo at full
// size, never the whole photos at once. A JPEG or other format whose reader cuts while decoding
// (Qt's clip rectangle) keeps only that part in memory; other photos, and photos stored turned
// (EXIF orientation), are decoded whole and cut at once.
#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

namespace watermark {

// The part `wanted` (upright photo pixels) of the photo at path, as 8-bit B, G, R: fills *part with
// wanted cut to the photo, *got with where that part lies, *size with the photo's upright size. The
// pixel limit applies as for a whole decode (photo_io.h). False with the reason (photo_io.h's
// texts) when the photo cannot be read; *got is empty when wanted misses the photo. Any thread.
bool ReadPhotoRegion(const QString& path, const cv::Rect& wanted, cv::Mat* part, cv::Rect* got, QSize* size,
                     QString* reason);

// The whole photo, upright, as 8-bit B, G, R, decoded at a size that fits box (aspect kept; a
// photo that fits is decoded whole). Empty with the reason on failure. *size gets the photo's full
// upright size.
cv::Mat ReadPhotoWithin(const QString& path, QSize box, QSize* size, QString* reason);

// A QImage in any format as an 8-bit B, G, R matrix (a copy).
cv::Mat BgrFromImage(const QImage& image);

}  // namespace watermark
