#pragma once
// State 0: opens input and output, chooses the streams, creates every component of the job and
// writes the container header.
#include "engine/mc_state_context.h"

// Decoder threads for video; 0 lets FFmpeg choose (the number of cores plus one).
constexpr int kVideoDecoderThreads = 0;

class StateInit : public StateBase {
 public:
  int StateId() const override { return kStateInit; }
  int StateHandle(MCStateContext& ctx) override;

 public:
  // Hooks that switch inputs (merge, title page): releases the current input and opens path in its
  // place, with new decoders for every re-encoded slot; the output and the encoders stay.
  static int ReopenInput(MCStateContext& ctx, const std::string& path);

 protected:
  // Opens the input, the output format and one slot per chosen stream; a subclass may add slots.
  virtual int OpenStreams(MCStateContext& ctx);
  // Creates the converters and bit-stream filters once the header is written.
  int CreateConverters(MCStateContext& ctx);

  // The steps of OpenStreams, in order.
  static int OpenInputAndOutput(MCStateContext& ctx);
  static void ChooseInputStreams(MCStateContext& ctx);
  static void ChooseOutputCodecs(MCStateContext& ctx, int (&codecs)[kTypeCount]);
  static void ResolveOutputVideoSize(MCStateContext& ctx);
  static bool CanCopy(MCStateContext& ctx, int t, const AVCodecParameters* out, AVRational outTimeBase);
  static int OpenSlot(MCStateContext& ctx, int t, int codec);
  static int OpenCopiedSlot(MCStateContext& ctx, int t);
  // The decoder of slot t for its input stream (video on frame threads).
  static int OpenDecoder(MCStateContext& ctx, int t);
  static int OpenTranscodedSlot(MCStateContext& ctx, int t, const AVCodecParameters* out, AVRational outTimeBase,
                                AVDict& options, bool copy);
  static void KeepDisplayMatrix(MCStateContext& ctx);
  // H.264/HEVC pictures and sound in their own codec where the output container takes it.
  static void KeepSourceCodecs(MCStateContext& ctx, int (&codecs)[kTypeCount]);
  // Mastering display and light level of a re-encoded HDR picture, for containers that store them.
  static void KeepHdrSideData(MCStateContext& ctx);
  static void ApplyMetadata(MCStateContext& ctx);
  static void FixAmvAudioFrames(MCStateContext& ctx);
};
