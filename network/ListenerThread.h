#pragma once

#include "network/ClientProxyRenderInfo.h"
#include "utils/MessageableThread.h"
#include "utils/ThreadManager.h"

#include <cstdint>
#include <string>

class MasterBuffer;
class PrintOutput;
class ThreadMessageSink;

// The master's render server: listens on the render port and serves every accepted slave with a
// ClientProxy of its own, slave k getting the seed RenderProtocol::slaveSeed(seed, k). A connection
// beyond render_info.max_connections served at once is closed as soon as it is accepted. A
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

private:
	int listenport;
	std::string scenefilepath;
	uint32_t scene_id;
	uint32_t seed;
	MasterBuffer& film;
	ThreadMessageSink* sink;
	ThreadManager proxies;
	PrintOutput& print_output;
	bool wait_for_final_frames;
	ClientProxyRenderInfo render_info;
};
