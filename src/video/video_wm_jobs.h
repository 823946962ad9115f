#pragma once
// One video export as an engine job: a full-frame watermark picture laid over every frame
// (VideoAddWMJob) or rectangles rubbed out of every frame (VideoDeleteWMJob). Each job builds its
// filter-graph description, fills the engine parameters and runs MCConverter::Cut on the calling
// (worker) thread; RequestStop may come from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/filter_graph_builder.h"
#include "engine/mc_converter.h"
#include "engine/stages/unblend_step.h"
#include "platform/messages.h"
#include "video/output_quality.h"
#include "services/file_list.h"

namespace video {

struct DelogoRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  // A logo found showing only part of the time: when it shows (from the start of the file).
  // Unblending leaves the other frames alone; delogo ignores it.
  int64_t fromUs = INT64_MIN;
  int64_t toUs = INT64_MAX;
  bool operator==(const DelogoRect&) const = default;
};

// What a range does to the rest of the video.
enum class RangeMode {
  CutToRange,    // the output is the range alone
  KeepOutside,   // the whole video is written; only the range gets the watermark work
};

// The engine settings of the command line's plain jobs: never a stream copy, 1 Mbit/s video,
// audio kept.
MCConvertParam ExportParam(bool forceVideoEncode);
// The engine settings of a watermark export: the picture always re-encoded at the chosen quality
// in the source's format; the sound copied when the whole video is written, else re-encoded.
MCConvertParam WatermarkExportParam(const OutputQuality& quality, bool wholeVideo);

class IVideoJob {
 public:
  virtual ~IVideoJob() = default;
  virtual int BuildAndRun() = 0;
  // The job's filter graph; with a timeline switch (a filter expression) it works only where that
  // is true.
  virtual FilterGraphBuilder BuildGraph(const std::string& timelineSwitch = std::string()) const = 0;
  void RequestStop() { converter.Stop(); }
  MCErrorInfo LastError() const { return spliceError.code != 0 ? spliceError : converter.GetLastError(); }
  // The name the finished output got (another than outputPath when that was taken meanwhile).
  std::string FinalOutputPath() const { return splicedOutput.empty() ? converter.FinalOutputPath() : splicedOutput; }

  std::string inputPath;   // UTF-8
  std::string outputPath;  // UTF-8; the task may point it into the temporary work folder
  shell::FileItemPtr fileItem;
  platform::IMessageSink* progressSink = nullptr;  // receives 22041 while the job runs
  MCConverter converter;
  OutputQuality quality;
  RangeMode rangeMode = RangeMode::CutToRange;

 protected:
  // The timeline switch that limits the graph to [startUs, endUs) when the rest of the video is
  // kept; empty when the graph works on everything written.
  std::string TimelineSwitch(int64_t startUs, int64_t endUs) const;
  // The engine settings for the job's range (endUs 0 or INT64_MAX: to the end) when it is written
  // in one run.
  MCConvertParam RangeParam(int64_t startUs, int64_t endUs) const;
  // Runs the job over its range: a range that keeps the rest of the video re-encodes only the GOPs
  // it touches where the source allows, else the whole video with the graph limited to the range.
  int RunRange(int64_t startUs, int64_t endUs);
  // Work of the job's own done on the decoded frames before the graph (none by default).
  virtual void AddFrameSteps(MCVideoParam&) const {}
  // A failure of the job's own, before the engine ran.
  void SetJobError(const MCErrorInfo& error) { spliceError = error; }

 private:
  int Run(const MCConvertParam& param, const std::string& outputPath);
  // 1 when the source cannot be spliced (the caller writes the whole video), else the result.
  int RunSpliced(int64_t startUs, int64_t endUs);

  MCErrorInfo spliceError;    // the last splice's failure; the converter's own error otherwise
  std::string splicedOutput;  // the spliced output's final name
};

class VideoAddWMJob : public IVideoJob {
 public:
  // The filter graph: the picture scaled to the frame and laid over it at (overlayX, overlayY).
  FilterGraphBuilder BuildGraph(const std::string& timelineSwitch = std::string()) const override;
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
  // One delogo per rectangle, chained; empty without rectangles or when unblending.
  FilterGraphBuilder BuildGraph(const std::string& timelineSwitch = std::string()) const override;
  MCConvertParam MakeParam() const;
  int BuildAndRun() override;

  std::vector<DelogoRect> regions;
  int64_t startUs = 0;
  int64_t endUs = 0;
  // Instead of delogo: the static logo inside the rectangles (without rectangles: the logos found
  // in the video, each over its own time span) is estimated from the video's frames and its blend
  // undone in every frame (logo_estimator.h); BuildAndRun estimates it.
  bool deblend = false;
  std::shared_ptr<const MCUnblendPlan> unblendPlan;
  // What unblending found or could not do (logos found, rectangles interpolated instead), for
  // the user; written by BuildAndRun, to be read after it returned.
  std::shared_ptr<std::string> note = std::make_shared<std::string>();

 protected:
  void AddFrameSteps(MCVideoParam& video) const override;

 private:
  int PlanUnblending(MCErrorInfo* error);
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
