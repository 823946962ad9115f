#pragma once
// What every hook shares: the converter for progress and the stop request, throttled reports, the
// time of the frame in flight, draining decoders one slot after another and seeking with retries.
#include <string>

#include "engine/mc_state_context.h"

class MCHookBase : public IStateMachineHook {
 public:
  explicit MCHookBase(MCConverter* converter) : converter(converter) {}

 protected:
  // The decision, or Stop when the converter was asked to stop (every hook's last word).
  MCHookDecision Checked(MCHookDecision d) const;
  // Counts a qualifying step down; true when a report is due (every progressInterval-th step).
  bool Throttle(const MCStateContext& ctx);
  void ReportInput(int64_t done, int64_t total);
  void ReportOutput(int64_t done, int64_t total);

  // Time of the decoded frame (or subtitle) in flight on the input timeline, microseconds;
  // AV_NOPTS_VALUE when it has none.
  static int64_t FrameTimeUs(const MCStateContext& ctx);
  // Prepares the drain of the next decoded slot after drainIndex (video, then audio): an empty packet
  // of that slot's stream goes to the decoder. False when no slot is left.
  static bool DrainNextDecoder(MCStateContext& ctx, int& drainIndex, MCHookDecision& d);
  // Seeks the input to us (microseconds, stream index -1); ten attempts 100 ms apart, because a
  // network or just-grown file may refuse the first. A seek that worked clears the demuxer's error.
  static bool SeekWithRetries(MCStateContext& ctx, int64_t us);
  // The same, so that the pictures from us on can be decoded: earlier by the demuxer's slack in
  // formats whose seeks land on any packet. The caller drops what comes before us.
  static bool SeekToDecodeFrom(MCStateContext& ctx, int64_t us);
  // Moves the frame (or subtitle) in flight by shiftUs onto the output timeline: subtitles in
  // microseconds, video in the encoder's time base; audio stays (its converter keeps one continuous
  // timeline). Returns the frame's output time in microseconds.
  static int64_t ShiftOntoOutput(MCStateContext& ctx, int64_t shiftUs);
  // a + b held within the int64 range (damaged files give times near its ends).
  static int64_t AddClamped(int64_t a, int64_t b);
  // The input's duration in microseconds, or AV_NOPTS_VALUE when the container does not know it.
  static int64_t InputDurationUs(const MCStateContext& ctx);
  // The duration of another file in microseconds (opened and closed again); AV_NOPTS_VALUE when
  // it cannot be opened or does not say.
  static int64_t FileDurationUs(const std::string& path);

  MCConverter* converter;  // may be null: no progress, no stop check
  std::u16string displayName;

 private:
  int countdown = 0;
};
