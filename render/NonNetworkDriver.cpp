#include "render/NonNetworkDriver.h"

#include "render/BuildSceneMessage.h"
#include "render/ChangeNodeTypeMessage.h"
#include "render/DisableNetworkRenderingMessage.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/ErrorMessage.h"
#include "render/InsertMeshMessage.h"
#include "render/LogMessage.h"
#include "render/NetworkManagerClientFactory.h"
#include "render/NetworkMasterFactory.h"
#include "render/ReloadSettingsMessage.h"
#include "render/RenderControlMessage.h"
#include "render/RenderThreadManager.h"
#include "render/SaveEXRMessage.h"
#include "render/SaveTVIMessage.h"
#include "render/ServeAfterHaltMessage.h"
#include "render/SetPriorityMessage.h"
#include "render/Settings.h"
#include "render/SettingsFileChanged.h"
#include "render/StartRenderingMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/ToneMapMessage.h"
#include "render/ToneMappingDoneMessage.h"
#include "render/UpdateXMLElementMessage.h"
#include "scene/TavrinScenePacker.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/FileChecksum.h"
#include "utils/FileUtils.h"
#include "utils/InboxStopQuery.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"
#include "utils/Timer.h"

#include <algorithm>
#include <memory>
#include <set>

namespace
{

bool isTerminate(const ThreadMessage& msg)
{
	const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(&msg);
	return m && m->code == 1;
}

// Whether a ToneMapMessage or a KillThreadMessage still waits in the queue.
bool laterToneMapOrKillWaiting(ThreadSafeQueue<ThreadMessage*>& queue)
{
	Lock lock(queue.getMutex());
	for(auto it = queue.unlockedBegin(); it != queue.unlockedEnd(); ++it)
		if(dynamic_cast<const ToneMapMessage*>(*it) || dynamic_cast<const KillThreadMessage*>(*it))
			return true;
	return false;
}

// A stop asked for while the scene builds: a KillThreadMessage that reached the command queue after the
// build began (it is left there). Kills queued before keep their place among the other commands.
class KillArrived final : public StopQuery
{
public:
	explicit KillArrived(ThreadSafeQueue<ThreadMessage*>& queue_)
	    : queue(queue_)
	{
		kills(queue, earlier);
	}
	bool stopRequested() const override
	{
		std::set<const ThreadMessage*> now;
		kills(queue, now);
		return std::any_of(now.begin(), now.end(), [&](const ThreadMessage* m) { return earlier.count(m) == 0; });
	}

private:
	static void kills(ThreadSafeQueue<ThreadMessage*>& queue, std::set<const ThreadMessage*>& out)
	{
		Lock lock(queue.getMutex());
		for(auto it = queue.unlockedBegin(); it != queue.unlockedEnd(); ++it)
			if(dynamic_cast<const KillThreadMessage*>(*it))
				out.insert(*it);
	}

	ThreadSafeQueue<ThreadMessage*>& queue;
	std::set<const ThreadMessage*> earlier;
};

// Stops and joins the network threads when the scope ends, so that none outlives the film of a
// driver declared before it.
class NetworkThreadsStopper
{
public:
	explicit NetworkThreadsStopper(ThreadManager& threads_)
	    : threads(threads_)
	{
	}
	~NetworkThreadsStopper() { threads.killThreadsBlocking(); }

private:
	ThreadManager& threads;
};

Settings readSettings(const std::string& base_dir, const std::string& appdata_dir, ThreadMessageSink& sink)
{
	try
	{
		return Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(const Tavrin::Exception& e)
	{
		sink.handleMessage(new LogMessage("Error parsing settings: " + e.what() + "\n"));
		return Settings();
	}
}

} // namespace

NonNetworkDriver::NonNetworkDriver(const std::string& base_dir_, const std::string& appdata_dir_,
                                   const ArgumentParser& args_, ThreadSafeQueue<ThreadMessage*>* command_queue_,
                                   ThreadMessageSink* sink_, bool master_, bool working_master_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
    , command_queue(command_queue_)
    , sink(sink_)
    , scene_packed(false)
    , scene_id(0)
    , master(master_)
    , working_master(working_master_)
{
}

NonNetworkDriver::~NonNetworkDriver() {}

void NonNetworkDriver::print(const std::string& text)
{
	sink->handleMessage(new LogMessage(text + "\n"));
}

void NonNetworkDriver::printStr(const std::string& text)
{
	sink->handleMessage(new LogMessage(text));
}

int NonNetworkDriver::run()
{
	Timer run_timer;
	const int port = args.isArgPresent("-p") ? args.getArgIntValue("-p") : 7777;

	const Settings settings = readSettings(base_dir, appdata_dir, *sink);
	const std::string scene_path = args.getUnnamedArg();

	if(master)
	{
		packSceneOnce(scene_path, *sink);
		startDiscoveryListener(settings, port);
	}

	if(const NetworkManagerClientFactory factory = getNetworkManagerClientFactory())
		background_threads.addThread(
		    factory(base_dir, appdata_dir, master ? NetworkNodeType_Master : NetworkNodeType_StandAlone, port, sink));

	int result = 0;
	try
	{
		TavrinDriver driver(base_dir, appdata_dir, scene_path, true, sink);
		{
			// Destroyed before the last save: final slave frames reach the film first.
			const NetworkThreadsStopper stop_network_threads(network_threads);
			unsigned int seed = 0;
			const unsigned int* seed_in = nullptr;
			if(args.isArgPresent("-seed"))
			{
				seed = (unsigned int)args.getArgIntValue("-seed");
				seed_in = &seed;
			}
			driver.init(args);
			const bool render_locally = master ? working_master : true;
			mainLoop(scene_path, driver, command_queue, sink, seed_in, run_timer, render_locally, port);
		}
		if(!driver.finishRender())
			result = 1;
	}
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new ErrorMessage(e.what()));
		result = 1;
	}
	background_threads.killThreadsBlocking();
	return result;
}

void NonNetworkDriver::packSceneOnce(const std::string& scene_path, ThreadMessageSink& sink)
{
	if(scene_packed)
		return;
	try
	{
		packScene(scene_path, packed_scene_path, scene_id);
		scene_packed = true;
	}
	catch(const Tavrin::Exception& e)
	{
		sink.handleMessage(new ErrorMessage(e.what()));
	}
}

void NonNetworkDriver::packScene(const std::string& scene_path, std::string& packed_path_out,
                                 unsigned int& scene_id_out)
{
	TavrinDriver::createCacheDirectories(appdata_dir, this);
	const std::string path = FileUtils::join(appdata_dir, "cache/network_cache/scene.ptvs");
	try
	{
		if(FileUtils::fileExists(path))
			FileUtils::deleteFile(path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	try
	{
		TavrinScenePacker::packScene(scene_path, path, true);
	}
	catch(const TavrinScenePackerExcep& e)
	{
		throw Tavrin::Exception("Failed to pack scene '" + scene_path + "': " + e.what());
	}
	try
	{
		scene_id_out = FileChecksum::fileChecksum(path);
	}
	catch(const Tavrin::Exception&)
	{
		throw Tavrin::Exception("Failed to open scene file '" + path + "' for reading.");
	}
	packed_path_out = path;
}

void NonNetworkDriver::startListener(TavrinDriver& driver, uint32_t seed, int port)
{
	const NetworkMasterListenerFactory factory = getNetworkMasterListenerFactory();
	if(!factory)
		return;
	NetworkMasterListenerParams p;
	p.port = port;
	p.packed_scene_path = packed_scene_path;
	p.scene_id = scene_id;
	p.film = driver.getMasterBuffer();
	p.seed = seed;
	p.super_sample_factor = (uint32_t)driver.getSettings().super_sample_factor;
	p.wait_for_final_frames = driver.getSettings().wait_for_slave_frames_on_stop;
	// A slave uploads at least once per period; the margin covers the transfer.
	p.final_frame_wait_s = driver.getSettings().frame_upload_period + 60.0;
	p.print_output = this;
	p.sink = sink;
	network_threads.addThread(factory(p));
}

void NonNetworkDriver::startDiscoveryListener(const Settings& settings, int port)
{
	if(!settings.do_master_search_broadcast)
		return;
	if(const NetworkDiscoveryListenerFactory factory = getNetworkDiscoveryListenerFactory())
		network_threads.addThread(factory(port, *this));
}

void NonNetworkDriver::mainLoop(const std::string& scene_path, TavrinDriver& driver,
                                ThreadSafeQueue<ThreadMessage*>* queue, ThreadMessageSink* sink,
                                const unsigned int* seed_in, Timer& run_timer, bool render_locally, int port)
{
	// Destroyed on every way out of the loop: the render threads are stopped and joined, and their
	// samplers have handed every sample to the film before the driver saves for the last time.
	auto render_threads = std::make_unique<RenderThreadManager>();
	uint32_t seed_out = 0;
	Rect2<double> render_region(Vec2<double>(0, 0), Vec2<double>(1, 1));
	bool network_rendering_active = false;
	bool serve_after_halt = false;
	bool halted = false;
	// A render that ends while the loop serves on: as on the way out, the render threads are joined (a
	// fresh, empty manager replaces them), the network threads hand in their final slave frames and
	// stop (no slave is taken any more), and the final film is saved once. Its render time stops at the
	// end; nothing renders into the film or writes it again unless asked.
	auto endRender = [&]
	{
		halted = true;
		driver.endRender();
		render_threads = std::make_unique<RenderThreadManager>();
		network_threads.killThreadsBlocking();
		network_rendering_active = false;
		driver.saveFinalPicturesNow();
	};
	while(true)
	{
		if(!halted && driver.mainThink())
		{
			if(!serve_after_halt)
				return;
			endRender();
		}

		bool kill = false;
		ThreadMessage* raw = nullptr;
		if(queue && queue->dequeueWithTimeout(driver.secondsToNextThink(), raw))
		{
			const std::unique_ptr<ThreadMessage> msg(raw);
			if(dynamic_cast<const KillThreadMessage*>(raw))
			{
				// A stop keeps the work done: the driver saves the final film once every thread has ended
				// (after a halt it is saved already).
				if(!halted)
					driver.stop();
				kill = true;
			}
			else if(const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(raw))
			{
				// A terminate ends the render as a halt does; an ended render is neither paused nor resumed.
				if(!halted && m->code == 1)
				{
					driver.print("Stop requested.");
					endRender();
				}
				else if(!halted)
				{
					driver.respondToRenderControlMessage(*m);
					render_threads->handleMessage(*m);
				}
			}
			else if(const ToneMapMessage* m = dynamic_cast<const ToneMapMessage*>(raw))
			{
				// Only the newest request of a burst is served, and none when a kill waits.
				if(!laterToneMapOrKillWaiting(*queue))
				{
					driver.toneMapToLDRBuffer(*m->bitmap_mutex, *m->bitmap);
					sink->handleMessage(new ToneMappingDoneMessage());
				}
			}
			else if(const UpdateXMLElementMessage* m = dynamic_cast<const UpdateXMLElementMessage*>(raw))
			{
				try
				{
					driver.updateXMLElement(m->xml);
				}
				catch(const TavrinDriverExcep& e)
				{
					sink->handleMessage(new ErrorMessage(e.what()));
				}
			}
			else if(dynamic_cast<const BuildSceneMessage*>(raw))
			{
				const std::unique_ptr<KillArrived> stop = queue ? std::make_unique<KillArrived>(*queue) : nullptr;
				driver.setStopRequest(stop.get());
				try
				{
					driver.buildScene(seed_in, seed_out, render_region);
				}
				catch(const StopRequested&)
				{
					driver.setStopRequest(nullptr);
					driver.print("Stopped while building the scene.");
					return;
				}
				driver.setStopRequest(nullptr);
				if(master)
				{
					startListener(driver, seed_out, port);
					network_rendering_active = true;
				}
			}
			else if(const InsertMeshMessage* m = dynamic_cast<const InsertMeshMessage*>(raw))
			{
				driver.handleMesh(m->mesh);
			}
			else if(dynamic_cast<const ServeAfterHaltMessage*>(raw))
			{
				serve_after_halt = true;
			}
			else if(dynamic_cast<const StartRenderingMessage*>(raw))
			{
				// After a halt the film is final: nothing renders into it again.
				if(!driver.isBuiltAndReadyToRender())
					throw TavrinDriverExcep("Scene not built yet.");
				if(!render_locally)
					driver.haltTimeCountsFromNow();
				else if(!halted)
				{
					driver.print("Time to render thread start: " + doubleToString(run_timer.getSecondsElapsed(), 5) +
					             " s.");
					const int num_threads = driver.getSettings().num_threads;
					driver.print("Starting threads... (num threads: " + intToString(num_threads) + ")");
					// A stop or a terminate waiting in the queue ends a preprocess before the threads start.
					const std::unique_ptr<InboxStopQuery> stop =
					    queue ? std::make_unique<InboxStopQuery>(*queue, &isTerminate) : nullptr;
					if(render_threads->spawnThreads(*driver.getWorld(), (unsigned int)std::max(0, num_threads),
					                                render_region, seed_out, driver.getSettings(),
					                                *driver.getMasterBuffer(), driver, stop.get()))
						sink->handleMessage(new StatusMessage("Rendering started."));
				}
			}
			else if(const SaveTVIMessage* m = dynamic_cast<const SaveTVIMessage*>(raw))
			{
				driver.saveTVI(m->path);
			}
			else if(const SaveEXRMessage* m = dynamic_cast<const SaveEXRMessage*>(raw))
			{
				driver.saveEXR(m->path);
			}
			else if(const SetPriorityMessage* m = dynamic_cast<const SetPriorityMessage*>(raw))
			{
				driver.handleSetPriorityMessage(*m);
				render_threads->handleMessage(*m);
			}
			else if(dynamic_cast<const EnableNetworkRenderingMessage*>(raw))
			{
				// The listener serves the film of the built scene; there is none before the build.
				conPrint("EnableNetworkRenderingMessage");
				if(!driver.isBuiltAndReadyToRender())
					sink->handleMessage(new ErrorMessage("Scene not built yet."));
				else if(!network_rendering_active && !halted)
				{
					packSceneOnce(scene_path, *sink);
					network_threads.killThreadsBlocking();
					startListener(driver, seed_out, port);
					background_threads.enqueueMessage(ChangeNodeTypeMessage(NetworkNodeType_Master));
					startDiscoveryListener(readSettings(base_dir, appdata_dir, *sink), port);
					network_rendering_active = true;
				}
			}
			else if(dynamic_cast<const DisableNetworkRenderingMessage*>(raw))
			{
				if(network_rendering_active)
				{
					network_threads.killThreadsNonBlocking();
					background_threads.enqueueMessage(ChangeNodeTypeMessage(NetworkNodeType_StandAlone));
					network_rendering_active = false;
				}
			}
			else if(dynamic_cast<const SettingsFileChanged*>(raw))
			{
				background_threads.enqueueMessage(ReloadSettingsMessage());
			}
		}

		uint64_t total_samples;
		double time_elapsed, samples_per_pixel;
		driver.getStats(total_samples, time_elapsed, samples_per_pixel);
		sink->handleMessage(new StatsMessage(total_samples, time_elapsed, samples_per_pixel));
		const double rate = time_elapsed > 0 ? (double)total_samples / time_elapsed : 0.0;
		sink->handleMessage(new StatusMessage("Samples per pixel: " + doubleToString(samples_per_pixel, 2) +
		                                      ", Time elapsed: " + humanReadableDuration((int)time_elapsed) + ", " +
		                                      doubleToString(rate, 1) + " Samples/s"));
		if(kill)
			return;
	}
}
