/*
 * Measures elapsed processor ticks as differences between time-stamp counter reads.
 */
#include "utils/CycleTimer.h"

#include <x86intrin.h>

CycleTimer::CycleTimer()
    : start_count(0)
    , overhead(0)
{
	for(int i = 0; i < 3; ++i)
	{
		start_count = __rdtsc();
		overhead = __rdtsc() - start_count;
	}
}

uint64_t CycleTimer::getCyclesElapsed() const
{
	const uint64_t ticks = __rdtsc() - start_count;
	// The unsigned subtraction would wrap for a span shorter than overhead.
	return ticks > overhead ? ticks - overhead : 0;
}
