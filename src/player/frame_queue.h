#pragma once
// Decoded frames between a decoder thread and their consumer: a small fixed ring, so memory stays
// bounded whatever the input. The picture and sample queues keep the last shown frame.
#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/packet_queue.h"

namespace player {

struct QueuedFrame {
  AVFrame* frame = nullptr;
  AVSubtitle sub{};
  bool hasSub = false;
  int serial = 0;
  double ptsS = 0;
  double durationS = 0;
  int64_t pos = -1;
  int width = 0, height = 0;
  int format = -1;
  AVRational sar{0, 1};
  bool flipV = false;
};

class FrameQueue {
 public:
  FrameQueue(PacketQueue* packets, int maxSize, bool keepLast);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Wakes every waiter (after the packet queue was aborted).
  void Signal();
  // A slot to fill, or null once the packet queue is aborted.
  QueuedFrame* PeekWritable();
  void Push();
  // The next frame to show, or null once aborted.
  QueuedFrame* PeekReadable();
  QueuedFrame* Peek();      // the next unshown frame
  QueuedFrame* PeekNext();  // the one after it
  QueuedFrame* PeekLast();  // the frame shown last
  void Next();
  // Frames not yet shown.
  int Remaining();
  // Position of the last shown frame, -1 when none.
  int64_t LastPos();
  bool HasShown();
  std::mutex& Mutex() { return mutex_; }

 private:
  static void Unref(QueuedFrame& f);

  std::vector<QueuedFrame> queue_;
  int rindex_ = 0;
  int windex_ = 0;
  int size_ = 0;
  int maxSize_;
  bool keepLast_;
  int rindexShown_ = 0;
  std::mutex mutex_;
  std::condition_variable cond_;
  PacketQueue* packets_;
};

}  // namespace player
