#pragma once

#include "network/NetworkSceneCache.h"
#include "utils/ArgumentParser.h"
#include "utils/MessageableThread.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class MasterBuffer;
class MySocket;
class SocketShouldAbortCallback;
class ThreadMessageSink;

// The working thread of a network slave. Pass after pass: take the master from "-h", a
// MasterDiscoveredMessage or a ConnectToMasterMessage (waiting on the inbox while none is known),
// connect, exchange the handshake and render parameters, get the packed scene from the cache or the
// master, render it with a driver of its own and upload the film every frame_upload_period, until
// the connection ends; then start again. A scene id that failed to load is refused for the rest of
// the run, right after the render parameters (no scene is sent then). Every report is a LogMessage to
// the sink. A KillThreadMessage ends the thread (after one last frame while rendering); a
// ConnectToMasterMessage naming another master ends the connection and connects there.
class ClientRenderThread final : public MessageableThread
{
public:
	ClientRenderThread(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	                   ThreadMessageSink* sink, const NetworkSceneCache::Unpacker& unpacker = {});
	~ClientRenderThread() override;

	void run() override;

	// The render phase of one connection over a film that render threads fill: a frame every period
	// seconds (and one when stopped or asked for a final frame), reading the master's codes between
	// inbox waits. The last frame is taken after stop_rendering, which ends the render threads, so that
	// it holds every sample they counted and nothing they did not: the frames then add up to pixels and
	// a sample count that agree. Returns after the frame that follows a kill (running is then false);
	// throws MySocketExcep "Disconnecting." after a final frame, a time-out text when a frame (the one after a
	// kill included) moves no byte for the stall time-out plus the frame's whole-frame time (RenderProtocol),
	// or a code stops half-way for the stall time-out, and NewMasterException.
	void uploadFrames(MySocket& socket, MasterBuffer& film, double period, SocketShouldAbortCallback& abort,
	                  bool& running, const std::function<void()>& stop_rendering);

	// Seconds waited on the inbox before a master named by "-h" is tried again after a failure.
	void setReconnectWait(double seconds) { reconnect_wait_s = seconds; }
	// Longest silence of the master from the connect to the scene status (the handshake and the render
	// parameters), before the connection is dropped (and the master tried again).
	void setHandshakeTimeout(double seconds) { handshake_timeout_s = seconds; }
	// Longest silence of the master within the scene transfer or a code, and, with the whole-frame time
	// of the frame's size at the minimum rate (bytes per second) added, longest time a frame upload may
	// move no byte, before the connection is dropped (and the master tried again).
	void setStallTimeout(double seconds) { stall_timeout_s = seconds; }
	void setMinFrameRate(double bytes_per_s) { min_frame_rate = bytes_per_s; }
	// The most the scene cache holds (NetworkSceneCache).
	void setSceneCacheLimit(uint64_t bytes) { scene_cache_bytes = bytes; }

	const std::string& getMasterHost() const { return master_host; }
	int getMasterPort() const { return master_port; }

private:
	enum ConnectionEnd
	{
		Ended,    // the next pass looks for a master again
		Stopped,  // a kill was taken: the thread ends
		NewMaster // the next pass connects to the master the manager named
	};

	ConnectionEnd serveConnection(std::set<uint32_t>& failed_scene_ids, bool& running, std::string& new_host,
	                              int& new_port);
	void uploadFrame(MySocket& socket, MasterBuffer& film, SocketShouldAbortCallback& abort, double& last_upload,
	                 bool final_frame);
	// Waits up to the time for a kill or an order to change masters; returns true on the latter.
	bool waitBeforeReconnect(bool& running, std::string& new_host, int& new_port);
	void print(const std::string& text);
	static std::string silentMasterText(double seconds);

	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	std::string master_host;
	int master_port;
	std::vector<float> upload_buffer;
	ThreadMessageSink* sink;
	NetworkSceneCache::Unpacker unpacker;
	double reconnect_wait_s;
	double handshake_timeout_s;
	double stall_timeout_s;
	double min_frame_rate;
	uint64_t scene_cache_bytes;
};
