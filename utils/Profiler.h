#pragma once

#include "utils/Clock.h"
#include "utils/Singleton.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>

// One named timing: the seconds accumulated over its completed start-end pairs.
class ProfilerItem
{
public:
	typedef double (*ClockFunc)();

	// Starts timing now.
	explicit ProfilerItem(const std::string& name, ClockFunc clock = &getCurTimeRealSec);

	// Restarts the timer; the total is kept.
	void start();
	// Adds the time since the last start (or since construction) to the total.
	void end();

	const std::string& getName() const { return name; }
	double getTotal() const { return total; }
	bool isRunning() const { return running; }

private:
	std::string name;
	ClockFunc clock;
	double start_time;
	double total;
	bool running;
};

// A process-wide table of named wall-clock timers with a report sorted by time, largest first.
// Not locked: use it from one thread at a time.
class Profiler final : public Singleton<Profiler>
{
public:
	// The clock is the wall clock unless another is given.
	explicit Profiler(ProfilerItem::ClockFunc clock = &getCurTimeRealSec);
	~Profiler() override;

	void startItem(const std::string& name);
	// A name without an item is ignored.
	void endItem(const std::string& name);
	// Deletes every item and restarts the total time.
	void reset();

	// "total time: T secs." then one line per item with its seconds and its percentage of T; nothing when T is 0.
	// Leaves the stream's precision at 3.
	void printResults(std::ostream& out) const;

private:
	ProfilerItem::ClockFunc clock;
	std::map<std::string, std::unique_ptr<ProfilerItem>> items;
	double total_start_time;
};
