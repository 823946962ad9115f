#pragma once
// One software decoder for one input stream. Gives every frame a usable pts; audio timestamps
// continue from the sample count when packets carry none.
#include <atomic>

#include "engine/ff_ptr.h"
#include "engine/mc_error.h"

class MCDeCoderBase {
 public:
  MCDeCoderBase();
  virtual ~MCDeCoderBase();
  MCDeCoderBase(const MCDeCoderBase&) = delete;
  MCDeCoderBase& operator=(const MCDeCoderBase&) = delete;

  // Opens the decoder for parameters; num/den is the stream time base. options may be null.
  virtual int InitDeCoder(const AVCodecParameters* parameters, int num, int den, AVDictionary** options);
  // Takes packet over (it is left empty). A null or empty packet starts draining.
  virtual int SendPacket(AVPacket* packet);
  // 0: a frame (or subtitle) was delivered; EAGAIN: more input needed; EOF: the end.
  virtual int ReceiveFrame(AVFrame* frame, AVSubtitle* subtitle);
  virtual void Flush();
  // Ends a send that waits for the decoder. Any thread.
  virtual void Abort() { abort.store(true); }
  virtual void Continue() { abort.store(false); }

  AVCodecContext* Context() const { return codecContext.get(); }

  MCErrorInfo error;
  AVRational nextPtsTimeBase{0, 1};
  AVRational packetTimeBase{0, 1};
  int64_t nextPts = 0;
  int threadCount = 1;  // set before InitDeCoder; 0 lets FFmpeg choose
  std::atomic<bool> abort{false};
  bool draining = false;

 private:
  int ReceiveSubtitle(AVSubtitle* subtitle);

  CodecContextPtr codecContext;
  PacketPtr pending;
  AVSubtitle heldSubtitle{};
  bool hasHeld = false;
};
