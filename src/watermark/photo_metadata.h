#pragma once
// Camera data, captions and copyright of a photo, carried from the source file to the file exported
// from it. The exported pixels are upright, so the orientation tag says so and the small EXIF preview
// (a picture of the old pixels) is dropped. The colour profile travels with the pixels: Qt reads it
// into the image and writes it back, so it is not copied here.
#include <QDateTime>
#include <QString>

#include <string>

namespace watermark {

enum class MetadataCopy {
  Copied,       // whatever the source had is in the target now
  NothingToCopy,
  NotWritable,  // the target's format holds no metadata here (BMP, GIF)
  Failed,       // damaged metadata or an I/O error; the target is left byte for byte as it was
};

// Copies EXIF, IPTC and XMP of source into the already written target (JPEG, PNG, TIFF, WebP),
// and a JPEG's Photoshop image resources into a JPEG target (but its thumbnails). An XMP packet
// exiv2 cannot parse is carried as it is; an extended XMP (beyond one JPEG segment) is not. Never throws; on failure reason says why, and after a
// copy it names what was left out and why, if anything was (both for the log).
MetadataCopy CopyPhotoMetadata(const QString& source, const QString& target, std::string* reason);

// Removes EXIF, IPTC, XMP and comments from target, keeping its colour profile (for privacy: GPS
// above all).
MetadataCopy StripPhotoMetadata(const QString& target, std::string* reason);

// What a photo's EXIF says about when and with what it was taken. `taken` is invalid and the
// texts empty where the photo says nothing (or its metadata cannot be read); never throws.
struct CaptureFacts {
  QDateTime taken;  // DateTimeOriginal, else DateTimeDigitized, else DateTime; local time
  QString make;
  QString model;
};
CaptureFacts ReadCaptureFacts(const QString& path);

}  // namespace watermark
