#pragma once
// The filter graphs every decoded picture and audio frame passes before it is queued: pictures are
// deinterlaced and turned upright, audio is converted to what the device takes.
#include <string>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/filter_graph_builder.h"
#include "player/audio_device.h"

namespace player {

class VideoFilterPlus;
class AudioFilter;

// Creates the source and sink of a graph for the current frame parameters.
class IVideoFilterInit {
 public:
  virtual ~IVideoFilterInit() = default;
  virtual int InitVideoSourceSink(VideoFilterPlus& graph, const AVFrame* frame) = 0;
};
class IAudioFilterInit {
 public:
  virtual ~IAudioFilterInit() = default;
  virtual int InitAudioSourceSink(AudioFilter& graph, const AVFrame* frame) = 0;
};

class VideoFilter {
 public:
  virtual ~VideoFilter() = default;
  int Send(AVFrame* frame);      // takes the frame's picture; null ends the input
  int Receive(AVFrame* frame);   // EAGAIN when the graph needs input
  AVRational OutTimeBase() const;
  AVRational OutFrameRate() const;

  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

class VideoFilterPlus : public VideoFilter {
 public:
  // Builds the graph for frame: yadif when interlaced, then the display rotation, between the
  // source and sink init makes. description receives the filters' text.
  int Configure(IVideoFilterInit& init, const AVFrame* frame, double rotationDeg);
  const std::string& Description() const { return description_; }

 private:
  void AddFilter(const std::string& name, const FilterOptions& options);
  FilterGraphBuilder builder_;
  std::string head_ = "videomacin";
  int counter_ = 0;
  std::string description_;
};

class AudioFilter {
 public:
  int Configure(IAudioFilterInit& init, const AVFrame* frame);
  int Send(AVFrame* frame);
  int Receive(AVFrame* frame);
  AVRational OutTimeBase() const;

  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Parses description into graph between source (whose output the text names sourceLabel) and
// sink (whose input it names sinkLabel). The graph owns whatever the parse created, also on failure.
int ParseBetween(AVFilterGraph* graph, const std::string& description, AVFilterContext* source,
                 const std::string& sourceLabel, AVFilterContext* sink, const std::string& sinkLabel);

// The pixel formats the picture converter takes without the graph converting first.
const std::vector<AVPixelFormat>& ShownPixelFormats();

}  // namespace player
