/*
 * Builds libavfilter graphs between a source and a sink made by the caller's init object, then
 * runs frames through them. Configure drops the old graph and starts afresh, so it can be called
 * again when the frame parameters change. Send and Receive work on the source and sink of that
 * graph, so they may be used only after Configure has returned 0 or more.
 */
#include "player/player_filters.h"

#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "engine/rotation_filters.h"

namespace player {

// The closing AV_PIX_FMT_NONE is the terminator av_opt_set_int_list looks for, so it must stay
// last.
const std::vector<AVPixelFormat>& ShownPixelFormats() {
  static const std::vector<AVPixelFormat> kFormats = {
      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,
      AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_NV12,     AV_PIX_FMT_NV21,    AV_PIX_FMT_YUYV422,  AV_PIX_FMT_UYVY422,
      AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGBA,    AV_PIX_FMT_ARGB,     AV_PIX_FMT_ABGR,
      AV_PIX_FMT_RGB24,       AV_PIX_FMT_BGR24,    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_NONE};
  return kFormats;
}

// The names follow the existing filters: "outputs" is the source's open output, which feeds the
// text, and "inputs" is the sink's open input, which the text feeds.
int ParseBetween(AVFilterGraph* graph, const std::string& description, AVFilterContext* source,
                 const std::string& sourceLabel, AVFilterContext* sink, const std::string& sinkLabel) {
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return AVERROR(ENOMEM);
  }
  outputs->name = av_strdup(sourceLabel.c_str());
  outputs->filter_ctx = source;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = av_strdup(sinkLabel.c_str());
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  // The parser takes the ends it links off both lists and writes back what is left, so the frees
  // below work on the updated pointers.
  const int rc = avfilter_graph_parse_ptr(graph, description.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  return rc;
}

int VideoFilter::Send(AVFrame* frame) { return av_buffersrc_add_frame(source, frame); }
// Flags 0 lets the graph work until a frame comes out; once ended input is drained the result is
// AVERROR_EOF.
int VideoFilter::Receive(AVFrame* frame) { return av_buffersink_get_frame_flags(sink, frame, 0); }
AVRational VideoFilter::OutTimeBase() const { return av_buffersink_get_time_base(sink); }
AVRational VideoFilter::OutFrameRate() const { return av_buffersink_get_frame_rate(sink); }

// Chains by label: the first filter reads "videomacin" and, for yadif, writes "yadif0"; the next
// one reads "yadif0" and gets number 1. The counter keeps labels distinct when a filter name
// repeats.
void VideoFilterPlus::AddFilter(const std::string& name, const FilterOptions& options) {
  std::string label = name + std::to_string(counter_++);
  builder_.AddFilter({head_}, name, options, {label});
  head_ = label;
}

int VideoFilterPlus::Configure(IVideoFilterInit& init, const AVFrame* frame, double rotationDeg) {
  graph.reset(avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  graph->nb_threads = 1;
  // Builder, head and counter restart together, or labels of the previous graph would end up in
  // the new text.
  builder_ = FilterGraphBuilder();
  head_ = "videomacin";
  counter_ = 0;
  description_.clear();
  int rc = init.InitVideoSourceSink(*this, frame);
  if (rc < 0) return rc;
  if (frame->interlaced_frame) AddFilter("yadif", {});
  for (const MCFilterStep& step : RotationFilters(rotationDeg, frame->width, frame->height, nullptr, nullptr))
    AddFilter(step.name, step.options);
  rc = builder_.Finish({"videomacin"}, head_, description_);
  if (rc < 0) return rc;
  const unsigned before = graph->nb_filters;
  // No filter was needed, so there is no text to parse and the source is linked straight to the
  // sink.
  if (description_.empty()) {
    rc = avfilter_link(source, 0, sink, 0);
  } else {
    rc = ParseBetween(graph.get(), description_, source, "videomacin", sink, head_);
  }
  if (rc < 0) return rc;
  // Put the new filters first, so the graph configures them in the order they were written.
  const unsigned added = graph->nb_filters - before;
  // With source and sink present (before = 2) and A and B parsed, [source, sink, A, B] becomes [A,
  // B, source, sink].
  for (unsigned i = 0; i < added; ++i) std::swap(graph->filters[i], graph->filters[i + before]);
  return avfilter_graph_config(graph.get(), nullptr);
}

int AudioFilter::Configure(IAudioFilterInit& init, const AVFrame* frame) {
  graph.reset(avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  graph->nb_threads = 1;
  int rc = init.InitAudioSourceSink(*this, frame);
  if (rc < 0) return rc;
  // No filter is named: avfilter_graph_config inserts a resampler itself when the sink does not
  // accept the source's format.
  rc = avfilter_link(source, 0, sink, 0);
  if (rc < 0) return rc;
  return avfilter_graph_config(graph.get(), nullptr);
}

int AudioFilter::Send(AVFrame* frame) { return av_buffersrc_add_frame(source, frame); }
int AudioFilter::Receive(AVFrame* frame) { return av_buffersink_get_frame_flags(sink, frame, 0); }
AVRational AudioFilter::OutTimeBase() const { return av_buffersink_get_time_base(sink); }

}  // namespace player
