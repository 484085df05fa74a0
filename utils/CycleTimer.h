#pragma once

#include <cstdint>

// A stopwatch over the processor's time-stamp counter. The constructor measures the cost of one
// counter read (the third of three passes counts). Belongs to one thread; not locked.
class CycleTimer
{
public:
	CycleTimer();
	~CycleTimer() {}

	// Counter ticks since construction, less the cost of a read.
	uint64_t getCyclesElapsed() const;

private:
	uint64_t start_count;
	uint64_t overhead;
};
