#pragma once
// Packets between the read thread and one decoder. Every flush starts a new serial, so a decoder
// can tell packets of before a seek from those after it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace player {

class PacketQueue {
 public:
  PacketQueue() = default;
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Takes the packet's reference (packet is left empty). Refused (<0) once aborted.
  int Put(AVPacket* packet);
  // An empty packet: drains the decoder at the end of the input.
  int PutNull(int streamIndex);
  // Drops every packet and starts a new serial.
  void Flush();
  void Abort();
  // Clears the abort flag and starts a new serial.
  void Start();
  // 1 with a packet, 0 when none and !block, -1 when aborted.
  int Get(AVPacket* packet, bool block, int* serial);

  int Serial() const { return serial_.load(); }
  int Count() const { return count_.load(); }
  int64_t SizeBytes() const { return sizeBytes_.load(); }
  int64_t Duration() const { return duration_.load(); }
  bool Aborted() const { return abort_.load(); }
  // The serial value whose change tells a consumer its data is stale.
  const std::atomic<int>* SerialAddress() const { return &serial_; }

 private:
  struct Entry {
    AVPacket* packet;
    int serial;
  };
  void FreeAll();

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Entry> entries_;
  std::atomic<int> count_{0};
  std::atomic<int64_t> sizeBytes_{0};
  std::atomic<int64_t> duration_{0};
  std::atomic<bool> abort_{true};
  std::atomic<int> serial_{0};
};

}  // namespace player
