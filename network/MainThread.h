#pragma once

#include "utils/ArgumentParser.h"
#include "utils/MessageableThread.h"

#include <string>

class ThreadMessageSink;

// Runs the whole render core on a thread of its own for a front end: one TopLevelDriver::run with
// the parsed command line and this thread's inbox as the command queue, framed by the log lines
// "Executing '<arguments>'" and "Stopped.". The sink must outlive the thread.
class MainThread final : public MessageableThread
{
public:
	MainThread(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	           ThreadMessageSink* sink);
	~MainThread() override;

	void run() override;

private:
	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	ThreadMessageSink* sink;
};
