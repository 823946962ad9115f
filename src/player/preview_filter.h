#pragma once
// An extra filter chain run over the picture about to be shown, so a page can preview on the
// paused (or playing) picture what its export will do to it. The chain is parsed as a graph:
// callers build it from numbers only (rectangles in video pixels), never from outside text.
#include <cstdint>

#include "engine/ff_ptr.h"
#include "engine/filter_graph_builder.h"

namespace player {

class PreviewFilter {
 public:
  // Refresh thread only. An empty chain turns the preview off.
  void SetChain(const FilterGraphBuilder& chain);
  bool Active() const { return !chain_.Empty(); }

  // Runs in through the chain into out (unreferenced first). in itself is never written: the
  // graph gets a reference of its own. <0 when the chain does not fit this picture (for example
  // a rectangle outside it); the failure is kept until the chain or the picture's format changes,
  // so a bad chain costs nothing per picture.
  int Apply(const AVFrame* in, AVFrame* out);

 private:
  int Configure(const AVFrame* in);

  FilterGraphBuilder chain_;
  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  FramePtr input_{av_frame_alloc()};
  // What the graph was built for; a change rebuilds it.
  int width_ = 0, height_ = 0, format_ = -1, sarNum_ = 0, sarDen_ = 0;
  bool stale_ = true;
  int failed_ = 0;
};

}  // namespace player
