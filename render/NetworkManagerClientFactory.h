#pragma once

#include <string>

class MessageableThread;
class ThreadMessageSink;

// The node types a node reports to the network manager service.
enum NetworkNodeType
{
	NetworkNodeType_Slave = 0,
	NetworkNodeType_StandAlone = 1,
	NetworkNodeType_Master = 2
};

// Makes the network manager client thread over (base folder, application-data folder, node type,
// port, sink); the caller adds it to a ThreadManager, which owns it from then on.
using NetworkManagerClientFactory = MessageableThread* (*)(const std::string& base_dir, const std::string& appdata_dir,
                                                           NetworkNodeType node_type, int port,
                                                           ThreadMessageSink* sink);

// The network layer installs its factory at program start-up; without one, the drivers run without
// a network manager client.
void setNetworkManagerClientFactory(NetworkManagerClientFactory factory);
NetworkManagerClientFactory getNetworkManagerClientFactory();
