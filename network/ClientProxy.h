#pragma once

#include "network/ClientProxyRenderInfo.h"
#include "utils/MessageableThread.h"

#include <cstdint>
#include <memory>
#include <string>

class MasterBuffer;
class MySocket;
class PrintOutput;
class SocketShouldAbortCallback;
class ThreadMessageSink;
class TSBuffers;

// The master's side of one slave's connection, for the whole connection: handshake, render
// parameters, the packed scene when the slave lacks it, then the slave's frames, merged into the film
// under its mutex. A frame whose size differs from the film's is read in pieces and dropped, and so is
// one with a non-finite value; the connection goes on. A KillThreadMessage either asks for a final
// frame (when waiting for final frames; the wait is bounded by final_frame_wait_s) or ends the
// connection at once. Every end sends the sink a ClientDisconnectedMessage. The film and the receive
// buffer must outlive the thread.
class ClientProxy final : public MessageableThread
{
public:
	ClientProxy(MySocket* socket, const std::string& scenefilepath, unsigned int scene_id, TSBuffers& buffers,
	            unsigned int seed, MasterBuffer& film, PrintOutput& print_output,
	            const ClientProxyRenderInfo& render_info, bool wait_for_final_frames, ThreadMessageSink* sink);
	~ClientProxy() override;

	void run() override;

private:
	void serve(SocketShouldAbortCallback& abort, double& final_frame_deadline);
	void receiveFrame(SocketShouldAbortCallback& abort);

	std::unique_ptr<MySocket> socket;
	std::string scenefilepath;
	uint32_t scene_id;
	TSBuffers& buffers;
	uint32_t seed;
	MasterBuffer& film;
	ThreadMessageSink* sink;
	PrintOutput& print_output;
	bool wait_for_final_frames;
	ClientProxyRenderInfo render_info;

	std::string key;
	std::string description;
	double rate_period_start;
};
