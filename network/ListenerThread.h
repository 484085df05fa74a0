#pragma once

#include "network/ClientProxyRenderInfo.h"
#include "network/TSBuffers.h"
#include "utils/MessageableThread.h"
#include "utils/ThreadManager.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class MasterBuffer;
class PrintOutput;
struct ProxyState;
class ThreadMessageSink;

// The master's render server: listens on the render port and serves every accepted slave with a
// ClientProxy of its own, slave k getting the seed RenderProtocol::slaveSeed(seed, k). The proxies
// share render_info.max_frames_in_flight receive buffers. A connection beyond
// render_info.max_connections served at once is closed as soon as it is accepted, unless the oldest
// connection that has sent no frame since its scene exchange can be dropped to make room for it. A
// KillThreadMessage ends the accept wait; the proxies are then stopped and waited for. A failure to
// bind, listen or accept is logged and ends the server, never the master's render. The film must
// outlive the thread.
class ListenerThread final : public MessageableThread
{
public:
	ListenerThread(int listenport, const std::string& scenefilepath, unsigned int scene_id, MasterBuffer& film,
	               unsigned int seed, const ClientProxyRenderInfo& render_info, bool wait_for_final_frames,
	               PrintOutput& print_output, ThreadMessageSink* sink);
	~ListenerThread() override;

	void run() override;

	TSBuffers& getReceiveBuffers() { return buffers; }

private:
	// Whether there is room for one more connection, after dropping one that sends no frame if need be.
	bool makeRoom();

	int listenport;
	std::string scenefilepath;
	uint32_t scene_id;
	uint32_t seed;
	TSBuffers buffers;
	MasterBuffer& film;
	ThreadMessageSink* sink;
	ThreadManager proxies;
	PrintOutput& print_output;
	bool wait_for_final_frames;
	ClientProxyRenderInfo render_info;
	std::deque<std::shared_ptr<ProxyState>> states; // in the order of acceptance
};
