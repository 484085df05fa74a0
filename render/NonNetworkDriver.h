#pragma once

#include "utils/ArgumentParser.h"
#include "utils/PrintOutput.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadSafeQueue.h"

#include <cstdint>
#include <string>

class TavrinDriver;
class Settings;
class ThreadMessage;
class ThreadMessageSink;
class Timer;

// One render on this machine, stand-alone or as a network master: reads the network settings,
// creates the render driver and runs the command loop, in which each pass lets the driver do its
// periodic work, carries out at most one command from the queue (waiting up to 1 s) and reports a
// StatsMessage and a StatusMessage. Everything goes to the sink. print and printStr take no lock.
// The network manager client (when the network layer has installed its factory) runs as a
// background thread for the whole run and is killed and joined before run returns.
// As a master ("m", or "wm" which also renders locally) it packs the scene once into
// "cache/network_cache/scene.ptvs", runs the discovery listener when do_master_search_broadcast is
// set, and starts the render server once the scene is built (and again on an enable). The network
// threads hold the film: they are stopped and joined, final slave frames gathered, before the driver
// saves for the last time and is destroyed.
class NonNetworkDriver final : public PrintOutput
{
public:
	NonNetworkDriver(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args,
	                 ThreadSafeQueue<ThreadMessage*>* command_queue, ThreadMessageSink* sink, bool master,
	                 bool working_master);
	~NonNetworkDriver() override;

	NonNetworkDriver(const NonNetworkDriver&) = delete;
	NonNetworkDriver& operator=(const NonNetworkDriver&) = delete;

	void print(const std::string& text) override;
	void printStr(const std::string& text) override;

	// 0 after a render that halted or was killed (either way the final film is saved); 1 after a
	// TavrinDriverExcep, which reaches the sink as an ErrorMessage, or when a picture of the final save
	// could not be written anywhere (TavrinDriver::finishRender).
	int run();

	// Returns when the driver halts or a KillThreadMessage arrives (a stop: the driver's final save
	// follows); other exceptions pass out. After a ServeAfterHaltMessage a halt ends the render and only a
	// kill returns. A terminate (RenderControlMessage 1) also ends the render: the render time stops, the
	// render threads are joined, the network threads hand in their final slave frames and stop, and the
	// final pictures are saved once; nothing renders into the film or saves it again unless asked (a
	// later kill writes nothing).
	void mainLoop(const std::string& scene_path, TavrinDriver& driver, ThreadSafeQueue<ThreadMessage*>* queue,
	              ThreadMessageSink* sink, const unsigned int* seed_in, Timer& run_timer, bool render_locally,
	              int port);

	// Packs the scene into the network cache and gives its path and id (CRC-32). Throws
	// Tavrin::Exception.
	void packScene(const std::string& scene_path, std::string& packed_path_out, unsigned int& scene_id_out);

private:
	// Packs the scene the first time it is called; a failure is reported to sink as an ErrorMessage.
	void packSceneOnce(const std::string& scene_path, ThreadMessageSink& sink);
	void startListener(TavrinDriver& driver, uint32_t seed, int port);
	void startDiscoveryListener(const Settings& settings, int port);

	std::string base_dir;
	std::string appdata_dir;
	ArgumentParser args;
	ThreadSafeQueue<ThreadMessage*>* command_queue;
	ThreadMessageSink* sink;
	ThreadManager background_threads;
	ThreadManager network_threads; // destroyed first: the listener and the discovery listener
	bool scene_packed;
	uint32_t scene_id;
	std::string packed_scene_path;
	bool master;
	bool working_master;
};
