/*
 * Checks Profiler's timing and report against a hand-driven clock. Each test sets fake_now, passes
 * fakeClock to the object and moves the time on between calls, so the expected seconds are exact.
 */
#include "utils/Profiler.h"

#include <gtest/gtest.h>
#include <sstream>

namespace
{

double fake_now = 100.0;

double fakeClock()
{
	return fake_now;
}

} // namespace

TEST(Profiler, NothingPrintedAtTimeZero)
{
	fake_now = 100.0;
	Profiler p(&fakeClock);
	// Started but with no time passed, so there is no total to take a percentage of.
	p.startItem("a");
	std::ostringstream out;
	p.printResults(out);
	EXPECT_EQ("", out.str());
}

TEST(Profiler, ReportSortedLargestFirstWithPercentages)
{
	fake_now = 100.0;
	Profiler p(&fakeClock);
	p.startItem("small");
	fake_now += 1.0;
	p.endItem("small");
	p.startItem("a_long_name_of_forty_characters_exactly_");
	fake_now += 3.0;
	p.endItem("a_long_name_of_forty_characters_exactly_");
	p.endItem("never started"); // ignored

	std::ostringstream out;
	p.printResults(out);
	// Names are padded to 40 characters: "small" has 5, hence 35 spaces.
	EXPECT_EQ("total time: 4 secs.\n"
	          "a_long_name_of_forty_characters_exactly_: 3 secs   75 percent\n"
	          "small: " +
	              std::string(35, ' ') + "1 secs   25 percent\n",
	          out.str());
	// The report leaves its own precision on the caller's stream.
	EXPECT_EQ(3, out.precision());
}

TEST(Profiler, RestartKeepsTotalAndResetClears)
{
	fake_now = 100.0;
	Profiler p(&fakeClock);
	p.startItem("0123456789");
	fake_now += 0.5;
	p.endItem("0123456789");
	fake_now += 10.0; // not counted: the item is not running
	p.startItem("0123456789");
	fake_now += 0.25;
	p.endItem("0123456789");

	std::ostringstream out;
	// The total uses the caller's four digits (10.75); the items use three, so 0.75 / 10.75 gives
	// 6.98.
	out.precision(4);
	p.printResults(out);
	EXPECT_EQ("total time: 10.75 secs.\n0123456789: " + std::string(30, ' ') + "0.75 secs   6.98 percent\n", out.str());

	p.reset();
	fake_now += 2.0;
	std::ostringstream after;
	p.printResults(after);
	EXPECT_EQ("total time: 2 secs.\n", after.str());
}

TEST(Profiler, EndWithoutStartCountsFromCreation)
{
	fake_now = 100.0;
	ProfilerItem item("x", &fakeClock);
	fake_now += 2.0;
	item.end();
	EXPECT_EQ(2.0, item.getTotal());
	EXPECT_FALSE(item.isRunning());
}
