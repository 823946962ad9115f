#pragma once
// PhotoDeleteWMTask removes marked areas from one photo: the task's own copy of the photo's
// MarkSet becomes a mask at full resolution, the masked pixels are filled in by Telea inpainting
// (radius 10) and the result is written in the format of the output path's extension. It reports
// through the message sink:
//
//   start                        22041 (10, 100)
//   success                      22041 (100, 100), then 22572 (result record, 1)
//   stopped while running        22041 (100, 100), then 22572 (result record, 0); the file is written
//   failed (unreadable photo,    22041 (100, 100), then 22572 (result record, 0); nothing is left at
//   write or copy failure)       the destination
//   stopped before it started    22572 (own FileItem, -1) from Stop, nothing else
//   file removed while running   22572 (own FileItem, -1); nothing is written
//
// The photo is read and written by the exact bytes of its name (photo_io.h), so any file name
// works, refused from its header when it is above the pixel limit or has more than one page, and
// read upright (EXIF orientation applied): marks are made on the photo as the user sees it. The
// cleaning works on the decoded picture in place (8-bit BGR; memory about the decoded size plus a
// one-byte mask). A transparent PNG, TIFF or WebP keeps its transparency, cleaned with the same
// marks. The output format follows WritableOutputPath (JPEG at quality 95).
#include <QImage>
#include <QString>

#include "watermark/mark_set.h"
#include "watermark/photo_task_base.h"

namespace watermark {

class PhotoDeleteWMTask : public PhotoTaskBase {
 public:
  // sink must outlive the task.
  PhotoDeleteWMTask(MarkSet marks, QString outputPath, shell::FileItemPtr fileRecord, platform::IMessageSink* sink);

  bool Run() override;
  // Set before the run; Telea unless changed.
  void SetMethod(RemoveMethod method) { method_ = method; }

 private:
  MarkSet marks_;
  RemoveMethod method_ = RemoveMethod::Telea;
};

constexpr int kRemoveJpegQuality = 95;

// The photo at path decoded as the remove task decodes it: 8-bit BGR, upright (the first page; the
// pixel limit applies). Empty with a reason on failure.
cv::Mat ReadPhotoForRemoval(const QString& path, QString* error);
// Fills photo's marked pixels in place exactly as the task does. False with a reason when OpenCV
// refuses; photo is then unchanged.
bool RemoveMarks(cv::Mat& photo, const MarkSet& marks, QString* error, RemoveMethod method = RemoveMethod::Telea);
// The task's own cleaning of a decoded photo, in place: as 8-bit BGR (the colour cleaned exactly as
// above), or with keepAlpha and a transparent photo as ARGB32 with colour and transparency cleaned.
bool RemoveMarks(QImage& photo, const MarkSet& marks, bool keepAlpha, QString* error,
                 RemoveMethod method = RemoveMethod::Telea);

// Whole-file byte I/O (any file name; no partial file is ever left behind by WriteFileAtomically,
// and an existing file is only replaced once the new one is complete).
bool ReadWholeFile(const QString& path, QByteArray* bytes, QString* error);
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace watermark
