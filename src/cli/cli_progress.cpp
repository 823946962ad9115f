/*
 * Redraws one terminal line in place, using a carriage return, whenever the tenth of a percent
 * changes. Finish ends the line and resets the state, so the bar can be used again and repeated
 * calls print nothing.
 */
#include "cli_progress.h"

#include <unistd.h>

TerminalProgress::TerminalProgress(FILE* to) : to_(to), enabled_(to && isatty(fileno(to))) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::Update(double fraction, const std::string& label) {
  if (!enabled_) return;
  // Written as a negation to catch NaN too.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  int permille = static_cast<int>(fraction * 1000);
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  const int width = 30;
  // For 0.4567, permille is 456: 13 of 30 cells and 45.6%.
  int filled = permille * width / 1000;
  std::string bar(filled, '#');
  bar.append(width - filled, '-');
  std::fprintf(to_, "\r[%s] %5.1f%% %s", bar.c_str(), permille / 10.0, label.c_str());
  std::fflush(to_);
  drawn_ = true;
}

void TerminalProgress::Finish() {
  if (drawn_) {
    std::fputc('\n', to_);
    std::fflush(to_);
  }
  drawn_ = false;
  lastPermille_ = -1;
}
