#include "network/NetworkLayer.h"

#include "network/NetworkClientDriver.h"
#include "network/NetworkManagerClientThread.h"
#include "render/NetworkClientDriverFactory.h"
#include "render/NetworkManagerClientFactory.h"

namespace
{

std::unique_ptr<NetworkClientDriverInterface>
makeClientDriver(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
                 ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink)
{
	return std::make_unique<NetworkClientDriver>(base_dir, appdata_dir, args, command_queue, sink);
}

MessageableThread* makeManagerClient(const std::string& base_dir, const std::string& appdata_dir,
                                     NetworkNodeType node_type, int port, ThreadMessageSink* sink)
{
	return new NetworkManagerClientThread(base_dir, appdata_dir, (NetworkManagerClientThread::NodeType)node_type, port,
	                                      sink);
}

} // namespace

void installNetworkLayer()
{
	setNetworkClientDriverFactory(&makeClientDriver);
	setNetworkManagerClientFactory(&makeManagerClient);
}
