#pragma once
// Encoders: software through FFmpeg (MCEnCoderBase), hardware names first with software fallback
// (MCEnCoderHw), and a codec context for stream-copied types (MCEnCoderStreamCopy). Also the
// derivation of the output codec parameters of a job.
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_converter.h"
#include "engine/mc_error.h"

class MCEnCoderBase {
 public:
  MCEnCoderBase() = default;
  virtual ~MCEnCoderBase();
  MCEnCoderBase(const MCEnCoderBase&) = delete;
  MCEnCoderBase& operator=(const MCEnCoderBase&) = delete;

  // Opens an encoder for parameters with time base num/den. options are consumed by the open call
  // (what the encoder did not use stays in them). decoderContext may be null.
  virtual int InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                          const AVCodecContext* decoderContext);
  // Sends a frame (unreferenced afterwards) or takes a subtitle over; null frame and subtitle: drain.
  // A frame whose pts does not advance is refused with EAGAIN.
  virtual int SendFrame(AVFrame* frame, AVSubtitle* subtitle);
  virtual int EnCodeFrame(AVPacket* packet);

  AVCodecContext* Context() const { return codecContext.get(); }

  MCErrorInfo error;
  int64_t lastPts = AV_NOPTS_VALUE;

 protected:
  int OpenSoftware(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                   const AVCodecContext* decoderContext, const char* where);

  CodecContextPtr codecContext;
  int subtitlePasses = 1;
  AVSubtitle heldSubtitle{};
  bool hasHeld = false;
  int passCount = 0;
  std::vector<uint8_t> subtitleBuffer;
  AVDict savedOptions;
};

class MCEnCoderHw : public MCEnCoderBase {
 public:
  int InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                  const AVCodecContext* decoderContext) override;
};

class MCEnCoderStreamCopy : public MCEnCoderBase {
 public:
  int InitEnCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options,
                  const AVCodecContext* decoderContext) override;
};

// Applies the per-codec defaults to a context about to be opened (gop, rates, formats, crf handling).
void ApplyEncoderDefaults(AVCodecContext* ctx, const AVCodec* codec, AVDict& opts);

// Audio bit rate chosen from the sample rate when the job sets none; may change rate (MP2/MP3, < 8000).
int64_t DefaultAudioBitRate(AVCodecID codec, int& sampleRate);
// Fits an explicit audio bit rate to the codec; may change bitRate, sampleRate and channels.
void FitExplicitAudioBitRate(AVCodecID codec, int64_t& bitRate, int& sampleRate, int& channels);

// The video time base for an input stream (inverse guessed frame rate, 1/30 above 240 fps, 1/25 for
// a cover picture, the override when given).
AVRational OutputVideoTimeBase(AVFormatContext* input, AVStream* stream, const MCConvertParam& param);

// Output codec parameters and encoder options for one type of a job. timeBase receives the chosen
// time base. Returns 0, -22 (no suitable encoder/codec of another type) or -12.
int BuildOutputParameters(AVFormatContext* input, AVStream* inStream, AVCodecID codec, const MCConvertParam& param,
                          CodecParametersPtr& out, AVRational& timeBase, AVDict& options);
