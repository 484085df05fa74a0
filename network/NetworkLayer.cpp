/*
 * Connects the render layer to the network classes through factory functions. The render layer
 * calls them by pointer and gets back base class types, so it need not know the concrete drivers
 * and threads. Apart from makeListener, which also derives the connection timeouts, they just pass
 * their arguments on.
 */
#include "network/NetworkLayer.h"

#include "network/ClientProxyRenderInfo.h"
#include "network/DiscoveryPacketListener.h"
#include "network/ListenerThread.h"
#include "network/NetworkClientDriver.h"
#include "network/NetworkManagerClientThread.h"
#include "render/NetworkClientDriverFactory.h"
#include "render/NetworkManagerClientFactory.h"
#include "render/NetworkMasterFactory.h"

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
	// The cast carries the bare number over, so NetworkNodeType has to number its values as
	// NodeType does: 0 slave, 1 stand-alone, 2 master.
	return new NetworkManagerClientThread(base_dir, appdata_dir, (NetworkManagerClientThread::NodeType)node_type, port,
	                                      sink);
}

MessageableThread* makeListener(const NetworkMasterListenerParams& p)
{
	ClientProxyRenderInfo info;
	info.super_sample_factor = p.super_sample_factor;
	info.final_frame_wait_s = p.final_frame_wait_s;
	// A slave uploads once per period: a few of the final frame's waits (period + margin) without a frame
	// end a connection; the first frame also waits for the slave to load and build the scene.
	info.frame_gap_limit_s = 3 * p.final_frame_wait_s;
	// Builds on the gap limit set just above, so the order matters. A final frame wait of 20 s
	// gives a gap limit of 60 s and a first frame wait of 3600 + 60 = 3660 s.
	info.first_frame_wait_s = 3600.0 + info.frame_gap_limit_s;
	// film and print_output are dereferenced here, so neither pointer may be null.
	return new ListenerThread(p.port, p.packed_scene_path, p.scene_id, *p.film, p.seed, info, p.wait_for_final_frames,
	                          *p.print_output, p.sink);
}

MessageableThread* makeDiscoveryListener(int port, PrintOutput& print_output)
{
	return new DiscoveryPacketListener(port, print_output);
}

} // namespace

void installNetworkLayer()
{
	setNetworkMasterFactories(&makeListener, &makeDiscoveryListener);
	setNetworkClientDriverFactory(&makeClientDriver);
	setNetworkManagerClientFactory(&makeManagerClient);
}
