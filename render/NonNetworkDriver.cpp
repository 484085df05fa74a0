#include "render/NonNetworkDriver.h"

#include "render/BuildSceneMessage.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/ErrorMessage.h"
#include "render/InsertMeshMessage.h"
#include "render/LogMessage.h"
#include "render/NetworkManagerClientFactory.h"
#include "render/ReloadSettingsMessage.h"
#include "render/RenderControlMessage.h"
#include "render/RenderThreadManager.h"
#include "render/SaveEXRMessage.h"
#include "render/SaveTVIMessage.h"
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
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"
#include "utils/Timer.h"

#include <algorithm>
#include <memory>

namespace
{

// Whether a ToneMapMessage or a KillThreadMessage still waits in the queue.
bool laterToneMapOrKillWaiting(ThreadSafeQueue<ThreadMessage*>& queue)
{
	Lock lock(queue.getMutex());
	for(auto it = queue.unlockedBegin(); it != queue.unlockedEnd(); ++it)
		if(dynamic_cast<const ToneMapMessage*>(*it) || dynamic_cast<const KillThreadMessage*>(*it))
			return true;
	return false;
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

	Settings settings;
	try
	{
		settings = Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(const Tavrin::Exception& e)
	{
		sink->handleMessage(new LogMessage("Error parsing settings: " + e.what() + "\n"));
	}

	const std::string scene_path = args.getUnnamedArg();

	if(const NetworkManagerClientFactory factory = getNetworkManagerClientFactory())
		background_threads.addThread(
		    factory(base_dir, appdata_dir, master ? NetworkNodeType_Master : NetworkNodeType_StandAlone, port, sink));

	int result = 0;
	try
	{
		TavrinDriver driver(base_dir, appdata_dir, scene_path, true, sink);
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
	catch(const TavrinDriverExcep& e)
	{
		sink->handleMessage(new ErrorMessage(e.what()));
		result = 1;
	}
	background_threads.killThreadsBlocking();
	return result;
}

void NonNetworkDriver::mainLoop(const std::string& /*scene_path*/, TavrinDriver& driver,
                                ThreadSafeQueue<ThreadMessage*>* queue, ThreadMessageSink* sink,
                                const unsigned int* seed_in, Timer& run_timer, bool render_locally, int /*port*/)
{
	// Destroyed on every way out of the loop: the render threads are stopped and joined, and their
	// samplers have handed every sample to the film before the driver saves for the last time.
	RenderThreadManager render_threads;
	uint32_t seed_out = 0;
	Rect2<double> render_region(Vec2<double>(0, 0), Vec2<double>(1, 1));
	while(true)
	{
		if(driver.mainThink())
			return;

		bool kill = false;
		ThreadMessage* raw = nullptr;
		if(queue && queue->dequeueWithTimeout(1.0, raw))
		{
			const std::unique_ptr<ThreadMessage> msg(raw);
			if(dynamic_cast<const KillThreadMessage*>(raw))
			{
				kill = true;
			}
			else if(const RenderControlMessage* m = dynamic_cast<const RenderControlMessage*>(raw))
			{
				driver.respondToRenderControlMessage(*m);
				render_threads.handleMessage(*m);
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
				driver.buildScene(seed_in, seed_out, render_region);
			}
			else if(const InsertMeshMessage* m = dynamic_cast<const InsertMeshMessage*>(raw))
			{
				driver.handleMesh(m->mesh);
			}
			else if(dynamic_cast<const StartRenderingMessage*>(raw))
			{
				if(!driver.isBuiltAndReadyToRender())
					throw TavrinDriverExcep("Scene not built yet.");
				if(render_locally)
				{
					driver.print("Time to render thread start: " + doubleToString(run_timer.getSecondsElapsed(), 5) +
					             " s.");
					const int num_threads = driver.getSettings().num_threads;
					driver.print("Starting threads... (num threads: " + intToString(num_threads) + ")");
					render_threads.spawnThreads(*driver.getWorld(), (unsigned int)std::max(0, num_threads),
					                            render_region, seed_out, driver.getSettings(),
					                            *driver.getMasterBuffer(), driver);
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
				render_threads.handleMessage(*m);
			}
			else if(dynamic_cast<const EnableNetworkRenderingMessage*>(raw))
			{
				// The listener serves the film of the built scene; there is none before the build.
				conPrint("EnableNetworkRenderingMessage");
				if(!driver.isBuiltAndReadyToRender())
					sink->handleMessage(new ErrorMessage("Scene not built yet."));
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
