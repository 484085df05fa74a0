/*
 * Sums the seconds spent in named items and prints each sum against the time since construction or
 * the last reset. Items are made on the first startItem and use the profiler's own clock, so their
 * totals and the overall time share one scale.
 */
#include "utils/Profiler.h"

#include <algorithm>
#include <vector>

ProfilerItem::ProfilerItem(const std::string& name_, ClockFunc clock_)
    : name(name_)
    , clock(clock_)
    , start_time(clock_())
    , total(0.0)
    , running(false)
{
}

void ProfilerItem::start()
{
	// Starting again without an end drops the interval that was open.
	start_time = clock();
	running = true;
}

void ProfilerItem::end()
{
	// start_time stays put, so a second end counts from it again: start at 10, ends at 12 and 13
	// add 2 and 3.
	total += clock() - start_time;
	running = false;
}

Profiler::Profiler(ProfilerItem::ClockFunc clock_)
    : clock(clock_)
    , total_start_time(clock_())
{
}

Profiler::~Profiler() {}

void Profiler::startItem(const std::string& name)
{
	// A new name gets a null pointer here, filled in below.
	std::unique_ptr<ProfilerItem>& item = items[name];
	if(!item)
		item = std::make_unique<ProfilerItem>(name, clock);
	item->start();
}

void Profiler::endItem(const std::string& name)
{
	const auto found = items.find(name);
	if(found != items.end())
		found->second->end();
}

void Profiler::reset()
{
	items.clear();
	total_start_time = clock();
}

void Profiler::printResults(std::ostream& out) const
{
	std::vector<const ProfilerItem*> sorted;
	for(const auto& entry : items)
		sorted.push_back(entry.second.get());
	std::sort(sorted.begin(), sorted.end(),
	          [](const ProfilerItem* a, const ProfilerItem* b) { return a->getTotal() > b->getTotal(); });

	const double total_time = clock() - total_start_time;
	// Avoids dividing by zero in the percentages.
	if(total_time == 0.0)
		return;

	out << "total time: " << total_time << " secs." << std::endl;
	for(const ProfilerItem* item : sorted)
	{
		out << item->getName() << ": ";
		for(size_t i = item->getName().size(); i < 40; ++i)
			out << ' ';
		out.precision(3);
		out << item->getTotal() << " secs   ";
		out.precision(3);
		out << 100.0 * item->getTotal() / total_time << " percent" << std::endl;
	}
}
