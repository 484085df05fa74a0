/*
 * Reads the system's wall clock and formats times, dates and durations as text or numbers. The
 * reentrant localtime_r and asctime_r write to local buffers, so calls share no static result.
 */
#include "utils/Clock.h"

#include <atomic>
#include <cstring>
#include <sys/time.h>

namespace
{
std::atomic<bool> clock_inited{false};
}

double getCurTimeRealSec()
{
	timeval t;
	gettimeofday(&t, nullptr);
	return (double)t.tv_sec + (double)t.tv_usec * 1e-6;
}

uint64_t getSecsSince1970()
{
	return (uint64_t)time(nullptr);
}

std::string getAsciiTime()
{
	return getAsciiTime(time(nullptr));
}

std::string getAsciiTime(time_t t)
{
	tm local;
	if(!localtime_r(&t, &local))
		return "";
	char buf[64]; // asctime_r needs at least 26 bytes.
	if(!asctime_r(&local, buf))
		return "";
	std::string s(buf);
	if(!s.empty() && s.back() == '\n')
		s.pop_back();
	return s;
}

std::string humanReadableDuration(int seconds)
{
	if(seconds < 0)
		return "0 s";
	// 7259 gives h = 2, m = 0 and r = 59, so the text is "2 h, 59 s".
	const int h = seconds / 3600;
	const int m = (seconds % 3600) / 60;
	const int r = seconds % 60;
	std::string s;
	if(h != 0)
		s += std::to_string(h) + " h, ";
	if(m != 0)
		s += std::to_string(m) + " m, ";
	s += std::to_string(r) + " s";
	return s;
}

namespace Clock
{
void init()
{
	clock_inited = true;
}

void getCurrentDay(int& day, int& month, int& year)
{
	const time_t t = time(nullptr);
	tm local;
	// Cleared first so that the fields read below are defined even if localtime_r fails.
	std::memset(&local, 0, sizeof(local));
	localtime_r(&t, &local);
	day = local.tm_mday;
	month = local.tm_mon;
	year = local.tm_year + 1900;
}
} // namespace Clock
