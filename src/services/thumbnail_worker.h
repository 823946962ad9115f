#pragma once
// Makes the 128-pixel thumbnails of newly imported files on a detached worker, one per import.
//
// The worker holds its own references to the new records (taken when it starts), so items removed
// or cleared meanwhile stay valid until it is done with them; it reports only through the sink
// (22038 every fourth item and once at the end).
#include <QImage>
#include <QString>

#include "platform/messages.h"
#include "services/file_list.h"
#include "services/import.h"

namespace shell {

constexpr int kThumbnailSide = 128;
// Largest photo decoded whole for a thumbnail: 40 megapixels are 160 MB at four bytes a pixel
// and a second's work; larger photos other than JPEG get none.
constexpr qint64 kMaxThumbnailDecodePixels = 40'000'000;

// Thumbnail of one file, scaled to fit 128 x 128; photos decode at reduced size and upright. Null
// when the file cannot be read, or is a photo above kMaxThumbnailDecodePixels that cannot be
// decoded at reduced size.
QImage MakeThumbnail(const QString& path, MediaKind kind);

// A thumbnail of a photo of this size has its shape within the pixel each side was rounded to.
bool ThumbnailFits(QSize thumbnail, QSize photo);

// Starts the worker for positions [first, first + count). The sink must outlive the worker (the
// main window keeps its sink for the life of the process).
void StartThumbnailWorker(FileList& files, int first, int count, MediaKind kind, platform::IMessageSink* sink);

// Makes running workers skip their remaining files and waits until every worker reporting to sink
// has ended. Called by the window that owns the sink when it goes away, after it shut the sink down
// (so none of them is blocked in a send); later imports start workers as usual.
void StopThumbnailWorkers(const platform::IMessageSink* sink);

}  // namespace shell
