/*
 * Runs a render slave by checking its options and settings, starting its worker threads and then
 * serving as their message pump. The calling thread stays in run, blocked on the command queue,
 * while the workers talk to the network and render. unpackScene is handed to the render thread as
 * its callback for unpacking received scenes.
 */
#include "network/NetworkClientDriver.h"

#include "network/ClientDiscoveryPacketSender.h"
#include "network/ClientRenderThread.h"
#include "network/NetworkManagerClientThread.h"
#include "network/NetworkSceneCache.h"
#include "network/RenderProtocol.h"
#include "render/LogMessage.h"
#include "render/MasterAddress.h"
#include "render/RenderControlMessage.h"
#include "render/Settings.h"
#include "render/TavrinDriver.h"
#include "render/TavrinVersion.h"
#include "scene/TavrinScenePacker.h"
#include "utils/Exception.h"
#include "utils/KillThreadMessage.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <filesystem>
#include <memory>

NetworkClientDriver::NetworkClientDriver(const std::string& base_dir_, const std::string& appdata_dir_,
                                         const ArgumentParser& args_, ThreadSafeQueue<ThreadMessage*>* command_queue_,
                                         ThreadMessageSink* sink_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
    , command_queue(command_queue_)
    , sink(sink_)
{
}

NetworkClientDriver::~NetworkClientDriver() {}

void NetworkClientDriver::unpackScene(const std::string& packed_path, const std::string& target_folder)
{
	try
	{
		std::error_code ec;
		// A size that cannot be read counts as 0, which still leaves the minimum unpack allowance.
		const uintmax_t archive_bytes = std::filesystem::file_size(packed_path, ec);
		TavrinScenePacker::unpack(packed_path, target_folder,
		                          NetworkSceneCache::unpackedSizeLimit(ec ? 0 : (uint64_t)archive_bytes));
	}
	catch(const TavrinScenePackerExcep& e)
	{
		// NetworkSceneCache::unpack catches only Tavrin::Exception from its unpacker, so the
		// packer's own exception type is converted here.
		throw Tavrin::Exception(e.what());
	}
}

void NetworkClientDriver::parseHostname(const ArgumentParser& args, std::string& host, int& port)
{
	// The defaults are set first, so they stand when "-h" is absent. The parser called below is
	// the strict one of render/MasterAddress.h, not NetworkManagerClientThread's, which replaces a
	// bad port by the default.
	host = "";
	port = RenderProtocol::DEFAULT_MASTER_PORT;
	if(args.isArgPresent("-h"))
		parseMasterAddress(args.getArgStringValue("-h"), RenderProtocol::DEFAULT_MASTER_PORT, host, port);
}

int NetworkClientDriver::run()
{
	sink->handleMessage(new LogMessage(tavrinVersionDescription() + "\n"));
	TavrinDriver::createCacheDirectories(appdata_dir, nullptr);

	try
	{
		// The parsed host and port are dropped. The call is made to reject a bad "-h" before a
		// thread is started.
		std::string host;
		int port = 0;
		parseHostname(args, host, port);
	}
	catch(const ArgumentParserExcep& e)
	{
		sink->handleMessage(new LogMessage("Error: " + e.what() + "\n"));
		return 1;
	}

	Settings settings;
	try
	{
		settings = Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(const Tavrin::Exception& e)
	{
		sink->handleMessage(new LogMessage("Error parsing settings: " + e.what() + "\n"));
		return 1;
	}

	// The port is 0 because only a master reports one to the network manager.
	threads.addThread(
	    new NetworkManagerClientThread(base_dir, appdata_dir, NetworkManagerClientThread::NodeType_Slave, 0, sink));
	threads.addThread(new ClientRenderThread(base_dir, appdata_dir, args, sink, &NetworkClientDriver::unpackScene));
	if(!args.isArgPresent("-h") && settings.do_master_search_broadcast)
		threads.addThread(new ClientDiscoveryPacketSender(sink));

	while(command_queue)
	{
		ThreadMessage* raw = nullptr;
		command_queue->dequeue(raw);
		// Takes ownership, so the message is deleted on each way out of this pass, including the
		// break on a kill.
		const std::unique_ptr<ThreadMessage> msg(raw);
		if(!raw)
			continue;
		if(dynamic_cast<const KillThreadMessage*>(raw))
			break;
		if(const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(raw))
			threads.enqueueMessage(*m);
	}

	threads.killThreadsBlocking();
	return 0;
}
