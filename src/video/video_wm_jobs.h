#pragma once
// One video export as an engine job: a full-frame watermark picture laid over every frame
// (VideoAddWMJob) or rectangles rubbed out of every frame (VideoDeleteWMJob). Each job builds its
// filter-graph description, fills the engine parameters and runs MCConverter::Cut on the calling
// (worker) thread; RequestStop may come from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/filter_graph_builder.h"
#include "engine/mc_converter.h"
#include "platform/messages.h"
#include "services/file_list.h"

namespace video {

struct DelogoRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const DelogoRect&) const = default;
};

// The engine settings of a video export: never a stream copy, 1 Mbit/s video, audio kept.
MCConvertParam ExportParam(bool forceVideoEncode);

class IVideoJob {
 public:
  virtual ~IVideoJob() = default;
  virtual int BuildAndRun() = 0;
  void RequestStop() { converter.Stop(); }
  MCErrorInfo LastError() const { return converter.GetLastError(); }

  std::string inputPath;   // UTF-8
  std::string outputPath;  // UTF-8; the task may point it into the temporary work folder
  shell::FileItemPtr fileItem;
  platform::IMessageSink* progressSink = nullptr;  // receives 22041 while the job runs
  MCConverter converter;
};

class VideoAddWMJob : public IVideoJob {
 public:
  // The filter graph: the picture scaled to the frame and laid over it at (overlayX, overlayY).
  FilterGraphBuilder BuildGraph() const;
  MCConvertParam MakeParam() const;
  int BuildAndRun() override;

  // The upright picture's size: the engine turns rotated videos before the graph runs.
  int videoWidth = 0;
  int videoHeight = 0;
  int overlayX = 0;
  int overlayY = 0;
  std::string overlayPicture;  // UTF-8
  int64_t startUs = 0;
  int64_t endUs = 0;  // 0: no range, the whole video
};

class VideoDeleteWMJob : public IVideoJob {
 public:
  // One delogo per rectangle, chained; empty without rectangles.
  FilterGraphBuilder BuildGraph() const;
  MCConvertParam MakeParam() const;
  int BuildAndRun() override;

  std::vector<DelogoRect> regions;
  int64_t startUs = 0;
  int64_t endUs = 0;
};

// Start and end of a file's export range, as the pages keep them.
struct VideoTimeSetting {
  shell::RangeTime start;
  shell::RangeTime end;
};

// Puts the start before the end and both within a video of durationSec seconds.
void NormaliseTimeSetting(VideoTimeSetting& setting, int64_t durationSec);
// ((h * 60 + m) * 60 + s) * 1000000 in 64 bits.
int64_t ToMicroseconds(const shell::RangeTime& t);
// The range of an export in microseconds; an end of 00:00:00 means the file's rangeEnd.
void RangeMicroseconds(const VideoTimeSetting& setting, const shell::RangeTime& fileRangeEnd, int64_t* startUs,
                       int64_t* endUs);

// A selection rectangle of the preview (x, y, w, h in an area of areaW x areaH) in video pixels,
// kept strictly inside the frame; nothing for an empty rectangle or one with nothing inside the frame.
std::optional<DelogoRect> PreviewRectToVideo(int x, int y, int w, int h, int areaW, int areaH, int frameW,
                                             int frameH);

}  // namespace video
