#pragma once

#include "graphics/Image.h"
#include "network/ClientProxyRenderInfo.h"
#include "utils/MessageableThread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MasterBuffer;
class MySocket;
class PrintOutput;
class ProxyAbortCallback;
class ThreadMessageSink;

// The master's side of one slave's connection, for the whole connection: handshake, render
// parameters, the packed scene when the slave lacks it, then the slave's frames. A frame is read into
// the proxy's own buffer, with no lock held, and merged into the film under its mutex. A frame whose
// size differs from the film's is read in pieces and dropped, and so is one whose values or sample
// count no real slave sends; the connection goes on. The handshake must end within
// handshake_timeout_s, and a started frame or scene transfer must not pause for stall_timeout_s.
// A KillThreadMessage either asks for a final frame (when waiting for final frames; a frame already
// arriving is still read, and the wait is bounded by final_frame_wait_s) or ends the connection at
// once. Every end sends the sink a ClientDisconnectedMessage. The film must outlive the thread.
class ClientProxy final : public MessageableThread
{
public:
	ClientProxy(MySocket* socket, const std::string& scenefilepath, unsigned int scene_id, unsigned int seed,
	            MasterBuffer& film, PrintOutput& print_output, const ClientProxyRenderInfo& render_info,
	            bool wait_for_final_frames, ThreadMessageSink* sink);
	~ClientProxy() override;

	void run() override;

private:
	void serve(ProxyAbortCallback& abort);
	void receiveFrame(ProxyAbortCallback& abort);

	std::unique_ptr<MySocket> socket;
	std::string scenefilepath;
	uint32_t scene_id;
	uint32_t seed;
	MasterBuffer& film;
	ThreadMessageSink* sink;
	PrintOutput& print_output;
	bool wait_for_final_frames;
	ClientProxyRenderInfo render_info;

	std::string key;
	std::string description;
	double rate_period_start;
	double previous_frame_start;     // of the connection's previous frame; first: of the render phase
	std::vector<Image> frame_layers; // the frame being received
};
