#include "render/TavrinVersion.h"
#include "tests/console/RunProgram.h"
#include "tests/render/ExpectedTexts.h"
#include "tests/utils/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace
{

class ConsoleProgram : public ::testing::Test
{
protected:
	// Runs tavrin_console with its application data in the scratch folder.
	ProgramResult run(const std::vector<std::string>& args, const std::string& exe = TAVRIN_CONSOLE_EXE)
	{
		return runProgram(exe, args, {{"XDG_DATA_HOME", dataHome()}}, scratch.path);
	}
	std::string dataHome() const { return scratch.path + "/data"; }
	std::string logPath() const { return dataHome() + "/Tavrin Renderer/log.txt"; }

	TempDir scratch;
	const std::string version = tavrinVersionDescription();
	const std::string banner = "=============================Tavrin Started=======================================\n";
};

TEST_F(ConsoleProgram, VersionPrintsOnceExitsZeroAndIsLogged)
{
	const ProgramResult r = run({"-v"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, version + "\n");
	EXPECT_EQ(r.err, "");

	const std::string log = readWholeFile(logPath());
	ASSERT_EQ(log.rfind(banner, 0), 0u) << log;
	// Banner, the local time as one line, then the version line.
	const size_t time_end = log.find('\n', banner.size());
	ASSERT_NE(time_end, std::string::npos);
	EXPECT_GT(time_end, banner.size());
	EXPECT_EQ(log.substr(time_end + 1), version + "\n");

	// Each start appends.
	run({"-v"});
	const std::string log2 = readWholeFile(logPath());
	EXPECT_EQ(log2.rfind(log, 0), 0u);
	EXPECT_NE(log2.find(banner, log.size()), std::string::npos);
}

TEST_F(ConsoleProgram, BadCommandLinesPrintVersionAndUsageAndFail)
{
	const struct
	{
		std::vector<std::string> args;
		std::string error;
	} cases[] = {
	    {{"a.tvs", "b.tvs"}, "Unknown option 'b.tvs'"},
	    {{"-n", "x"}, "-n value must be one of 's', 'm', 'wm'."},
	    {{"scene.tvs", "-o"}, "Failed to find expected token following '-o'"},
	    {{"-t", "many"}, "Failed to convert 'many' to an int."},
	    {{"-haltspp", "lots"}, "Failed to convert 'lots' to a double."},
	    {{"scene.tvs", "-n", "m", "-p", "99999"}, "-p value must be a port from 1 to 65535, got 99999."},
	    // A parse error wins over every one-shot option.
	    {{"-v", "-n", "x"}, "-n value must be one of 's', 'm', 'wm'."},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.error);
		const ProgramResult r = run(c.args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, version + "\n" + expected_usage);
		EXPECT_EQ(r.err, "ArgumentParserExcep: " + c.error + "\n");
		const std::string log = readWholeFile(logPath());
		EXPECT_TRUE(log.ends_with("ArgumentParserExcep: " + c.error + "\n")) << log;
	}
}

TEST_F(ConsoleProgram, OneShotOptionsGiveTheirTextsAndStatus)
{
	const struct
	{
		std::vector<std::string> args;
		int status;
		std::string out;
		std::string err;
	} cases[] = {
	    {{"--thread_priority", "fast"}, 1, "", "Unknown priority 'fast'.\n"},
	    {{"--test"}, 1, "BUILD_TESTS is not enabled, tests cannot be run.\n", ""},
	    // A good priority goes on to the next option.
	    {{"--thread_priority", "belownormal", "--test"}, 1, "BUILD_TESTS is not enabled, tests cannot be run.\n", ""},
	    {{"--benchmark", "3"}, 0, "Tavrin has to be compile with BUILD_TESTS to run this test.\n", ""},
	    // The usage, not a scene path.
	    {{"--help"}, 0, expected_usage, ""},
	    {{"scene.tvs", "--help", "-v"}, 0, expected_usage, ""},
	    // "-v" comes before "--tonemap" and "--thread_priority", whose values are never looked at.
	    {{"-v", "--tonemap", "s.tvs", "in.tvi", "out.png", "--thread_priority", "fast"}, 0, version + "\n", ""},
	    // Values are taken by position: here "-v" is the PNG path.
	    {{"--test", "-o", "-v"}, 1, "BUILD_TESTS is not enabled, tests cannot be run.\n", ""},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
		const ProgramResult r = run(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
	}
}

TEST_F(ConsoleProgram, FailedOfflineToneMappingReportsErrorOnStandardOutput)
{
	const std::string missing = scratch.path + "/missing";
	const ProgramResult r = run({"--tonemap", missing + ".tvs", missing + ".tvi", missing + ".png"});
	EXPECT_EQ(r.status, 1);
	// The progress line of the step that failed, then the error.
	EXPECT_EQ(r.out.rfind("Loading TVI '" + missing + ".tvi'...\nERROR: ", 0), 0u) << r.out;
	EXPECT_FALSE(std::filesystem::exists(missing + ".png"));
}

TEST_F(ConsoleProgram, NoScenePathGivesVersionUsageAndError)
{
	const ProgramResult r = run({});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, version + "\n" + expected_usage);
	EXPECT_EQ(r.err, "No Scene file path specified.\n");
	EXPECT_TRUE(readWholeFile(logPath()).ends_with(version + "\nNo Scene file path specified.\n"));
}

TEST_F(ConsoleProgram, UncreatableAppDataFolderFails)
{
	const ProgramResult r = runProgram(TAVRIN_CONSOLE_EXE, {"-v"}, {{"XDG_DATA_HOME", "/proc/x"}}, scratch.path);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_NE(r.err, "");
	EXPECT_TRUE(r.err.ends_with("\n"));
}

TEST_F(ConsoleProgram, UnwritableLogIsOnlyWarnedAbout)
{
	// A folder where the log file should be cannot be opened as a file, whoever runs the test.
	std::filesystem::create_directories(logPath());
	const ProgramResult r = run({"-v"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "WARNING: Failed to open log file at '" + logPath() + "' for writing.\n" + version + "\n");
}

TEST_F(ConsoleProgram, ResourcesAreFoundFromTheExecutableNotItsArgumentZero)
{
	// Started through a link in another folder, the program still reads the resources beside
	// its own folder: no settings error is logged.
	const std::string link = scratch.path + "/elsewhere/tavrin_console";
	std::filesystem::create_directories(scratch.path + "/elsewhere");
	std::filesystem::create_symlink(TAVRIN_CONSOLE_EXE, link);
	const ProgramResult r = run({scratch.path + "/scene.tvs"}, link);
	EXPECT_EQ(r.out.find("Error parsing settings"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Scene file path: '" + scratch.path + "/scene.tvs'"), std::string::npos) << r.out;
}

} // namespace
