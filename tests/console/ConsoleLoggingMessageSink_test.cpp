/*
 * Checks a sink that sends log text to stdout and errors to stderr, and copies both in arrival
 * order to a stream the caller supplies. One test sends a mixed sequence from one thread and
 * compares the three outputs exactly. The other sends from eight threads at once and looks for
 * torn, lost or repeated lines.
 */
#include "console/ConsoleLoggingMessageSink.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::vector<std::string> splitLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	// A closing line end adds no empty element: "a\nb\n" gives 2 lines, so the count equals the
	// messages sent.
	for(std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

TEST(ConsoleLoggingMessageSink, LogsAndErrorsGoToTheirStreamAndTheLogAsSent)
{
	std::ostringstream log;
	ConsoleLoggingMessageSink sink(log);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	sink.handleMessage(new LogMessage("one\n"));
	// With no line end, the next text joins it: "twothree" on stdout, but "twobad" in the log,
	// where the error comes first.
	sink.handleMessage(new LogMessage("two"));
	sink.handleMessage(new ErrorMessage("bad"));
	sink.handleMessage(new ErrorMessage("worse\n"));
	sink.handleMessage(new StatusMessage("Samples per pixel: 1"));
	sink.handleMessage(new StatsMessage(1, 2.0, 3.0));
	sink.handleMessage(new LogMessage("three"));
	sink.handleMessage(nullptr);
	const std::string out = testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out, "one\ntwothree");
	// An error is a line of its own, with one line end.
	EXPECT_EQ(err, "bad\nworse\n");
	// Nothing is added between log texts; the dropped messages are not logged.
	EXPECT_EQ(log.str(), "one\ntwobad\nworse\nthree");
}

TEST(ConsoleLoggingMessageSink, ConcurrentSendersGiveWholeLines)
{
	std::ostringstream log;
	ConsoleLoggingMessageSink sink(log);
	const int num_threads = 8, num_lines = 500;
	testing::internal::CaptureStdout();
	std::vector<std::thread> threads;
	for(int t = 0; t < num_threads; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    for(int i = 0; i < num_lines; ++i)
				    sink.handleMessage(new LogMessage("thread " + std::to_string(t) + " line " + std::to_string(i) +
				                                      " of the concurrent sink test\n"));
		    });
	// Joined before the capture ends and the log is read, so no sender is still writing.
	for(std::thread& t : threads)
		t.join();
	const std::string out = testing::internal::GetCapturedStdout();

	for(const std::string& text : {out, log.str()})
	{
		const std::vector<std::string> lines = splitLines(text);
		ASSERT_EQ(lines.size(), (size_t)(num_threads * num_lines));
		std::set<std::string> distinct;
		for(const std::string& line : lines)
		{
			ASSERT_TRUE(line.rfind("thread ", 0) == 0 && line.ends_with(" of the concurrent sink test")) << line;
			distinct.insert(line);
		}
		// With 8 * 500 = 4000 lines present, equal sizes rule out a repeat standing in for a lost
		// message.
		EXPECT_EQ(distinct.size(), lines.size());
	}
}

} // namespace
