#pragma once
// One playback clock: a time that runs on from its last update at its speed, unless paused. Read
// by the refresh thread, the audio callback and the UI thread, so every access takes its lock.
#include <atomic>
#include <mutex>

namespace player {

// Seconds of a monotonic clock.
double NowSeconds();

class PlayerClock {
 public:
  // queueSerial: the packet queue serial this clock belongs to (null: the clock's own).
  explicit PlayerClock(const std::atomic<int>* queueSerial = nullptr);

  double Get() const;  // NaN when the clock is stale (another serial) or unset
  void SetAt(double pts, int serial, double time);
  void Set(double pts, int serial);
  void SetSpeed(double speed);
  double Speed() const;
  void SetPaused(bool paused);
  bool Paused() const;
  int Serial() const;
  double LastUpdated() const;
  double Pts() const;
  // Follows slave when this clock is unset or too far from it.
  void SyncTo(const PlayerClock& slave, double noSyncThreshold);

 private:
  double GetLocked() const;
  mutable std::mutex mutex_;
  double pts_ = 0;
  double ptsDrift_ = 0;
  double lastUpdated_ = 0;
  double speed_ = 1.0;
  int serial_ = -1;
  bool paused_ = false;
  const std::atomic<int>* queueSerial_;
};

}  // namespace player
