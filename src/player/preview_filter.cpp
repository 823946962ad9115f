/*
 * Runs each picture through a filter graph that is built lazily: SetChain only stores the chain,
 * and the next Apply configures the graph and keeps it while the picture's size, format and sample
 * aspect stay the same. A failed build is remembered in failed_ and returned for later pictures
 * without another try.
 */
#include "player/preview_filter.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "player/player_filters.h"

namespace player {

void PreviewFilter::SetChain(const FilterGraphBuilder& chain) {
  chain_ = chain;
  stale_ = true;
  failed_ = 0;
}

int PreviewFilter::Configure(const AVFrame* in) {
  graph_.reset(avfilter_graph_alloc());
  // Both pointed into the graph just freed.
  source_ = sink_ = nullptr;
  if (!graph_) return AVERROR(ENOMEM);
  graph_->nb_threads = 1;
  const AVRational sar = in->sample_aspect_ratio;
  char args[160];
  // The time base is arbitrary, since pictures go in without a timestamp. A sample aspect of 0/0
  // is written as 0/1, because a zero denominator is not a valid ratio.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000:pixel_aspect=%d/%d", in->width,
                in->height, in->format, sar.num, sar.den > 0 ? sar.den : 1);
  int rc = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "preview_buffer", args, nullptr,
                                        graph_.get());
  if (rc < 0) return rc;
  rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "preview_buffersink", nullptr,
                                    nullptr, graph_.get());
  if (rc < 0) return rc;
  // Limits the sink to formats the picture converter takes; if the chain ends in another one, the
  // graph adds a conversion.
  rc = av_opt_set_int_list(sink_, "pix_fmts", ShownPixelFormats().data(), AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (rc < 0) return rc;

  FilterGraphBuilder builder;
  if (!builder.AppendGraph({"previewin"}, chain_, {"previewout"})) return AVERROR(EINVAL);
  std::string description;
  rc = builder.Finish({"previewin"}, "previewout", description);
  if (rc < 0) return rc;
  rc = ParseBetween(graph_.get(), description, source_, "previewin", sink_, "previewout");
  if (rc < 0) return rc;
  return avfilter_graph_config(graph_.get(), nullptr);
}

int PreviewFilter::Apply(const AVFrame* in, AVFrame* out) {
  // Done before any check, so a failed call never leaves the previous picture in out.
  av_frame_unref(out);
  if (!Active()) return AVERROR(EINVAL);
  const AVRational sar = in->sample_aspect_ratio;
  if (stale_ || in->width != width_ || in->height != height_ || in->format != format_ || sar.num != sarNum_ ||
      sar.den != sarDen_) {
    // The new parameters are recorded before Configure runs; otherwise a failing build would be
    // repeated for every picture.
    stale_ = false;
    width_ = in->width;
    height_ = in->height;
    format_ = in->format;
    sarNum_ = sar.num;
    sarDen_ = sar.den;
    failed_ = Configure(in);
    if (failed_ < 0) {
      graph_.reset();
      std::fprintf(stderr, "preview filter: cannot configure for %dx%d (%d)\n", in->width, in->height, failed_);
    }
  }
  if (failed_ < 0) return failed_;
  int rc = av_frame_ref(input_.get(), in);
  if (rc < 0) return rc;
  // The same picture may be shown again (a paused re-render): times mean nothing to the chain.
  input_->pts = AV_NOPTS_VALUE;
  rc = av_buffersrc_add_frame(source_, input_.get());
  // After success the source has already emptied this frame; after a failure it still holds the
  // reference, and av_frame_ref needs a blank frame next time.
  av_frame_unref(input_.get());
  if (rc < 0) return rc;
  // A chain that holds its picture back gives EAGAIN here. That is returned for this picture only
  // and not kept in failed_.
  return av_buffersink_get_frame(sink_, out);
}

}  // namespace player
