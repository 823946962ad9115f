/*
 * Adds up wall time and call counts per job state and stream slot, and prints them as a table; the
 * code exists only when KELVORA_ENGINE_TIMING is defined. Enter stores a start time that the
 * matching Leave reads, so the two must come in pairs and cannot be nested. Report only reads the
 * totals.
 */
#include "engine/stage_clock.h"

#ifdef KELVORA_ENGINE_TIMING

#include <cstdio>

#include "engine/mc_state_context.h"

namespace {

// Indexed by state number, so order and length must follow the states that Leave accepts, 0 to
// kStates - 1.
const char* const kStateNames[] = {"Init", "DeMux", "DeCode", "Convert", "EnCode", "Mux", "Flush", "End", "Error"};

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

MCStageClock::MCStageClock() : startedAt_(Clock::now()) {
  startRealtimeNs_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
}

void MCStageClock::Leave(int state, int slot, int nextState) {
  Clock::time_point now = Clock::now();
  if (state < 0 || state >= kStates) return;
  int column = slot == kSlotVideo ? 0 : slot == kSlotAudio ? 1 : 2;
  ns_[state][column] += Ns(now - enteredAt_);
  ++calls_[state][column];
  if (state == kStateDeMux) {
    // Both marks are taken once, while still -1: the first read that leads to decoding or muxing,
    // and the first that leads to the flush.
    if (firstPacketNs_ < 0 && (nextState == kStateDeCode || nextState == kStateMux))
      firstPacketNs_ = Ns(now - startedAt_);
    if (lastPacketNs_ < 0 && nextState == kStateFlush) lastPacketNs_ = Ns(now - startedAt_);
  }
}

void MCStageClock::Report() const {
  int64_t endNs = Ns(Clock::now() - startedAt_);
  std::fprintf(stderr,
               "engine timing: job started at %.6f (realtime); first packet %.3f s, last packet %.3f s, "
               "run loop ended %.3f s; hooks %.3f s\n",
               Seconds(startRealtimeNs_), Seconds(firstPacketNs_), Seconds(lastPacketNs_), Seconds(endNs),
               Seconds(hookNs_));
  std::fprintf(stderr, "  %-8s %10s %10s %10s %9s %9s %9s\n", "state", "video s", "audio s", "other s", "video n",
               "audio n", "other n");
  for (int s = 0; s < kStates; ++s) {
    if (!calls_[s][0] && !calls_[s][1] && !calls_[s][2]) continue;
    std::fprintf(stderr, "  %-8s %10.3f %10.3f %10.3f %9lld %9lld %9lld\n", kStateNames[s], Seconds(ns_[s][0]),
                 Seconds(ns_[s][1]), Seconds(ns_[s][2]), static_cast<long long>(calls_[s][0]),
                 static_cast<long long>(calls_[s][1]), static_cast<long long>(calls_[s][2]));
  }
}

#endif
