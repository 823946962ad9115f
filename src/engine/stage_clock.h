#pragma once
// Wall time a job spends in each state, per stream slot, on the job's thread; for benchmarks only.
// Built in with -DKELVORA_ENGINE_TIMING (for example CMAKE_CXX_FLAGS=-DKELVORA_ENGINE_TIMING); in
// every other build the calls are empty and cost nothing. The report goes to standard error when
// the job's run loop ends.
#include <chrono>
#include <cstdint>

class MCStageClock {
 public:
#ifdef KELVORA_ENGINE_TIMING
  MCStageClock();
  // Around one state; slot is the media slot in flight (-1 none).
  void Enter() { enteredAt_ = Clock::now(); }
  void Leave(int state, int slot, int nextState);
  // Around the hook's StatePrepare.
  void EnterHook() { hookAt_ = Clock::now(); }
  void LeaveHook() { hookNs_ += Ns(Clock::now() - hookAt_); }
  void Report() const;
#else
  void Enter() {}
  void Leave(int, int, int) {}
  void EnterHook() {}
  void LeaveHook() {}
  void Report() const {}
#endif

 private:
#ifdef KELVORA_ENGINE_TIMING
  using Clock = std::chrono::steady_clock;
  static int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
  static constexpr int kStates = 9;
  static constexpr int kColumns = 3;  // video, audio, anything else
  Clock::time_point startedAt_;
  Clock::time_point enteredAt_;
  Clock::time_point hookAt_;
  int64_t startRealtimeNs_ = 0;
  int64_t ns_[kStates][kColumns] = {};
  int64_t calls_[kStates][kColumns] = {};
  int64_t hookNs_ = 0;
  int64_t firstPacketNs_ = -1;  // the first packet read that goes on to a decoder or the muxer
  int64_t lastPacketNs_ = -1;   // the read that met the end of the input
#endif
};
