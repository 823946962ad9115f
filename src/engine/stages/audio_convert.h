#pragma once
// Audio conversion: decoded frames on a continuous timeline (holes filled with silence) -> resample,
// remix, volume, tempo -> frames of exactly the encoder's frame size.
#include <memory>

#include "engine/ff_ptr.h"
#include "engine/mc_error.h"
#include "engine/stages/video_convert.h"

class MCDeMuxerBase;
class MCDeCoderBase;

class MCIAudioConvert {
 public:
  virtual ~MCIAudioConvert() = default;
  // (Re)starts for decoder -> encoder; startPts (1/decoder sample rate, -1: none) is the next input position.
  virtual int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) = 0;
  // Takes a reference of frame (pts in 1/sample rate) and feeds the graph.
  virtual int SendFrameConvert(AVFrame* frame) = 0;
  // Hands out the next frame of the encoder's frame size (pts in 1/output rate); EAGAIN: needs input.
  virtual int GetFrameConvert(AVFrame* out) = 0;
  // Marks the end of input: the rest of the buffer comes out as one shorter frame.
  virtual void MarkEnd() = 0;
  // Feeds samples (1/input rate) of silence at the next input position (the gap between inputs).
  // The hole between the silence and the next frame is then filled to the sample, however short
  // (an input whose sound starts after its picture keeps that lead-in); later holes only when
  // longer than the usual tolerance.
  virtual int AddSilence(int64_t samples) = 0;
  // Sound already converted but held back until an encoder frame is full, in microseconds: it comes
  // out before anything fed later.
  virtual int64_t HeldBackUs() const = 0;
  MCErrorInfo error;
};

class MCAudioConvertBase : public MCIAudioConvert {
 public:
  explicit MCAudioConvertBase(const MCVideoSettings& settings);
  ~MCAudioConvertBase() override;

  int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t startPts) override;
  int SendFrameConvert(AVFrame* frame) override;
  int GetFrameConvert(AVFrame* out) override;
  void MarkEnd() override { status = AVERROR_EOF; }
  int AddSilence(int64_t samples) override;
  int64_t HeldBackUs() const override;

  int status = 0;

 private:
  int ConfigureFilter();
  // Ends the current graph's input and moves what it still holds into the FIFO.
  void DrainGraph();
  int Push(AVFrame* frame);
  int PushSilence(int64_t samples);
  int OpenMusic();
  int FeedMusic();
  int NextMusicFrame(AVFrame* frame);

  MCVideoSettings settings;
  int inSampleRate = 0, inSampleFmt = 0;
  AVChannelLayout inLayout{};
  AVRational inTimeBase{1, 44100};
  int outSampleRate = 0, outSampleFmt = 0;
  AVChannelLayout outLayout{};
  int frameSize = 2048;
  int64_t nextPts = 0;
  int64_t outPts = 0;
  bool inRange = false;
  bool fillNextHoleExactly = false;  // set by AddSilence, for the next frame only
  int64_t rangeStart = 0, rangeEnd = INT64_MAX;
  AudioFifoPtr fifo;
  FilterGraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;

  // Music mixed in during the effect range: its own reader, source "in1", and positions counted in
  // samples of the main input rate.
  std::unique_ptr<MCDeMuxerBase> musicDemuxer;
  std::unique_ptr<MCDeCoderBase> musicDecoder;
  AVFilterContext* musicSource = nullptr;
  int64_t mainSamples = 0;
  int64_t musicSamples = 0;
  bool musicSeeked = false;
  bool musicEnded = false;
};
