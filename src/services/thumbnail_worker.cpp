#include "services/thumbnail_worker.h"

#include <QImageReader>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "services/media_probe_glue.h"

namespace shell {

QImage MakeThumbnail(const QString& path, MediaKind kind) {
  if (kind == MediaKind::Video) return FirstVideoFrame(path, kThumbnailSide);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  // Only JPEG decodes at a reduced size; any other format is decoded whole first, so a photo too
  // large for that gets no thumbnail rather than seconds of work and gigabytes.
  if (full.isValid() && reader.format() != "jpeg" &&
      static_cast<qint64>(full.width()) * full.height() > kMaxThumbnailDecodePixels)
    return {};
  if (full.isValid() && !full.isEmpty()) {
    QSize scaled = full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
      scaled = full.transposed().scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio).transposed();
    reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > kThumbnailSide || image.height() > kThumbnailSide)
    image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_ARGB32);
}

bool ThumbnailFits(QSize thumbnail, QSize photo) {
  if (thumbnail.isEmpty() || photo.isEmpty()) return false;
  const qint64 skew = static_cast<qint64>(thumbnail.width()) * photo.height() -
                      static_cast<qint64>(thumbnail.height()) * photo.width();
  return std::abs(skew) <= static_cast<qint64>(photo.width()) + photo.height();
}

namespace {

// Workers are detached, but never outlive the window that owns their sink: it stops and waits for
// them (StopThumbnailWorkers) before the process tears down.
std::mutex g_workersMutex;
std::condition_variable g_workersDone;
std::map<const platform::IMessageSink*, int> g_workersRunning;  // by the sink they report to
std::map<const platform::IMessageSink*, unsigned> g_generation;  // bumped to stop a sink's workers

unsigned Generation(const platform::IMessageSink* sink) {
  std::lock_guard lock(g_workersMutex);
  return g_generation[sink];
}

}  // namespace

void StopThumbnailWorkers(const platform::IMessageSink* sink) {
  std::unique_lock lock(g_workersMutex);
  ++g_generation[sink];
  // Only this sink's workers: one reporting to another window may wait for that window's thread.
  g_workersDone.wait(lock, [sink] {
    const auto it = g_workersRunning.find(sink);
    return it == g_workersRunning.end() || it->second == 0;
  });
}

void StartThumbnailWorker(FileList& files, int first, int count, MediaKind kind, platform::IMessageSink* sink) {
  // The records are taken here, on the UI thread; the worker never touches the list itself, so a
  // removal or a clear meanwhile only means a thumbnail nobody shows.
  std::vector<std::pair<int, FileItemPtr>> items;
  for (int i = first; i < first + count; ++i)
    if (FileItemPtr item = files.Item(i)) items.emplace_back(i, std::move(item));
  {
    std::lock_guard lock(g_workersMutex);
    ++g_workersRunning[sink];
  }
  const unsigned generation = Generation(sink);
  std::thread([items = std::move(items), kind, sink, generation] {
    for (const auto& [i, item] : items) {
      if (Generation(sink) != generation) break;
      item->SetThumbnail(MakeThumbnail(item->path, kind));
      if (i % 4 == 0 && sink) sink->Send(platform::kMsgStripRefresh, 0, 0);
    }
    if (sink && Generation(sink) == generation) sink->Send(platform::kMsgStripRefresh, 0, 0);
    std::lock_guard lock(g_workersMutex);
    --g_workersRunning[sink];
    g_workersDone.notify_all();
  }).detach();
}

}  // namespace shell
