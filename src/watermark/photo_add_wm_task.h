#pragma once
// PhotoAddWMTask burns the watermarks designed for one photo into a new file, on the runner's
// worker thread, and reports through the message sink:
//
//   success                      22041 (100, 100), then 22572 (result record, 1)
//   stopped while running        22041 (100, 100), then 22572 (result record, 0); the file is written
//   failed (unreadable, too      22041 (100, 100), then 22572 (result record, 0); nothing is left at
//   large or multi-page photo,   the destination
//   save or copy failure)
//   stopped before it started    22572 (own FileItem, -1) from Stop, nothing else
//   file removed while running   22572 (own FileItem, -1), no progress message
//
// The result record is a fresh FileItem holding the source path and the output path; it lives
// only for the duration of the Send. Exactly one 22572 is sent per task. The output path is the
// one given unless Qt cannot write its extension: then the closest format's (WritableOutputPath).
//
// Also here: the destination handling shared with the remove task (network destinations are
// written into the temporary work folder and copied over) and the user-facing failure texts.
#include <QImage>
#include <QString>

#include "platform/messages.h"
#include "services/file_list.h"
#include "watermark/photo_task_base.h"

namespace watermark {

class WatermarkBatch;

// Where a photo task writes: the destination itself, or for a network destination the temporary
// work folder followed by the destination's file name.
struct OutputTarget {
  QString writePath;
  bool staged = false;
};

// False (with kReasonStagingFailed) when a network destination's staging folder cannot be made.
bool PrepareOutput(const QString& outputPath, OutputTarget* target, QString* reason);

// For a staged target: copies the staged file to outputPath, never replacing an existing file,
// and deletes the staged file whatever happened. A copy that fails half way leaves nothing at the
// destination. True when nothing was staged.
bool DeliverOutput(const OutputTarget& target, const QString& outputPath, QString* reason);

// Reads a photo upright (EXIF orientation applied) through Qt, whatever bytes its name holds, and
// only when its header's size is within PhotoPixelLimit() (photo_io.h); the first page of a
// multi-page file. Null image and a reason on failure. (The task itself refuses more pages.)
QImage LoadPhotoUpright(const QString& path, QString* reason);

// Pixel size of a photo as LoadPhotoUpright returns it, read from the header only; invalid size
// when the file cannot be read.
QSize UprightPhotoSize(const QString& path);

class PhotoAddWMTask : public PhotoTaskBase {
 public:
  // layer: the batch whose export snapshot is rendered; it must outlive the task's Run.
  // sink: where the messages go; it must outlive the task.
  PhotoAddWMTask(QString outputPath, shell::FileItemPtr fileRecord, int fileIndex, const WatermarkBatch* layer,
                 platform::IMessageSink* sink);

  bool Run() override;

 private:
  int fileIndex_;
  const WatermarkBatch* layer_;
};

}  // namespace watermark
