#pragma once
// A one-line progress bar for the command-line tool. Draws only when its stream is a terminal, and
// only when the shown percentage changes. Not thread-safe: call from one thread.
#include <cstdio>
#include <string>

class TerminalProgress {
 public:
  explicit TerminalProgress(FILE* to = stderr);
  ~TerminalProgress();
  bool Enabled() const { return enabled_; }
  // fraction in 0..1 (clamped); label is shown after the bar.
  void Update(double fraction, const std::string& label);
  // Ends the line (when something was drawn).
  void Finish();

 private:
  FILE* to_;
  bool enabled_;
  int lastPermille_ = -1;
  bool drawn_ = false;
};
