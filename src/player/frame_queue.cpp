/*
 * Runs the ring that hands decoded frames from one producer to one consumer. The producer fills
 * the slot PeekWritable gives it and then calls Push; the consumer reads a slot and calls Next.
 * Both sides share size_ under mutex_, and each moves its own index. A wait also ends on the
 * packet queue's abort flag, so Signal must follow an abort.
 */
#include "player/frame_queue.h"

#include <algorithm>

namespace player {

FrameQueue::FrameQueue(PacketQueue* packets, int maxSize, bool keepLast)
    : queue_(static_cast<size_t>(maxSize)), maxSize_(maxSize), keepLast_(keepLast), packets_(packets) {
  for (QueuedFrame& f : queue_) f.frame = av_frame_alloc();
}

FrameQueue::~FrameQueue() {
  for (QueuedFrame& f : queue_) {
    Unref(f);
    av_frame_free(&f.frame);
  }
}

void FrameQueue::Unref(QueuedFrame& f) {
  if (f.frame) av_frame_unref(f.frame);
  if (f.hasSub) {
    avsubtitle_free(&f.sub);
    f.hasSub = false;
  }
}

void FrameQueue::Signal() {
  // Taking the mutex keeps this wake-up from falling between a waiter's check of the abort flag
  // and its sleep.
  std::lock_guard<std::mutex> lock(mutex_);
  cond_.notify_all();
}

QueuedFrame* FrameQueue::PeekWritable() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return size_ < maxSize_ || packets_->Aborted(); });
  if (packets_->Aborted()) return nullptr;
  return &queue_[windex_];
}

void FrameQueue::Push() {
  if (++windex_ == maxSize_) windex_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  size_++;
  cond_.notify_one();
}

QueuedFrame* FrameQueue::PeekReadable() {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return size_ - rindexShown_ > 0 || packets_->Aborted(); });
  if (packets_->Aborted()) return nullptr;
  return &queue_[(rindex_ + rindexShown_) % maxSize_];
}

QueuedFrame* FrameQueue::Peek() { return &queue_[(rindex_ + rindexShown_) % maxSize_]; }
QueuedFrame* FrameQueue::PeekNext() { return &queue_[(rindex_ + rindexShown_ + 1) % maxSize_]; }
QueuedFrame* FrameQueue::PeekLast() { return &queue_[rindex_]; }

void FrameQueue::Next() {
  // The first Next only marks the frame as shown; its slot stays counted in size_, so PeekLast can
  // still return it.
  if (keepLast_ && !rindexShown_) {
    rindexShown_ = 1;
    return;
  }
  // Cleared before size_ drops, since the producer may then reuse the slot.
  Unref(queue_[rindex_]);
  if (++rindex_ == maxSize_) rindex_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  size_--;
  cond_.notify_one();
}

int FrameQueue::Remaining() {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_ - rindexShown_;
}

bool FrameQueue::HasShown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rindexShown_ != 0;
}

int64_t FrameQueue::LastPos() {
  QueuedFrame& f = queue_[rindex_];
  if (rindexShown_ && f.serial == packets_->Serial()) return f.pos;
  return -1;
}

}  // namespace player
