/*
 * Turns a colon-separated clock text into microseconds. ParseClockTime splits it at the colons,
 * has ParseField check and convert each piece, and adds them up from the right in units of 1, 60
 * and 3600 seconds. The result is stored only after the last check has passed.
 */
#include "cli_time.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The characters are checked first because strtod alone would also take signs, spaces and
// exponents.
bool ParseField(const std::string& s, bool allowFraction, double& out) {
  if (s.empty()) return false;
  int dots = 0;
  for (char c : s) {
    if (c == '.') {
      if (!allowFraction || ++dots > 1) return false;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  if (s == ".") return false;
  // strtod, not stod: a number too long for a double (hundreds of digits) is refused, not thrown.
  out = std::strtod(s.c_str(), nullptr);
  return std::isfinite(out);
}

}  // namespace

bool ParseClockTime(const std::string& text, int64_t& us) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return false;
  double seconds = 0;
  double total = 0;
  if (!ParseField(parts.back(), true, seconds)) return false;
  if (parts.size() > 1 && seconds >= 60) return false;
  total = seconds;
  double unit = 60;
  // For 1:02:03.5 the sum runs 3.5, then 123.5, then 3723.5 seconds.
  for (int i = static_cast<int>(parts.size()) - 2; i >= 0; --i) {
    double v = 0;
    if (!ParseField(parts[i], false, v)) return false;
    if (i == 1 && parts.size() == 3 && v >= 60) return false;
    total += v * unit;
    unit *= 60;
  }
  if (total > 366.0 * 24 * 3600) return false;
  us = static_cast<int64_t>(std::llround(total * 1000000.0));
  return true;
}
