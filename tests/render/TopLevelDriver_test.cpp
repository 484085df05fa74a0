/*
 * Checks the path from command-line words to a process status. parseArgs turns the words into
 * typed options, parseMasterAddress splits the value of "-h", and run acts on the options and
 * returns the status. Output can go to standard output, standard error or the message sink, so the
 * run tests capture what they need and compare exact texts. Slave mode goes through a factory that
 * is shared by the whole process, which the tests replace with a fake and clear again.
 */
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/MasterAddress.h"
#include "render/NetworkClientDriverFactory.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"
#include "tests/render/ExpectedTexts.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{

// The parser skips the first word as the program name, so one is put in front; args is a copy, and
// the caller's list stays as it was.
std::vector<std::string> commandLine(std::vector<std::string> args)
{
	args.insert(args.begin(), "tavrin_console");
	return args;
}

// Catches argument errors alone; another exception type escapes and fails the test.
std::string errorOf(const std::function<void()>& f)
{
	try
	{
		f();
	}
	catch(const ArgumentParserExcep& e)
	{
		return e.what();
	}
	return "no error";
}

std::string parseError(const std::vector<std::string>& args)
{
	return errorOf([&] { TopLevelDriver::parseArgs(commandLine(args)); });
}

TEST(TopLevelDriver, OptionTableGivesTypesAndPositions)
{
	const ArgumentParser p = TopLevelDriver::parseArgs(commandLine(
	    {"-scene-with-hyphen.tvs", "-t", "4",  "-halt", "2.5", "--diff", "a", "b",           "c", "2", "-o", "-v",
	     "--check_valid",          "-n", "wm", "-seed", "7",   "-seed",  "9", "--benchmark", "1"}));
	// The first word is the scene path even though it starts with a hyphen.
	EXPECT_EQ(p.getUnnamedArg(), "-scene-with-hyphen.tvs");
	EXPECT_EQ(p.getArgIntValue("-t"), 4);
	EXPECT_EQ(p.getArgDoubleValue("-halt"), 2.5);
	// Indexes start at zero: "--diff" takes a, b, c and 2, so index 3 is "2" and not a separate
	// word.
	EXPECT_EQ(p.getArgStringValue("--diff", 3), "2");
	// Values are taken by position: "-v" here is the PNG path.
	EXPECT_EQ(p.getArgStringValue("-o"), "-v");
	EXPECT_FALSE(p.isArgPresent("-v"));
	EXPECT_TRUE(p.isArgPresent("--check_valid"));
	EXPECT_EQ(p.getArgStringValue("-n"), "wm");
	// A repeated "-seed" keeps the last value, 9, whereas repeated "--settings" values below are
	// joined.
	EXPECT_EQ(p.getArgIntValue("-seed"), 9);
	// Every "--settings" counts, in command-line order.
	EXPECT_EQ(TopLevelDriver::parseArgs(commandLine({"--settings", "<width>32</width>", "s.tvs", "--settings",
	                                                 "<height>48</height>", "--settings", "<width>24</width>"}))
	              .getArgStringValue("--settings"),
	          "<width>32</width><height>48</height><width>24</width>");
	// An empty command line parses.
	EXPECT_EQ(TopLevelDriver::parseArgs({"tavrin_console"}).getUnnamedArg(), "");
}

TEST(TopLevelDriver, ParseErrors)
{
	// A port is converted first and range-checked second: "port" fails as an int, while 99999
	// converts and then fails the range. "--tonemap" with two values shows that a missing later
	// value is noticed as well.
	const struct
	{
		std::vector<std::string> args;
		std::string error;
	} cases[] = {
	    {{"a.tvs", "b.tvs"}, "Unknown option 'b.tvs'"},
	    {{"-n", "x"}, "-n value must be one of 's', 'm', 'wm'."},
	    {{"-o"}, "Failed to find expected token following '-o'"},
	    {{"--tonemap", "a", "b"}, "Failed to find expected token following '--tonemap'"},
	    {{"-t", "x"}, "Failed to convert 'x' to an int."},
	    {{"-p", "port"}, "Failed to convert 'port' to an int."},
	    {{"-p", "99999"}, "-p value must be a port from 1 to 65535, got 99999."},
	    {{"-p", "0"}, "-p value must be a port from 1 to 65535, got 0."},
	    {{"-halt", "soon"}, "Failed to convert 'soon' to a double."},
	};
	for(const auto& c : cases)
		EXPECT_EQ(parseError(c.args), c.error);
}

// "-h host[:port]": the host before the first ':', not empty; the port one to five digits from 1 to 65535. The
// slave driver refuses anything else before it starts a thread.
TEST(MasterAddress, ParseTable)
{
	// Without a ':' the passed default 7777 is used. "r:00001" is accepted because leading zeros
	// still fit in five digits, giving port 1.
	const struct
	{
		const char* value;
		const char* host;
		int port;
	} good[] = {
	    {"render1", "render1", 7777},
	    {"render1:8000", "render1", 8000},
	    {"127.0.0.1:34463", "127.0.0.1", 34463},
	    {"render1:65535", "render1", 65535},
	    {"r:00001", "r", 1},
	};
	for(const auto& c : good)
	{
		SCOPED_TRACE(c.value);
		std::string host = "x";
		int port = -1;
		parseMasterAddress(c.value, 7777, host, port);
		EXPECT_EQ(host, c.host);
		EXPECT_EQ(port, c.port);
	}
	// Signs, spaces, exponents and hex are refused, although lenient number parsers take some of
	// them. "a:9:b" splits at the first ':', which leaves "9:b" as the port, and "h:123456" has
	// six digits.
	const char* const bad_ports[] = {"127.0.0.1:34463x",
	                                 "127.0.0.1:+34463",
	                                 "127.0.0.1: 34463",
	                                 "127.0.0.1:1e3",
	                                 "127.0.0.1:",
	                                 "h:0",
	                                 "h:65536",
	                                 "h:99999",
	                                 "h:-1",
	                                 "h:123456",
	                                 "a:9:b",
	                                 "h:0x10"};
	for(const char* value : bad_ports)
	{
		SCOPED_TRACE(value);
		std::string host = "x";
		int port = -1;
		EXPECT_EQ(errorOf([&] { parseMasterAddress(value, 7777, host, port); }),
		          "-h value must name a port from 1 to 65535, got '" + std::string(value) + "'.");
		// A bad port leaves the host output untouched, even where the host part itself is good.
		EXPECT_EQ(host, "x");
	}
	// The host is checked before the port: ":" lacks both, and the error names the host.
	for(const char* value : {":7777", "", ":"})
	{
		SCOPED_TRACE(value);
		std::string host;
		int port = 0;
		EXPECT_EQ(errorOf([&] { parseMasterAddress(value, 7777, host, port); }),
		          "-h value must name a host, got '" + std::string(value) + "'.");
	}
}

TEST(TopLevelDriver, ParseErrorGivesVersionUsageAndErrorMessage)
{
	RecordingSink sink;
	testing::internal::CaptureStdout();
	// When the words do not parse, the version and usage go to standard output and the sink
	// receives just the error.
	const int status = TopLevelDriver::run(commandLine({"a.tvs", "b.tvs"}), "", "", nullptr, &sink);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), tavrinVersionDescription() + "\n" + expected_usage);
	EXPECT_EQ(status, 1);
	ASSERT_EQ(sink.messages.size(), 1u);
	EXPECT_EQ(sink.text<ErrorMessage>(), "ArgumentParserExcep: Unknown option 'b.tvs'");
}

TEST(TopLevelDriver, ParserErrorDuringDispatchGivesUsageWithoutVersion)
{
	// A command line parsed elsewhere with a "-n" value that the dispatch refuses.
	const ArgumentParser parser({"prog", "-n", "x"}, {{"-n", {ArgumentParser::ArgumentType_string}}});
	RecordingSink sink;
	testing::internal::CaptureStdout();
	const int status = TopLevelDriver::run(parser, "", "", nullptr, &sink);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_usage);
	EXPECT_EQ(status, 1);
	EXPECT_EQ(sink.text<ErrorMessage>(), "ArgumentParserExcep: -n value must be one of 's', 'm', 'wm'.");
}

TEST(TopLevelDriver, VersionGoesOnceToTheSink)
{
	RecordingSink sink;
	testing::internal::CaptureStdout();
	// Status 0 and a single message show that "-v" ends the run before "-n s" is acted on.
	EXPECT_EQ(TopLevelDriver::run(commandLine({"scene.tvs", "-v", "-n", "s"}), "", "", nullptr, &sink), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	ASSERT_EQ(sink.messages.size(), 1u);
	EXPECT_EQ(sink.text<LogMessage>(), tavrinVersionDescription() + "\n");
}

// A slave driver that records what it was made with.
struct FakeSlave final : NetworkClientDriverInterface
{
	// An unusual status, so the test can tell that run hands back the driver's own result.
	int run() override { return 7; }
	// Static because the created driver goes to the caller of the factory and the test never holds
	// it.
	static inline std::string made_with;
};

std::unique_ptr<NetworkClientDriverInterface> makeFakeSlave(const std::string& base_dir, const std::string& appdata_dir,
                                                            const ArgumentParser& args,
                                                            ThreadSafeQueue<ThreadMessage*>*, ThreadMessageSink*)
{
	FakeSlave::made_with = base_dir + "|" + appdata_dir + "|" + args.getArgStringValue("-h");
	return std::make_unique<FakeSlave>();
}

TEST(TopLevelDriver, SlaveModeRunsTheInstalledSlaveDriver)
{
	RecordingSink sink;
	ThreadSafeQueue<ThreadMessage*> queue;
	// Cleared first so that the result does not depend on an installed factory; with none, slave
	// mode reports an error and returns 1.
	setNetworkClientDriverFactory(nullptr);
	EXPECT_EQ(TopLevelDriver::run(commandLine({"-n", "s"}), "base", "data", &queue, &sink), 1);
	EXPECT_EQ(sink.text<ErrorMessage>(), "Network slave mode is not available in this build.");

	setNetworkClientDriverFactory(makeFakeSlave);
	EXPECT_EQ(TopLevelDriver::run(commandLine({"-n", "s", "-h", "master:7777"}), "base", "data", &queue, &sink), 7);
	EXPECT_EQ(FakeSlave::made_with, "base|data|master:7777");
	// Cleared again so that later tests in this process do not get the fake.
	setNetworkClientDriverFactory(nullptr);
}

TEST(TopLevelDriver, BenchmarkAndPriorityOptions)
{
	RecordingSink sink;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(
	    TopLevelDriver::run(commandLine({"--benchmark", "2", "--thread_priority", "normal"}), "", "", nullptr, &sink),
	    0);
	// The priority comes first here, but the benchmark line appears once in the output of both
	// runs: the bad priority stopped this one before the benchmark.
	EXPECT_EQ(
	    TopLevelDriver::run(commandLine({"--thread_priority", "high", "--benchmark", "2"}), "", "", nullptr, &sink), 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tavrin has to be compile with BUILD_TESTS to run this test.\n");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown priority 'high'.\n");
	EXPECT_TRUE(sink.messages.empty());
}

} // namespace
