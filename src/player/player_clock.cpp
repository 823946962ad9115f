/*
 * Keeps a media clock that runs on from its last set time, using the system's monotonic time. A
 * clock tied to a queue serial reads NaN once that serial moves on, until it is set again. State
 * is guarded by mutex_.
 */
#include "player/player_clock.h"

#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

namespace player {

double NowSeconds() { return av_gettime_relative() / 1000000.0; }

PlayerClock::PlayerClock(const std::atomic<int>* queueSerial) : queueSerial_(queueSerial) {
  Set(NAN, -1);
}

double PlayerClock::GetLocked() const {
  int current = queueSerial_ ? queueSerial_->load() : serial_;
  if (current != serial_) return NAN;
  if (paused_) return pts_;
  double time = NowSeconds();
  // Equals pts_ plus the elapsed time multiplied by the speed: set to 10 at speed 2, it reads 16
  // three seconds later.
  return ptsDrift_ + time - (time - lastUpdated_) * (1.0 - speed_);
}

double PlayerClock::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetLocked();
}

void PlayerClock::SetAt(double pts, int serial, double time) {
  std::lock_guard<std::mutex> lock(mutex_);
  pts_ = pts;
  lastUpdated_ = time;
  ptsDrift_ = pts - time;
  serial_ = serial;
}

void PlayerClock::Set(double pts, int serial) { SetAt(pts, serial, NowSeconds()); }

void PlayerClock::SetSpeed(double speed) {
  double now = NowSeconds();
  std::lock_guard<std::mutex> lock(mutex_);
  // Read before speed_ changes, so the time already elapsed counts at the old speed. Calling Get
  // here would lock mutex_ twice.
  double pts = GetLocked();
  pts_ = pts;
  lastUpdated_ = now;
  ptsDrift_ = pts - now;
  speed_ = speed;
}

double PlayerClock::Speed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speed_;
}

void PlayerClock::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
}

bool PlayerClock::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

int PlayerClock::Serial() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serial_;
}

double PlayerClock::LastUpdated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastUpdated_;
}

double PlayerClock::Pts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pts_;
}

void PlayerClock::SyncTo(const PlayerClock& slave, double noSyncThreshold) {
  double clock = Get();
  double slaveClock = slave.Get();
  // Comparisons with NaN are false, so an unset clock needs its own test. Each call locks one
  // clock at a time.
  if (!std::isnan(slaveClock) && (std::isnan(clock) || std::fabs(clock - slaveClock) > noSyncThreshold))
    Set(slaveClock, slave.Serial());
}

}  // namespace player
