#pragma once

#include "utils/ArgumentParser.h"
#include "utils/MessageableThread.h"

#include <atomic>
#include <string>

class ThreadMessageSink;

// The interface object's core thread: runs the core's MainThread body on this thread's inbox and
// clears the running flag once the core has returned, so that the object knows a core lives.
class InterfaceCoreThread final : public MessageableThread
{
public:
	InterfaceCoreThread(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	                    ThreadMessageSink* sink, std::atomic<bool>* running);

	void run() override;

private:
	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	ThreadMessageSink* sink;
	std::atomic<bool>* running;
};
