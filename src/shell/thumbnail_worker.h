#pragma once
// Makes the 128-pixel thumbnails of newly imported files on a detached worker, one per import.
//
// The worker reads records by position and re-tests each position under the list's lock (Item()),
// so items removed or cleared meanwhile are simply skipped; it reports only through the sink
// (22038 every fourth item and once at the end).
#include <QImage>
#include <QString>

#include "platform/messages.h"
#include "shell/file_list.h"
#include "shell/import.h"

namespace shell {

constexpr int kThumbnailSide = 128;

// Thumbnail of one file, scaled to fit 128 x 128; photos decode at reduced size and upright.
QImage MakeThumbnail(const QString& path, MediaKind kind);

// Starts the worker for positions [first, first + count). The sink must outlive the worker or be
// shut down before it goes away.
void StartThumbnailWorker(FileList& files, int first, int count, MediaKind kind, platform::IMessageSink* sink);

}  // namespace shell
