#pragma once
// Video conversion: decoded frames -> the engine's filter graph -> frames the encoder accepts, at a
// constant frame rate (gaps are filled by repeating the last picture).
#include <memory>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/filter_graph_builder.h"
#include "engine/mc_converter.h"
#include "engine/mc_error.h"

// The job's video block plus what StateInit learns from the input and the output.
struct MCVideoSettings : MCVideoParam {
  int inputRotation = 0;       // display rotation of the input stream, degrees clockwise
  bool gifPalette = false;     // GIF output whose encoder wants PAL8
  std::string subtitleSource;  // burn in the subtitles of this file (the input itself)
  int64_t subtitleShiftUs = 0; // moves subtitle times onto the timeline of the decoded frames
};

// Scale-and-pad numbers that fit a picture of display aspect d into encW x encH with black borders.
struct MCAspectFit {
  int scaleW, scaleH, padX, padY;
};
MCAspectFit KeepAspectFit(int curW, int curH, AVRational sar, int encW, int encH);

class MCIImageConvert {
 public:
  virtual ~MCIImageConvert() = default;
  // (Re)starts conversion for decoder -> encoder. startPts (input stream time base, -1: none) becomes
  // the position of the kept frames, so a new range does not repeat the old range's last picture.
  virtual int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) = 0;
  // Feeds the graph with frame, whose picture it takes over (frame is left empty): filters that
  // draw into the picture can then do so in place instead of copying it.
  virtual int SendFrameConvert(AVFrame* frame) = 0;
  // Hands out the next frame in the encoder's time base; EAGAIN when the graph needs input.
  // A gap of more than an hour between two pictures is not filled (damaged timestamps).
  virtual int GetFrameConvert(AVFrame* out) = 0;
  // Ends the graph's input, so pictures filters still hold (a deinterlacer keeps one back) come
  // out of GetFrameConvert before its AVERROR_EOF.
  virtual void MarkEnd() = 0;
  MCErrorInfo error;
};

class MCVideoFilterPlus;

class MCImageConvertBase : public MCIImageConvert {
 public:
  explicit MCImageConvertBase(const MCVideoSettings& settings);
  ~MCImageConvertBase() override;

  int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) override;
  int SendFrameConvert(AVFrame* frame) override;
  int GetFrameConvert(AVFrame* out) override;
  void MarkEnd() override;

  // The settings the next Init builds its graph from (the title page turns its picture its own way).
  // Whoever may change them gets a graph built anew by the next Init.
  MCVideoSettings& Settings() {
    graphUsed = true;
    return settings;
  }
  // The description of the last configured graph (for diagnostics and tests).
  const std::string& GraphDescription() const { return description_; }

 private:
  int ConfigureFilter();
  int AddPictureAdjustments(MCVideoFilterPlus& g);
  void AddCallerFilters(MCVideoFilterPlus& g);
  void AddOutputFit(MCVideoFilterPlus& g);
  void AddGifPalette(MCVideoFilterPlus& g);
  int LinkAndConfigure(MCVideoFilterPlus& g);
  int InitFilter(MCVideoFilterPlus& g);
  int BurnSubtitles(MCVideoFilterPlus& g, const std::string& file);
  int BurnBitmapSubtitles(MCVideoFilterPlus& g, std::unique_ptr<class MCSubtitleReader> reader);
  int PushSubtitles(int64_t tUs);
  void AddFilter(MCVideoFilterPlus& g, const std::string& name, const FilterOptions& options);

  MCVideoSettings settings;
  int inWidth = 0, inHeight = 0, inPixFmt = 0;
  AVRational inFrameRate{0, 1}, inTimeBase{1, 90000}, inAspect{0, 1};
  bool interlaced = false;
  int outWidth = 0, outHeight = 0, outPixFmt = 0;
  AVRational outFrameRate{25, 1}, outTimeBase{1, 25};
  FramePtr lastFrame, nextFrame;
  std::unique_ptr<MCVideoFilterPlus> graph;
  bool graphUsed = false;  // a frame (or the end) went into graph, or the settings may have changed
  std::string description_;
};
