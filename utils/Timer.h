#pragma once

#include "utils/Clock.h"

#include <string>

// A stopwatch with pause on the getCurTimeRealSec clock. Inline and allocation-free apart from
// elapsedString. Belongs to one thread; not locked.
class Timer
{
public:
	Timer()
	    : start_time(getCurTimeRealSec())
	    , time_elapsed(0.0)
	    , paused(false)
	{
	}

	// Back to zero; a paused timer stays paused.
	void reset()
	{
		start_time = getCurTimeRealSec();
		time_elapsed = 0.0;
	}

	void pause()
	{
		if(!paused)
		{
			time_elapsed += getCurTimeRealSec() - start_time;
			paused = true;
		}
	}

	// Pauses as if at the wall-clock moment (getCurTimeRealSec) given, held between the last start and now.
	void pauseAt(double wall_time)
	{
		if(!paused)
		{
			const double now = getCurTimeRealSec();
			const double at = wall_time < start_time ? start_time : (wall_time > now ? now : wall_time);
			time_elapsed += at - start_time;
			paused = true;
		}
	}

	bool isPaused() const { return paused; }

	void unpause()
	{
		if(paused)
		{
			start_time = getCurTimeRealSec();
			paused = false;
		}
	}

	double getSecondsElapsed() const
	{
		if(paused)
			return time_elapsed;
		return getCurTimeRealSec() - start_time + time_elapsed;
	}

	// Seconds with 5 decimals and " s", e.g. "2.50000 s".
	const std::string elapsedString() const;

private:
	double start_time;
	double time_elapsed;
	bool paused;
};
