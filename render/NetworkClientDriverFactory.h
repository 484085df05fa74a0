#pragma once

#include "utils/ArgumentParser.h"
#include "utils/ThreadSafeQueue.h"

#include <memory>
#include <string>

class ThreadMessage;
class ThreadMessageSink;

// The network slave's driver as the command line's dispatch sees it: run renders for the masters
// it is given until its command queue brings a kill, and returns the exit status.
class NetworkClientDriverInterface
{
public:
	virtual ~NetworkClientDriverInterface() {}
	virtual int run() = 0;
};

// Makes the slave driver over (base folder, application-data folder, command line, command queue, sink).
using NetworkClientDriverFactory = std::unique_ptr<NetworkClientDriverInterface> (*)(
    const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
    ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink);

// The network layer installs its factory at program start-up; without one, "-n s" is refused.
void setNetworkClientDriverFactory(NetworkClientDriverFactory factory);
NetworkClientDriverFactory getNetworkClientDriverFactory();
