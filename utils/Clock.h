#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The wall clock: seconds since 1 January 1970, microsecond resolution. One system call, no allocation.
double getCurTimeRealSec();

// time() as whole seconds since 1970 (unsigned and 64 bits wide, so it goes on past 2038).
uint64_t getSecsSince1970();

// The local time (now, or of t) in asctime form without its line feed, e.g. "Tue Dec 15 07:25:09 2026";
// the empty text when the local time cannot be computed.
std::string getAsciiTime();
std::string getAsciiTime(time_t t);

// "1 h, 2 m, 5 s" for 3725; hours and minutes only when not 0; a negative count gives "0 s".
std::string humanReadableDuration(int seconds);

namespace Clock
{
// Called once at program start-up, before the clock is used.
void init();

// Today's local date: day 1..31, month counted from 0 (January is 0), year with its century.
void getCurrentDay(int& day, int& month, int& year);
} // namespace Clock
