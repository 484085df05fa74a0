#pragma once

#include "network/ClientProxyRenderInfo.h"
#include "utils/MessageableThread.h"

#include <cstdint>
#include <memory>
#include <string>

class FramePlausibility;
class MasterBuffer;
class MySocket;
class PrintOutput;
class ProxyAbortCallback;
struct ProxyState;
class TSBuffers;
class ThreadMessageSink;

// The master's side of one slave's connection, for the whole connection: handshake, render
// parameters, the packed scene when the slave lacks it (streamed from its file in pieces), then the
// slave's frames. A frame is read into one of the listener's shared receive buffers (waiting for one
// while all are taken), with no lock held, and merged into the film under its mutex. A frame whose
// size differs from the film's is read in pieces and dropped, and so is one whose values or sample
// count no real slave sends (FramePlausibility); the connection goes on. The limits of ClientProxyRenderInfo bound the
// handshake, every transfer's progress, a frame's time in a receive buffer and the time without a
// frame; the wait for a buffer is bounded by the frames that hold them, not by a limit of its own.
// In the render phase a KillThreadMessage lets a frame already arriving in, then either asks for a
// final frame (when waiting for final frames) or ends the connection; from the stop on,
// final_frame_wait_s bounds the wait whatever arrives. The listener may drop a connection that has
// sent no frame yet (state, may be null). Every end sends the sink a ClientDisconnectedMessage. The
// film and the buffers must outlive the thread.
class ClientProxy final : public MessageableThread
{
public:
	ClientProxy(MySocket* socket, const std::string& scenefilepath, unsigned int scene_id, TSBuffers& buffers,
	            unsigned int seed, MasterBuffer& film, PrintOutput& print_output,
	            const ClientProxyRenderInfo& render_info, bool wait_for_final_frames, ThreadMessageSink* sink,
	            std::shared_ptr<ProxyState> state = nullptr);
	~ClientProxy() override;

	void run() override;

private:
	void sendPackedScene(ProxyAbortCallback& abort);
	void serve(ProxyAbortCallback& abort);
	void receiveFrame(ProxyAbortCallback& abort, FramePlausibility& plausibility);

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
	std::shared_ptr<ProxyState> state;

	std::string key;
	std::string description;
	double rate_period_start;
};
