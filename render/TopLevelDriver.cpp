/*
 * Turns a command line into one job and an exit status. The arguments are checked against an
 * option table, then either a one-shot option is carried out or a driver is built and run. When
 * several options are given, the order of the tests in the dispatcher decides which one wins.
 * Command line errors found while parsing or later both end in the usage text, an error message to
 * the sink and status 1.
 */
#include "render/TopLevelDriver.h"

#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/NetworkClientDriverFactory.h"
#include "render/NonNetworkDriver.h"
#include "render/SimplePrintOutput.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/TavrinVersion.h"
#include "render/TestSuite.h"
#include "utils/ConPrint.h"
#include "utils/Lock.h"
#include "utils/PlatformUtils.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <iostream>
#include <map>
#include <memory>

namespace
{

using Type = ArgumentParser::ArgumentType;
constexpr Type STR = ArgumentParser::ArgumentType_string;
constexpr Type INT = ArgumentParser::ArgumentType_int;
constexpr Type DBL = ArgumentParser::ArgumentType_double;

// Shared by the parser and the dispatcher, so both refuse a bad mode with the same words.
const char* const bad_network_mode = "-n value must be one of 's', 'm', 'wm'.";

// The empty string is not a mode. The dispatcher uses it for a missing "-n" and tests for it
// separately.
bool isNetworkMode(const std::string& mode)
{
	return mode == "s" || mode == "m" || mode == "wm";
}

// One line on standard error, under the print mutex.
void errorLine(const std::string& text)
{
	Lock lock(getPrintMutex());
	std::cerr << text << std::endl;
}

} // namespace

ArgumentParser TopLevelDriver::parseArgs(const std::vector<std::string>& args)
{
	// Each option maps to the types of the values that follow it, in order, and an empty list
	// marks a plain flag. "--tonemap" takes three strings, which the dispatcher fetches by the
	// indices 0 to 2.
	const std::map<std::string, std::vector<Type>> syntax = {
	    {"-n", {STR}},
	    {"--test", {}},
	    {"--benchmark", {INT}},
	    {"--buildspeedtest", {}},
	    {"--speedtest", {}},
	    {"--tonemapspeedtest", {}},
	    {"--ptest", {}},
	    {"--dumpmetadata", {STR}},
	    {"--diff", {STR, STR, STR, STR}},
	    {"--pack", {STR, STR}},
	    {"--unpack", {STR, STR}},
	    {"--unpack_limit", {INT}},
	    {"-h", {STR}},
	    {"-o", {STR}},
	    {"-tvio", {STR}},
	    {"-uexro", {STR}},
	    {"-texro", {STR}},
	    {"-t", {INT}},
	    {"-halt", {DBL}},
	    {"-haltspp", {DBL}},
	    {"-r", {STR}},
	    {"-p", {INT}},
	    {"-frame_upload_period", {DBL}},
	    {"-image_save_period", {DBL}},
	    {"-seed", {INT}},
	    {"--tonemap", {STR, STR, STR}},
	    {"--gen", {}},
	    {"--gengraphs", {STR}},
	    {"--build_brdf", {STR}},
	    {"--settings", {STR}},
	    {"-v", {}},
	    {"--help", {}},
	    {"--thread_priority", {STR}},
	    {"--check_valid", {}},
	};
	ArgumentParser parser(args, syntax);
	if(parser.isArgPresent("-n") && !isNetworkMode(parser.getArgStringValue("-n")))
		throw ArgumentParserExcep(bad_network_mode);
	// Every "--settings" counts, in order, as the fragments the graphical program adds up: one fragment.
	if(parser.isArgPresent("--settings"))
	{
		// Fragments are joined without a separator, so each must bring its own: "a" and "b" become
		// "ab".
		std::string fragments;
		for(const std::string& fragment : parser.getAllStringValues("--settings"))
			fragments += fragment;
		// Stored back under the same option, so that later readers get the whole text from a
		// single lookup.
		parser.setStringArg("--settings", fragments);
	}
	// A port outside the range would be taken modulo 65536 by the socket layer.
	if(parser.isArgPresent("-p"))
	{
		const int port = parser.getArgIntValue("-p");
		// For example, 70000 would end up as port 4464. Zero is refused too, since binding to it
		// lets the system pick a port nobody was told about.
		if(port < 1 || port > 65535)
			throw ArgumentParserExcep("-p value must be a port from 1 to 65535, got " + intToString(port) + ".");
	}
	return parser;
}

void TopLevelDriver::printUsage()
{
	static const char* const lines[] = {
	    "------------Usage:------------",
	    "tavrin_console scene_path [options]",
	    "-h hostname[:port]           Specify master hostname and port to connect to",
	    "-halt N                      Halt render after N seconds",
	    "-haltspp N                   Halt render after N samples per pixel",
	    "-tvio out_path               Path to write render TVI to",
	    "-image_save_period N         Image save period (seconds)",
	    "-frame_upload_period N       Frame upload period (seconds)",
	    "-n s                         Network render slave mode",
	    "-n m                         Network render master mode",
	    "-n wm                        Network render working master mode",
	    "-o out_path                  Path to write render PNG to",
	    "-p port                      Network render master port to listen on",
	    "-r tvi_path                  Resume render using Tavrin Image (.tvi) found at tvi_path",
	    "-seed N                      Use the random number generator seed N",
	    "-t N                         Use N render threads",
	    "-v                           Print out version information",
	    "-texro out_path              Path to write tone mapped EXR to",
	    "-uexro out_path              Path to write un-tone mapped EXR to",
	    "--ptest                      Performance test",
	    "--dumpmetadata png_path      Dump PNG meta data from file at png_path",
	    "--pack scene.tvs out.ptvs    Pack Tavrin scene scene.tvs to out.ptvs",
	    "--unpack scene.tvs out       Unpack Tavrin PTVS or PTVM to out (at most 200 x its size, 256 MiB to 16 GiB)",
	    "--unpack_limit N             With --unpack: let the files unpack to at most N MiB",
	    "--tonemap scene.tvs in.tvi out.png   Tonemap in.tvi using parameters in scene.tvs, to out.png",
	    "--thread_priority [belownormal|normal]",
	    "------------------------------",
	};
	// The text is put together before the lock is taken, so the mutex is held for one write only
	// and other threads' output cannot land between the lines.
	std::string text;
	for(const char* line : lines)
		text += std::string(line) + "\n";
	Lock lock(getPrintMutex());
	std::cout << text << std::flush;
}

int TopLevelDriver::run(const std::vector<std::string>& args, const std::string& base_dir,
                        const std::string& appdata_dir, ThreadSafeQueue<ThreadMessage*>* command_queue,
                        ThreadMessageSink* sink)
{
	// A pointer, because the parser is created inside the try block but used after it.
	std::unique_ptr<ArgumentParser> parser;
	try
	{
		parser = std::make_unique<ArgumentParser>(parseArgs(args));
	}
	catch(const ArgumentParserExcep& e)
	{
		// The version is printed only on this path. The other overload reports its errors without
		// it.
		conPrint(tavrinVersionDescription());
		printUsage();
		sink->handleMessage(new ErrorMessage("ArgumentParserExcep: " + e.what()));
		return 1;
	}
	// Kept outside the try block: the other overload handles its own parser exceptions, so an
	// error is reported once.
	return run(*parser, base_dir, appdata_dir, command_queue, sink);
}

// Entry for callers that already hold a parser. It also catches errors raised while option values
// are looked up during the dispatch.
int TopLevelDriver::run(const ArgumentParser& parser, const std::string& base_dir, const std::string& appdata_dir,
                        ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink)
{
	try
	{
		return dispatch(parser, base_dir, appdata_dir, command_queue, sink);
	}
	catch(const ArgumentParserExcep& e)
	{
		printUsage();
		sink->handleMessage(new ErrorMessage("ArgumentParserExcep: " + e.what()));
		return 1;
	}
}

// Most one-shot options return from here. "--thread_priority" does not: it changes the process and
// lets the rest of the command go on.
int TopLevelDriver::dispatch(const ArgumentParser& parser, const std::string& base_dir, const std::string& appdata_dir,
                             ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink)
{
	// Tested first, so "--help" wins over everything else on the line.
	if(parser.isArgPresent("--help"))
	{
		printUsage();
		return 0;
	}

	// Once, through the sink: the console's sink shows it on standard output and logs it.
	if(parser.isArgPresent("-v"))
	{
		sink->handleMessage(new LogMessage(tavrinVersionDescription() + "\n"));
		return 0;
	}

	// Comes before the priority option, which therefore has no effect on a tone mapping.
	if(parser.isArgPresent("--tonemap"))
	{
		SimplePrintOutput print_output;
		// Only the driver's own exception is handled here. Parser exceptions pass on to run, which
		// adds the usage text.
		try
		{
			TavrinDriver::tonemapTVI(print_output, base_dir, appdata_dir, parser.getArgStringValue("--tonemap", 0),
			                         parser.getArgStringValue("--tonemap", 1),
			                         parser.getArgStringValue("--tonemap", 2));
		}
		catch(const TavrinDriverExcep& e)
		{
			conPrint("ERROR: " + e.what());
			return 1;
		}
		return 0;
	}

	if(parser.isArgPresent("--thread_priority"))
	{
		const std::string priority = parser.getArgStringValue("--thread_priority");
		// An unknown name is a mistake in the command and ends it with status 1.
		if(priority != "normal" && priority != "belownormal")
		{
			errorLine("Unknown priority '" + priority + "'.");
			return 1;
		}
		try
		{
			// Set before a driver exists, so the change is in place when rendering starts.
			PlatformUtils::setThisProcessPriority(priority == "normal" ? PlatformUtils::Normal_Priority
			                                                           : PlatformUtils::BelowNormal_Priority);
		}
		catch(const PlatformUtils::PlatformUtilsExcep& e)
		{
			// Failing to change the priority is only reported. The render can still run at the old
			// one.
			conPrint("ERROR: " + e.what());
		}
	}

	// This call does not return, so nothing below is reached with "--test".
	if(parser.isArgPresent("--test"))
		TestSuite::test();

	if(parser.isArgPresent("--benchmark"))
	{
		conPrint("Tavrin has to be compile with BUILD_TESTS to run this test.");
		// Status 0, unlike "--test", which ends with 1.
		return 0;
	}

	// An empty mode stands for a render without a network role.
	const std::string mode = parser.isArgPresent("-n") ? parser.getArgStringValue("-n") : std::string();
	if(mode == "s")
	{
		const NetworkClientDriverFactory factory = getNetworkClientDriverFactory();
		// An empty factory means that slave mode is absent, which is reported as an ordinary error
		// instead of being called.
		if(!factory)
		{
			sink->handleMessage(new ErrorMessage("Network slave mode is not available in this build."));
			return 1;
		}
		std::unique_ptr<NetworkClientDriverInterface> driver =
		    factory(base_dir, appdata_dir, parser, command_queue, sink);
		return driver->run();
	}
	// A parser handed directly to run need not come from parseArgs, so the mode is checked again.
	if(!mode.empty() && !isNetworkMode(mode))
		throw ArgumentParserExcep(bad_network_mode);

	// "wm" sets both flags, "m" only the first, and no mode leaves both false. A working master is
	// thus always a master too.
	const bool master = mode == "m" || mode == "wm";
	const bool working_master = mode == "wm";
	// Everything not handled above ends here, and the driver's result becomes the exit status. The
	// parser belongs to the caller and outlives this local driver.
	NonNetworkDriver driver(base_dir, appdata_dir, parser, command_queue, sink, master, working_master);
	return driver.run();
}
