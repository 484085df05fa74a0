#pragma once

#include "utils/ArgumentParser.h"
#include "utils/ThreadSafeQueue.h"

#include <string>
#include <vector>

class ThreadMessage;
class ThreadMessageSink;

// The entry of the render core: the option table of both programs, the usage text, the one-shot
// options that need no driver, and the dispatch to the driver that "-n" selects. Stateless. Every
// message goes to the sink, which owns it; the command queue is handed on to the driver.
class TopLevelDriver
{
public:
	// Parses the argument vector (program name first) against the option table; also refuses a
	// "-n" value other than "s", "m" and "wm". Throws ArgumentParserExcep.
	static ArgumentParser parseArgs(const std::vector<std::string>& args);

	// The usage text on standard output.
	static void printUsage();

	// The exit status of the whole command: 0 on success, 1 on a bad command line or a failure.
	// Never throws ArgumentParserExcep.
	static int run(const std::vector<std::string>& args, const std::string& base_dir, const std::string& appdata_dir,
	               ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink);
	static int run(const ArgumentParser& parser, const std::string& base_dir, const std::string& appdata_dir,
	               ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink);

private:
	static int dispatch(const ArgumentParser& parser, const std::string& base_dir, const std::string& appdata_dir,
	                    ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink);
};
