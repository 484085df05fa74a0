#pragma once

#include "utils/ArgumentParser.h"
#include "utils/PrintOutput.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadSafeQueue.h"

#include <cstdint>
#include <string>

class TavrinDriver;
class ThreadMessage;
class ThreadMessageSink;
class Timer;

// One render on this machine, stand-alone or as a network master: reads the network settings,
// creates the render driver and runs the command loop, in which each pass lets the driver do its
// periodic work, carries out at most one command from the queue (waiting up to 1 s) and reports a
// StatsMessage and a StatusMessage. Everything goes to the sink. print and printStr take no lock.
// The network manager client (when the network layer has installed its factory) runs as a
// background thread for the whole run and is killed and joined before run returns.
class NonNetworkDriver final : public PrintOutput
{
public:
	NonNetworkDriver(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	                 ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink, bool master,
	                 bool working_master);
	~NonNetworkDriver() override;

	NonNetworkDriver(const NonNetworkDriver&) = delete;
	NonNetworkDriver& operator=(const NonNetworkDriver&) = delete;

	void print(const std::string& text) override;
	void printStr(const std::string& text) override;

	// 0 after a render that halted or was killed; 1 after a TavrinDriverExcep, which reaches the
	// sink as an ErrorMessage.
	int run();

	// Returns when the driver halts or a KillThreadMessage arrives; other exceptions pass out.
	void mainLoop(const std::string& scene_path, TavrinDriver& driver, ThreadSafeQueue<ThreadMessage*>* queue,
	              ThreadMessageSink* sink, const unsigned int* seed_in, Timer& run_timer, bool render_locally,
	              int port);

private:
	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	ThreadSafeQueue<ThreadMessage*>* command_queue;
	ThreadMessageSink* sink;
	ThreadManager background_threads;
	bool master;
	bool working_master;
};
