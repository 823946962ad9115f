/*
 * Thumbnails are made on a detached thread from records collected beforehand on the calling
 * thread. Each finished image is stored in its record, and refresh messages through the sink tell
 * the receiver to redraw.
 */
#include "shell/thumbnail_worker.h"

#include <QImageReader>

#include <thread>
#include <utility>
#include <vector>

#include "shell/media_probe_glue.h"

namespace shell {

QImage MakeThumbnail(const QString& path, MediaKind kind) {
  if (kind == MediaKind::Video) return FirstVideoFrame(path, kThumbnailSide);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    QSize scaled = full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
    // The scaled size applies to the stored picture, before the reader turns it. A 4000 x 3000
    // photo stored sideways is fitted as 3000 x 4000 to 96 x 128, decoded at 128 x 96 and then
    // turned upright.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
      scaled = full.transposed().scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio).transposed();
    // A 10000 x 20 picture would scale to 128 x 0; the lower bound makes it 128 x 1.
    reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > kThumbnailSide || image.height() > kThumbnailSide)
    image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32);
}

void StartThumbnailWorker(FileList& files, int first, int count, MediaKind kind, platform::IMessageSink* sink) {
  // The records are taken here, on the UI thread; the worker never touches the list itself, so a
  // removal or a clear meanwhile only means a thumbnail nobody shows.
  std::vector<std::pair<int, FileItemPtr>> items;
  for (int i = first; i < first + count; ++i)
    if (FileItemPtr item = files.Item(i)) items.emplace_back(i, std::move(item));
  std::thread([items = std::move(items), kind, sink] {
    for (const auto& [i, item] : items) {
      item->SetThumbnail(MakeThumbnail(item->path, kind));
      // Here i is the list position, not a running count: positions 5 to 7 send nothing in the
      // loop, and the message after it covers them.
      if (i % 4 == 0 && sink) sink->Send(platform::kMsgStripRefresh, 0, 0);
    }
    if (sink) sink->Send(platform::kMsgStripRefresh, 0, 0);
  }).detach();
}

}  // namespace shell
