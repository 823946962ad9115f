/*
 * Builds an FFmpeg filter graph from the video settings, sends decoded frames through it and hands
 * them out at the encoder's frame rate. Init stores the input and output properties and
 * ConfigureFilter assembles the graph: subtitle filters linked through the API right behind the
 * source, then a textual chain for everything else. SendFrameConvert rebuilds the graph when the
 * pictures change, and GetFrameConvert pulls results and repeats pictures to fill gaps. The calls
 * run Init, then sends with gets in between, then MarkEnd and gets until the end is reported.
 */
#include "engine/stages/video_convert.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/rotation_filters.h"
#include "engine/stages/subtitle_reader.h"
#include "engine/stages/unblend_step.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

const char* kConfigureWhere = "MCImageConvertBase::ConfigureFilter";

std::string Fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), f, v);
  return buf;
}

// Drops the fraction, then the lowest bit: 1079.9 becomes 1078.
int EvenDown(double v) { return static_cast<int>(v) & ~1; }

}  // namespace

// The graph under construction: FFmpeg graph, source, sink, the textual part and its head label.
class MCVideoFilterPlus {
 public:
  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  // Last filter linked through the API, at first the source; the textual part is attached behind
  // it.
  AVFilterContext* lastDirect = nullptr;
  // Picture size at the current point of the chain; a step that changes the size must update it,
  // because crop and output fit rely on it.
  int width = 0, height = 0;
  AVRational timeBase{1, 90000};
  int counter = 0;
  FilterGraphBuilder builder;
  // Label of the textual chain's open end, which the next filter takes as its input.
  std::string head = "in";
  bool configured = false;
  // Burnt-in bitmap subtitles: a reader and the extra source its pictures enter through.
  struct BitmapSubtitles {
    // Owned here, while source belongs to the graph and must not be freed separately.
    std::unique_ptr<MCSubtitleReader> reader;
    AVFilterContext* source = nullptr;
  };
  std::vector<BitmapSubtitles> subtitles;
};

// Fits the displayed shape, pixel aspect included, into encW x encH and centres it. A 1000x500
// picture with square pixels in 640x480 first gets width 960, which is too wide, so it becomes
// 640x320 with padding 0 and 80. A 500x1000 picture becomes 240x480 with padding 200 and 0.
MCAspectFit KeepAspectFit(int curW, int curH, AVRational sar, int encW, int encH) {
  // An unknown aspect counts as square; a zero here would otherwise spoil the ratio.
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  double d = av_q2d(sar) * (static_cast<double>(curW) / (curH > 0 ? curH : 1));
  if (!(d > 0)) d = 1.0;
  int fw = EvenDown(encH * d);
  int fh = encH;
  if (fw > encW) {
    fw = encW;
    fh = EvenDown(encW / d);
  }
  if (fw < 2) fw = 1;
  if (fh < 2) fh = 1;
  return MCAspectFit{fw, fh, (encW - fw) / 2, (encH - fh) / 2};
}

MCImageConvertBase::MCImageConvertBase(const MCVideoSettings& s) : settings(s) {}
MCImageConvertBase::~MCImageConvertBase() = default;

int MCImageConvertBase::Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) {
  const int w = decoder->width, h = decoder->height, fmt = decoder->pix_fmt < 0 ? 0 : decoder->pix_fmt;
  const AVRational fr = decoder->framerate, aspect = decoder->sample_aspect_ratio;
  const AVRational tb = decoder->pkt_timebase.num > 0 ? decoder->pkt_timebase : AVRational{1, 90000};
  // Without a frame rate in the encoder, one tick of its time base counts as one frame.
  const AVRational outFr = encoder->framerate.num > 0 ? encoder->framerate : av_inv_q(encoder->time_base);
  // A graph no frame has entered yet, built for the same pictures, is as good as a new one: a job
  // starting its first range would otherwise build every graph twice (and load a picture of the
  // caller's graph twice).
  const bool reuse = graph && !graphUsed && w == inWidth && h == inHeight && fmt == inPixFmt &&
                     !av_cmp_q(fr, inFrameRate) && !av_cmp_q(tb, inTimeBase) && !av_cmp_q(aspect, inAspect) &&
                     encoder->width == outWidth && encoder->height == outHeight && encoder->pix_fmt == outPixFmt &&
                     !av_cmp_q(outFr, outFrameRate) && !av_cmp_q(encoder->time_base, outTimeBase);
  if (!reuse) graph.reset();
  inWidth = w;
  inHeight = h;
  inPixFmt = fmt;
  inFrameRate = fr;
  inTimeBase = tb;
  inAspect = aspect;
  outWidth = encoder->width;
  outHeight = encoder->height;
  outPixFmt = encoder->pix_fmt;
  outFrameRate = outFr;
  outTimeBase = encoder->time_base;
  if (!lastFrame) lastFrame = MakeFrame();
  if (!nextFrame) nextFrame = MakeFrame();
  if (!lastFrame || !nextFrame) {
    SetError(error, AVERROR(ENOMEM), "MCImageConvertBase::Init");
    return error.code;
  }
  // -1 leaves the kept times as they are. Any other start becomes the time GetFrameConvert fills
  // from: 90000 in 1/90000 is 25 in 1/25.
  if (startPts != -1) {
    // The kept frames live in the encoder time base.
    int64_t pts = av_rescale_q(startPts, inTimeBase, outTimeBase);
    lastFrame->pts = pts;
    nextFrame->pts = pts;
  }
  if (reuse) return 0;
  return ConfigureFilter();
}

// The counter keeps labels unique when a filter occurs twice: from head "in", yadif gets the label
// "yadif0" and a following eq "eq1".
void MCImageConvertBase::AddFilter(MCVideoFilterPlus& g, const std::string& name, const FilterOptions& options) {
  std::string instance = name + std::to_string(g.counter++);
  g.builder.AddFilter({g.head}, name, options, {instance});
  g.head = instance;
}

// Creates the two ends of the graph. On failure the graph is released, and with it the filters
// created so far.
int MCImageConvertBase::InitFilter(MCVideoFilterPlus& g) {
  g.graph.reset(avfilter_graph_alloc());
  if (!g.graph) return AVERROR(ENOMEM);
  char args[512];
  int n = std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", inWidth,
                        inHeight, inPixFmt, inTimeBase.num, inTimeBase.den, inAspect.num, inAspect.den);
  // The rate is left out when unknown, since a zero would not be a usable value.
  if (inFrameRate.num && inFrameRate.den && n > 0 && n < static_cast<int>(sizeof(args)))
    std::snprintf(args + n, sizeof(args) - n, ":frame_rate=%d/%d", inFrameRate.num, inFrameRate.den);
  int rc = avfilter_graph_create_filter(&g.source, avfilter_get_by_name("buffer"), "bufferh", args, nullptr,
                                        g.graph.get());
  if (rc < 0) {
    g.graph.reset();
    return rc;
  }
  // These options reach the scalers FFmpeg inserts by itself for format conversion; the old string
  // has to be freed first.
  if (settings.gifPalette) {
    av_freep(&g.graph->scale_sws_opts);
    g.graph->scale_sws_opts = av_strdup("flags=bilinear");
  }
  // Allocated without initialising, because the permitted pixel format must be set before the
  // init. It makes negotiation convert to the encoder's format.
  g.sink = avfilter_graph_alloc_filter(g.graph.get(), avfilter_get_by_name("buffersink"), "buffersinkh");
  if (!g.sink) {
    g.graph.reset();
    return AVERROR(ENOMEM);
  }
  enum AVPixelFormat fmts[] = {static_cast<AVPixelFormat>(outPixFmt), AV_PIX_FMT_NONE};
  rc = av_opt_set_int_list(g.sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  if (rc >= 0) rc = avfilter_init_str(g.sink, nullptr);
  if (rc < 0) {
    g.graph.reset();
    return rc;
  }
  g.lastDirect = g.source;
  return 0;
}

// Opens the file only to learn what kind of subtitles it holds. Text goes to FFmpeg's subtitles
// filter, which reads the file itself; bitmaps keep the reader, which supplies their pictures. A
// file without a subtitle stream is no error and adds nothing.
int MCImageConvertBase::BurnSubtitles(MCVideoFilterPlus& g, const std::string& file) {
  auto reader = std::make_unique<MCSubtitleReader>();
  int rc = reader->Open(file);
  if (rc < 0) return rc;
  if (!reader->HasSubtitles()) return 0;
  if (!reader->IsText()) return BurnBitmapSubtitles(g, std::move(reader));
  reader.reset();
  const AVFilter* f = avfilter_get_by_name("subtitles");
  if (!f) return AVERROR_FILTER_NOT_FOUND;
  std::string name = "subtitles" + std::to_string(g.counter++);
  AVFilterContext* ctx = avfilter_graph_alloc_filter(g.graph.get(), f, name.c_str());
  if (!ctx) return AVERROR(ENOMEM);
  // Set as an option value, not parsed from text, so no character of the path can act as syntax.
  rc = av_opt_set(ctx, "filename", file.c_str(), AV_OPT_SEARCH_CHILDREN);
  if (rc >= 0) rc = avfilter_init_str(ctx, nullptr);
  if (rc >= 0) rc = avfilter_link(g.lastDirect, 0, ctx, 0);
  if (rc < 0) return rc;
  g.lastDirect = ctx;
  return 0;
}

// Adds a second source for the subtitle pictures, a scaler and an overlay, all linked directly.
// The reader is kept only once every link holds; after a failure ConfigureFilter drops the whole
// graph.
int MCImageConvertBase::BurnBitmapSubtitles(MCVideoFilterPlus& g, std::unique_ptr<MCSubtitleReader> reader) {
  // The pictures are drawn at the video's display size and scaled onto the current picture.
  int canvasH = inHeight;
  int canvasW = inWidth;
  // A stored width of 720 with pixel aspect 3:2 gives a canvas 1080 wide. A result outside 1 to
  // 16384 is ignored and the stored width kept.
  if (inAspect.num > 0 && inAspect.den > 0) {
    double w = inWidth * av_q2d(inAspect);
    if (w >= 1 && w <= 16384) canvasW = static_cast<int>(w);
  }
  int rc = reader->OpenBitmap(canvasW, canvasH, inWidth, inHeight, settings.subtitleShiftUs);
  if (rc < 0) return rc;
  int n = g.counter++;
  char args[256];
  // The time base is microseconds because PushSubtitles stamps its pictures with tUs.
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", canvasW,
                canvasH, static_cast<int>(AV_PIX_FMT_BGRA), 1, 1000000, 0, 1);
  AVFilterContext *source = nullptr, *scale = nullptr, *overlay = nullptr;
  std::string name = "in" + std::to_string(n);
  rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.c_str(), args, nullptr,
                                    g.graph.get());
  if (rc < 0) return rc;
  std::string size = std::to_string(g.width) + ":" + std::to_string(g.height);
  name = "scale" + std::to_string(n);
  rc = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), name.c_str(), size.c_str(), nullptr,
                                    g.graph.get());
  if (rc < 0) return rc;
  name = "overlay" + std::to_string(n);
  rc = avfilter_graph_create_filter(&overlay, avfilter_get_by_name("overlay"), name.c_str(), "0:0", nullptr,
                                    g.graph.get());
  if (rc < 0) return rc;
  if ((rc = avfilter_link(source, 0, scale, 0)) < 0) return rc;
  // Input 0 of overlay is the video underneath, input 1 the picture laid on top; swapping them
  // would hide the video.
  if ((rc = avfilter_link(scale, 0, overlay, 1)) < 0) return rc;
  if ((rc = avfilter_link(g.lastDirect, 0, overlay, 0)) < 0) return rc;
  g.lastDirect = overlay;
  // PushSubtitles and MarkEnd find the source through this list.
  g.subtitles.push_back({std::move(reader), source});
  return 0;
}

int MCImageConvertBase::PushSubtitles(int64_t tUs) {
  // Every picture gets its subtitle picture at the same time, so the overlay never has to wait
  // for a later subtitle picture and holds no frames back.
  for (auto& s : graph->subtitles) {
    FramePtr picture = MakeFrame();
    if (!picture) return AVERROR(ENOMEM);
    int rc = s.reader->PictureAt(tUs, picture.get());
    if (rc < 0) return rc;
    picture->pts = tUs;
    rc = av_buffersrc_add_frame_flags(s.source, picture.get(), 0);
    if (rc < 0) return rc;
  }
  return 0;
}

// Builds into a local object and publishes it only when complete. The old graph goes first, so
// after a failure there is none, and sending reports EINVAL.
int MCImageConvertBase::ConfigureFilter() {
  graph.reset();
  auto g = std::make_unique<MCVideoFilterPlus>();
  int rc = InitFilter(*g);
  if (rc >= 0) {
    g->width = inWidth;
    g->height = inHeight;
    g->timeBase = inTimeBase;
    rc = AddPictureAdjustments(*g);
  }
  if (rc >= 0) {
    AddCallerFilters(*g);
    AddOutputFit(*g);
    AddGifPalette(*g);
    rc = LinkAndConfigure(*g);
  }
  if (rc < 0) {
    SetError(error, rc, kConfigureWhere);
    return rc;
  }
  g->configured = true;
  graph = std::move(g);
  // Init may keep this graph as long as nothing has been sent to it or pulled from it.
  graphUsed = false;
  return 0;
}

// Deinterlacing, subtitles, colour, rotation, crop and speed, in the order they must apply.
int MCImageConvertBase::AddPictureAdjustments(MCVideoFilterPlus& g) {
  int rc = 0;
  if (interlaced) AddFilter(g, "yadif", {});
  if (!settings.subtitleSource.empty()) {
    rc = BurnSubtitles(g, settings.subtitleSource);
    if (rc < 0) return rc;
  }
  // Neutral values add no filter, which spares each frame a needless pass.
  if (settings.redBalance != 0 || settings.greenBalance != 0 || settings.blueBalance != 0) {
    std::string r = Fmt("%f", settings.redBalance), gr = Fmt("%f", settings.greenBalance),
                b = Fmt("%f", settings.blueBalance);
    AddFilter(g, "colorbalance",
              {{"rs", r}, {"rm", r}, {"rh", r}, {"gs", gr}, {"gm", gr}, {"gh", gr}, {"bs", b}, {"bm", b}, {"bh", b}});
  }
  if (settings.contrast != 1 || settings.brightness != 0 || settings.saturation != 1) {
    AddFilter(g, "eq",
              {{"contrast", Fmt("%f", settings.contrast)},
               {"brightness", Fmt("%f", settings.brightness)},
               {"saturation", Fmt("%f", settings.saturation)}});
  }
  // The rotation gets pointers to g.width and g.height so that the later steps can work with the
  // turned size.
  for (const MCFilterStep& step :
       RotationFilters(settings.inputRotation + settings.rotate, g.width, g.height, &g.width, &g.height))
    AddFilter(g, step.name, step.options);
  if (!settings.subtitleFile.empty()) {
    rc = BurnSubtitles(g, settings.subtitleFile);
    if (rc < 0) return rc;
  }
  // -1 means no crop. Odd sizes are rounded down, 641 to 640, and the position refers to the
  // picture after rotation.
  if (settings.cropX != -1) {
    int cw = settings.cropWidth & ~1, ch = settings.cropHeight & ~1;
    AddFilter(g, "crop",
              {{"w", std::to_string(cw)},
               {"h", std::to_string(ch)},
               {"x", std::to_string(settings.cropX)},
               {"y", std::to_string(settings.cropY)}});
    g.width = cw;
    g.height = ch;
  }
  // Speed 2 gives "0.500000*PTS", so frames follow twice as fast. Subtitle pictures are still
  // chosen by the input time, as they join the video before this filter.
  if (settings.speed != 1 && settings.speed > 0) AddFilter(g, "setpts", {{"", Fmt("%f", 1.0 / settings.speed) + "*PTS"}});
  return 0;
}

// The caller's own graph (the watermark jobs) and the logo.
void MCImageConvertBase::AddCallerFilters(MCVideoFilterPlus& g) {
  // The caller's graph has to keep the picture size, as AddOutputFit goes by g.width and g.height,
  // which are not changed here.
  if (!settings.filterGraph.Empty()) {
    g.builder.AppendGraph({g.head}, settings.filterGraph, {"makerout"});
    g.head = "makerout";
  }
  if (settings.logoEnabled) {
    // The logo gets a tenth of the picture's height and a margin of a tenth of its own: at height
    // 1000 it is 100 high and 10 from the edges. It is drawn twice, top left and bottom right.
    int logoH = static_cast<int>(g.height * 0.1);
    const char* positions[] = {"overlay_h/10:overlay_h/10",
                               "main_w-overlay_w-overlay_h/10:main_h-overlay_h-overlay_h/10"};
    for (const char* pos : positions) {
      std::string p = pos;
      size_t colon = p.find(':');
      std::string movie = "movie" + std::to_string(g.counter++);
      // Each copy has its own movie source, since a label can feed only one input. The path
      // becomes part of the graph text and must be quoted; pattern_type=none keeps a % in it from
      // being read as a sequence pattern.
      g.builder.AddFilter({}, "movie",
                          {{"filename", QuoteValue(settings.logoFile)}, {"format_opts", "pattern_type=none"}}, {movie});
      std::string scaled = "scale" + std::to_string(g.counter++);
      // Width -1 lets scale derive it from the logo's own proportions.
      g.builder.AddFilter({movie}, "scale", {{"w", "-1"}, {"h", std::to_string(logoH)}}, {scaled});
      std::string over = "overlay" + std::to_string(g.counter++);
      g.builder.AddFilter({g.head, scaled}, "overlay", {{"x", p.substr(0, colon)}, {"y", p.substr(colon + 1)}},
                           {over});
      g.head = over;
    }
  }
}

// Scale (and pad, keeping the aspect) to the encoder's size.
void MCImageConvertBase::AddOutputFit(MCVideoFilterPlus& g) {
  // Square pixels need no correction; scaling and padding a picture onto itself would only copy it.
  bool hasSar = inAspect.num > 0 && inAspect.den > 0 && inAspect.num != inAspect.den;
  if (g.width != outWidth || g.height != outHeight || hasSar) {
    if (settings.keepAspect) {
      AVRational sar = inAspect;
      if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
      // The pixel aspect enters the fit, so the picture is scaled to its displayed shape and the
      // rest filled with black.
      MCAspectFit fit = KeepAspectFit(g.width, g.height, sar, outWidth, outHeight);
      AddFilter(g, "scale", {{"w", std::to_string(fit.scaleW)}, {"h", std::to_string(fit.scaleH)}});
      AddFilter(g, "pad",
                {{"w", std::to_string(outWidth)},
                 {"h", std::to_string(outHeight)},
                 {"x", std::to_string(fit.padX)},
                 {"y", std::to_string(fit.padY)},
                 {"color", "#000000"}});
    } else {
      // Without keepAspect the picture is stretched to the encoder's size.
      AddFilter(g, "scale", {{"w", std::to_string(outWidth)}, {"h", std::to_string(outHeight)}});
    }
    g.width = outWidth;
    g.height = outHeight;
  }
}

// Runs last, so the palette is applied to the picture at its final size. A given palette file
// serves all frames; otherwise each frame gets a palette of its own.
void MCImageConvertBase::AddGifPalette(MCVideoFilterPlus& g) {
  if (settings.gifPalette) {
    if (!settings.paletteFile.empty()) {
      std::string pal = "movie" + std::to_string(g.counter++);
      g.builder.AddFilter({}, "movie",
                          {{"filename", QuoteValue(settings.paletteFile)}, {"format_opts", "pattern_type=none"}}, {pal});
      std::string use = "paletteuse" + std::to_string(g.counter++);
      g.builder.AddFilter({g.head, pal}, "paletteuse", {{"diff_mode", "rectangle"}}, {use});
      g.head = use;
    } else {
      std::string s1 = "split" + std::to_string(g.counter) + "a", s2 = "split" + std::to_string(g.counter) + "b";
      g.counter++;
      // The frame is needed twice, once to compute the palette and once to be drawn with it.
      g.builder.AddFilter({g.head}, "split", {}, {s1, s2});
      std::string pal = "palettegen" + std::to_string(g.counter++);
      g.builder.AddFilter({s1}, "palettegen", {{"stats_mode", "single"}, {"reserve_transparent", "0"}}, {pal});
      std::string use = "paletteuse" + std::to_string(g.counter++);
      // new=1 takes up a new palette for every frame, matching stats_mode single, which makes one
      // per frame.
      g.builder.AddFilter({s2, pal}, "paletteuse", {{"new", "1"}}, {use});
      g.head = use;
    }
  }

}

int MCImageConvertBase::LinkAndConfigure(MCVideoFilterPlus& g) {
  int rc = 0;
  // Finish: the textual part between the last directly linked filter and the sink.
  std::string desc;
  rc = g.builder.Finish({"in"}, g.head, desc);
  if (rc < 0) return AVERROR_UNKNOWN;
  description_ = desc;
  // Filters parsed from text are appended to the graph's list, so this count separates them from
  // those linked directly.
  unsigned before = g.graph->nb_filters;
  if (!desc.empty()) {
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
      avfilter_inout_free(&outputs);
      avfilter_inout_free(&inputs);
      return AVERROR(ENOMEM);
    }
    // The names are seen from the existing graph: its open output, behind lastDirect, feeds the
    // text's "in", and its open input, the sink, takes the label in head. Both names must match
    // the labels in desc.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g.lastDirect;
    outputs->pad_idx = 0;
    inputs->name = av_strdup(g.head.c_str());
    inputs->filter_ctx = g.sink;
    inputs->pad_idx = 0;
    rc = avfilter_graph_parse_ptr(g.graph.get(), desc.c_str(), &inputs, &outputs, nullptr);
    // The parser may have taken entries off both lists or left some; what remains is freed whether
    // it succeeded or not.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (rc < 0) return rc;
  } else {
    rc = avfilter_link(g.lastDirect, 0, g.sink, 0);
    if (rc < 0) return rc;
  }
  // Parsed filters go first: format negotiation follows the list order.
  AVFilterGraph* fg = g.graph.get();
  if (fg->nb_filters > before) {
    // With source and sink at 0 and 1 and three parsed filters at 2 to 4, the new order is 2, 3,
    // 4, 0, 1.
    std::vector<AVFilterContext*> order(fg->filters + before, fg->filters + fg->nb_filters);
    order.insert(order.end(), fg->filters, fg->filters + before);
    for (unsigned i = 0; i < fg->nb_filters; ++i) fg->filters[i] = order[i];
  }
  rc = avfilter_graph_config(fg, nullptr);
  if (rc < 0) return rc;
  return 0;
}

// Takes one decoded frame into the graph. EAGAIN for a frame without a time means it was dropped
// and the next one may follow.
int MCImageConvertBase::SendFrameConvert(AVFrame* frame) {
  if (frame->pts == AV_NOPTS_VALUE) {
    av_frame_unref(frame);
    return AVERROR(EAGAIN);
  }
  if (frame->data[0] || frame->buf[0]) {
    // Init does not set the interlaced flag, so the frames decide whether the graph gets a
    // deinterlacer.
    bool il = frame->interlaced_frame != 0;
    if (frame->width != inWidth || frame->height != inHeight || frame->format != inPixFmt || il != interlaced ||
        av_cmp_q(frame->sample_aspect_ratio, inAspect) != 0) {
      inWidth = frame->width;
      inHeight = frame->height;
      inPixFmt = frame->format;
      interlaced = il;
      inAspect = frame->sample_aspect_ratio;
      // Frames still inside the old graph go with it, so the output should be pulled with
      // GetFrameConvert before the next frame is sent.
      int rc = ConfigureFilter();
      if (rc < 0) return rc;
    }
  }
  if (!graph || !graph->source) return AVERROR(EINVAL);
  graphUsed = true;
  // Computed before the push, which empties frame; unblending and subtitles both go by this time.
  const int64_t tUs = av_rescale_q(frame->pts, inTimeBase, AVRational{1, 1000000});
  if (settings.unblend && frame->buf[0] && MCUnblendApplies(*settings.unblend, tUs)) {
    // The decoder may still hold the picture as a reference: unblend a copy then.
    int rc = av_frame_make_writable(frame);
    if (rc >= 0) rc = MCUnblendFrame(*settings.unblend, frame, tUs);
    if (rc < 0) {
      av_frame_unref(frame);
      SetError(error, rc, "MCImageConvertBase::SendFrameConvert");
      // EINVAL means that the frame no longer fits the plan, so the general message is replaced by
      // one saying that size or format changed midway.
      if (rc == AVERROR(EINVAL)) error.text = "视频画面的尺寸或格式中途改变，无法还原水印下的画面";
      return rc;
    }
  }
  // Without flags the source takes over the frame's reference and leaves frame empty on success.
  int rc = av_buffersrc_add_frame_flags(graph->source, frame, 0);
  if (rc >= 0 && !graph->subtitles.empty()) rc = PushSubtitles(tUs);
  if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN))
    SetError(error, rc, "MCImageConvertBase::SendFrameConvert");
  return rc;
}

// A null frame marks the end of a source. The subtitle sources need it as well as the video, so
// that the overlays can finish; frames held back then come out through GetFrameConvert.
void MCImageConvertBase::MarkEnd() {
  if (!graph || !graph->source) return;
  graphUsed = true;
  av_buffersrc_add_frame(graph->source, nullptr);
  for (auto& sub : graph->subtitles) av_buffersrc_add_frame(sub.source, nullptr);
}

// Hands out one frame per call. nextFrame waits for its turn while lastFrame, the latest picture
// delivered, is repeated for the empty frame slots before it; the graph is asked for more only
// when nextFrame is empty.
int MCImageConvertBase::GetFrameConvert(AVFrame* out) {
  for (;;) {
    av_frame_unref(out);
    bool lastHas = lastFrame->buf[0] != nullptr;
    bool nextHas = nextFrame->buf[0] != nullptr;
    // Before the first output lastFrame has at most a start time. It borrows the first picture but
    // keeps that time, so a gap between start and first frame is filled with that picture.
    if (!lastHas && nextHas) {
      int64_t keep = lastFrame->pts == AV_NOPTS_VALUE ? 0 : lastFrame->pts;
      av_frame_ref(lastFrame.get(), nextFrame.get());
      lastFrame->pts = keep;
      lastHas = true;
    }
    if (lastHas && nextHas) {
      // Frames per tick of the output time base. At 1/1000 and 25 fps it is 0.025, so pts 0 is
      // slot 0 and pts 120 slot 3.
      double scale = av_q2d(outTimeBase) * av_q2d(outFrameRate);
      int64_t nLast = llrint(lastFrame->pts * scale);
      int64_t nNext = llrint(nextFrame->pts * scale);
      // A jump of more than an hour comes from damaged timestamps far more often than from a
      // still picture; filling it could mean days of identical frames.
      bool hugeGap = nNext - nLast > llrint(3600 * av_q2d(outFrameRate));
      // The next slot is due, or an earlier one: a frame sharing its slot with the last is still
      // handed out, none is dropped here.
      if (nNext <= nLast + 1 || hugeGap) {
        int rc = av_frame_ref(out, nextFrame.get());
        if (rc < 0) {
          SetError(error, rc, "MCImageConvertBase::GetFrameConvert");
          return rc;
        }
        av_frame_unref(lastFrame.get());
        // Empties nextFrame, so the next call pulls from the graph again.
        av_frame_move_ref(lastFrame.get(), nextFrame.get());
        return 0;
      }
      // The repeated picture carries the slot count in its pts: in the example above two calls
      // give 40 and 80, and the third hands out the waiting frame at 120.
      lastFrame->pts = llrint((nLast + 1) / scale);
      int rc = av_frame_ref(out, lastFrame.get());
      if (rc < 0) {
        SetError(error, rc, "MCImageConvertBase::GetFrameConvert");
        return rc;
      }
      return 0;
    }
    // There is nothing to pull before a graph exists; the caller should send a frame first.
    if (!graph) return AVERROR(EAGAIN);
    graphUsed = true;  // sources of the caller's graph may have run
    int rc = av_buffersink_get_frame(graph->sink, nextFrame.get());
    if (rc < 0) {
      // EAGAIN asks for more input and EOF is the normal end, so neither is recorded as an error.
      if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) SetError(error, rc, "MCImageConvertBase::GetFrameConvert");
      return rc;
    }
    // Filters may change the time base, so the sink's own is used to convert before slots are
    // computed.
    nextFrame->pts = av_rescale_q(nextFrame->pts, av_buffersink_get_time_base(graph->sink), outTimeBase);
  }
}
