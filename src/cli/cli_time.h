#pragma once
// Clock-time arguments of the command-line tool ("HH:MM:SS", "MM:SS", "SS", each with optional
// fractional seconds).
#include <cstdint>
#include <string>

// Parses text into microseconds. False (and us untouched) for anything else, negative values,
// minutes or seconds of 60 and more in the clock forms, or values beyond a year.
bool ParseClockTime(const std::string& text, int64_t& us);
