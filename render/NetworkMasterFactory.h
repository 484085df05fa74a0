#pragma once

#include <cstdint>
#include <string>

class MasterBuffer;
class MessageableThread;
class PrintOutput;
class ThreadMessageSink;

// What a master's render server is started with.
struct NetworkMasterListenerParams
{
	int port = 7777;
	std::string packed_scene_path;
	uint32_t scene_id = 0;
	MasterBuffer* film = nullptr; // must outlive the thread
	uint32_t seed = 0;            // the master's own seed; slaves get seeds derived from it
	uint32_t super_sample_factor = 1;
	bool wait_for_final_frames = false;
	double final_frame_wait_s = 100.0; // how long a final frame asked for on stop is waited for
	PrintOutput* print_output = nullptr;
	ThreadMessageSink* sink = nullptr;
};

// The master's network threads as the master driver sees them: the render server that accepts
// slaves and merges their frames into the film, and the UDP discovery listener that answers slaves
// looking for a master (port: the master's TCP render port). The caller adds each thread to a
// ThreadManager, which owns it from then on.
using NetworkMasterListenerFactory = MessageableThread* (*)(const NetworkMasterListenerParams& params);
using NetworkDiscoveryListenerFactory = MessageableThread* (*)(int port, PrintOutput& print_output);

// The network layer installs its factories at program start-up; without them a master renders
// without slaves.
void setNetworkMasterFactories(NetworkMasterListenerFactory listener, NetworkDiscoveryListenerFactory discovery);
NetworkMasterListenerFactory getNetworkMasterListenerFactory();
NetworkDiscoveryListenerFactory getNetworkDiscoveryListenerFactory();
