/*
 * Passes packets from a reader to a decoder, each stamped with the serial current when it was
 * queued. Entries and totals change under mutex_, while the atomics let other threads read totals
 * without it. The queue starts aborted, so Put refuses packets until Start is called.
 */
#include "player/packet_queue.h"

namespace player {

PacketQueue::~PacketQueue() { FreeAll(); }

// Does not lock: Flush calls it with mutex_ already held.
void PacketQueue::FreeAll() {
  for (Entry& e : entries_) av_packet_free(&e.packet);
  entries_.clear();
  count_ = 0;
  sizeBytes_ = 0;
  duration_ = 0;
}

int PacketQueue::Put(AVPacket* packet) {
  AVPacket* owned = av_packet_alloc();
  if (!owned) {
    av_packet_unref(packet);
    return AVERROR(ENOMEM);
  }
  av_packet_move_ref(owned, packet);
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller's packet was emptied above, so a refused packet is released here.
  if (abort_) {
    av_packet_free(&owned);
    return -1;
  }
  entries_.push_back({owned, serial_.load()});
  count_++;
  // Counts the entry's own overhead too; Get must subtract the same amount.
  sizeBytes_ += owned->size + static_cast<int64_t>(sizeof(Entry));
  duration_ += owned->duration;
  cond_.notify_one();
  return 0;
}

int PacketQueue::PutNull(int streamIndex) {
  AVPacket* p = av_packet_alloc();
  if (!p) return AVERROR(ENOMEM);
  p->stream_index = streamIndex;
  int rc = Put(p);
  // Put took only the contents, so the packet shell is still ours to free.
  av_packet_free(&p);
  return rc;
}

void PacketQueue::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeAll();
  serial_++;
  cond_.notify_all();
}

void PacketQueue::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  abort_ = true;
  cond_.notify_all();
}

void PacketQueue::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  abort_ = false;
  serial_++;
}

int PacketQueue::Get(AVPacket* packet, bool block, int* serial) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (abort_) return -1;
    if (!entries_.empty()) {
      Entry e = entries_.front();
      entries_.pop_front();
      count_--;
      sizeBytes_ -= e.packet->size + static_cast<int64_t>(sizeof(Entry));
      duration_ -= e.packet->duration;
      av_packet_move_ref(packet, e.packet);
      av_packet_free(&e.packet);
      if (serial) *serial = e.serial;
      return 1;
    }
    if (!block) return 0;
    cond_.wait(lock);
  }
}

}  // namespace player
