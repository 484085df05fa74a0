#pragma once

#include "render/NetworkClientDriverFactory.h"
#include "utils/ArgumentParser.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadSafeQueue.h"

#include <string>

class ThreadMessage;
class ThreadMessageSink;

// The driver of a network slave ("-n s"): starts the network manager client, the slave render
// thread and (without "-h", when do_master_search_broadcast is on) the discovery sender, passes
// RenderControlMessages from the command queue on to them, and stops them all when the queue brings
// a KillThreadMessage. run returns 0, or 1 when the settings cannot be read or "-h" names no port
// (no thread started).
class NetworkClientDriver final : public NetworkClientDriverInterface
{
public:
	NetworkClientDriver(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	                    ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink);
	~NetworkClientDriver() override;

	int run() override;

	// The master named by "-h host[:port]" (parseMasterAddress): no option gives "" and 7777. A value with an
	// empty host or a port that is not one to five digits from 1 to 65535 throws ArgumentParserExcep.
	static void parseHostname(const ArgumentParser& args, std::string& host, int& port);

	// The slave's unpacker of received scenes: the scene packer's, bounded by
	// NetworkSceneCache::unpackedSizeLimit of the archive's size, its failures as Tavrin::Exception.
	static void unpackScene(const std::string& packed_path, const std::string& target_folder);

private:
	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	ThreadManager threads;
	ThreadSafeQueue<ThreadMessage*>* command_queue;
	ThreadMessageSink* sink;
};
