/*
 * Checks console output from many threads and the two ways of ending the process. Normal output is
 * captured inside the test process, while the calls that exit run in a child started by
 * EXPECT_EXIT, so a handler set there does not reach the other tests.
 */
#include "utils/ConPrint.h"
#include "utils/GUIBridge.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TempDir.h"

namespace
{

// A final line end adds no empty entry, so the number of entries equals the number of lines
// printed.
std::vector<std::string> splitLines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for(std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

TEST(ConPrint, ConcurrentLinesStayWhole)
{
	const int num_threads = 8, num_lines = 1000;
	testing::internal::CaptureStdout();
	std::vector<std::thread> threads;
	for(int t = 0; t < num_threads; ++t)
		threads.emplace_back(
		    [t]
		    {
			    const std::string body(40, (char)('a' + t));
			    for(int i = 0; i < num_lines; ++i)
				    conPrint(body + " " + std::to_string(i));
		    });
	for(std::thread& t : threads)
		t.join();
	const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
	ASSERT_EQ(lines.size(), (size_t)(num_threads * num_lines));
	std::set<std::string> distinct;
	for(const std::string& line : lines)
	{
		// Forty letters, a space and at least one digit make 42 characters.
		ASSERT_GE(line.size(), 42u);
		// The first character that differs from the thread's letter must be the space at index 40;
		// an earlier one would mean that two lines were mixed.
		ASSERT_EQ(line.find_first_not_of(line[0]), 40u) << line;
		distinct.insert(line);
	}
	// Letter and number together make each line unique, so a repeated line would shrink the set.
	EXPECT_EQ(distinct.size(), lines.size());
}

TEST(ConPrint, ConPrintStrAddsNoLineEnd)
{
	testing::internal::CaptureStdout();
	conPrintStr("a");
	conPrintStr("");
	conPrint("b");
	conPrint("");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab\n\n");
}

void recordingHook(const std::string& message)
{
	// Runs in the dying process: say on standard error that it ran and with what.
	std::fprintf(stderr, "[hook: %s]", message.c_str());
}

TEST(ConPrintDeathTest, FatalErrorWritesTheTextCallsTheHookAndExitsOne)
{
	EXPECT_EXIT(
	    {
		    GUIBridge::setFatalErrorHandler(recordingHook);
		    fatalError("render thread failed");
	    },
	    testing::ExitedWithCode(1), "Fatal Error: render thread failed\n\\[hook: render thread failed\\]");
	// The anchors demand that nothing else reaches standard error once the handler is null.
	EXPECT_EXIT(
	    {
		    GUIBridge::setFatalErrorHandler(nullptr);
		    fatalError("no hook");
	    },
	    testing::ExitedWithCode(1), "^Fatal Error: no hook\n$");
}

TEST(ConPrintDeathTest, ExitProcessNowKeepsPendingOutput)
{
	TempDir dir;
	const std::string path = dir.path + "/out.txt";
	// The child points descriptor 1 at the file, so the text arrives there only if exitProcessNow
	// flushes what is still buffered. Both output paths are used, and their order must survive
	// too.
	EXPECT_EXIT(
	    {
		    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		    dup2(fd, 1);
		    conPrintStr("not yet flushed");
		    std::fputs(" and C stdio", stdout);
		    exitProcessNow(3);
	    },
	    testing::ExitedWithCode(3), "");
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	EXPECT_EQ(s.str(), "not yet flushed and C stdio");
}

} // namespace
