// The master paths of the driver loop: packing the scene, starting and stopping the network threads
// through the network layer's factories, enabling and disabling network rendering.
#include "FurnaceScene.h"
#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "graphics/TavrinImage.h"
#include "render/BuildSceneMessage.h"
#include "render/DisableNetworkRenderingMessage.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/ErrorMessage.h"
#include "render/HaltRequested.h"
#include "render/LogMessage.h"
#include "render/NetworkMasterFactory.h"
#include "render/NonNetworkDriver.h"
#include "render/RenderControlMessage.h"
#include "render/SaveTVIMessage.h"
#include "render/ServeAfterHaltMessage.h"
#include "render/StartRenderingMessage.h"
#include "render/StatsMessage.h"
#include "render/TopLevelDriver.h"
#include "render/UpdateXMLElementMessage.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"
#include "utils/FileChecksum.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MessageableThread.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

namespace
{

const std::string scene_text = furnaceSphereScene(16, 12);

// What the fake network threads were made with and what became of them.
struct MadeThreads
{
	std::mutex mutex;
	std::vector<NetworkMasterListenerParams> listeners;
	std::vector<int> discovery_ports;
	std::atomic<int> running{0};

	void reset()
	{
		std::lock_guard<std::mutex> lock(mutex);
		listeners.clear();
		discovery_ports.clear();
	}
};
MadeThreads made;

// Waits for its kill; a listener then adds half a sample to the film, as a slave's final frame would,
// so the film must still exist and be saved only afterwards.
class FakeNetworkThread final : public MessageableThread
{
public:
	explicit FakeNetworkThread(MasterBuffer* film_)
	    : film(film_)
	{
		++made.running;
	}
	~FakeNetworkThread() override { --made.running; }

	void run() override
	{
		while(true)
		{
			ThreadMessage* raw = nullptr;
			inbox->dequeue(raw);
			const std::unique_ptr<ThreadMessage> msg(raw);
			if(dynamic_cast<const KillThreadMessage*>(raw))
				break;
		}
		if(film)
		{
			Lock lock(film->getMutex());
			film->setNumSamples(film->getNumSamples() + 0.5);
		}
	}

private:
	MasterBuffer* film;
};

MessageableThread* makeListener(const NetworkMasterListenerParams& p)
{
	std::lock_guard<std::mutex> lock(made.mutex);
	made.listeners.push_back(p);
	return new FakeNetworkThread(p.film);
}

MessageableThread* makeDiscovery(int port, PrintOutput&)
{
	std::lock_guard<std::mutex> lock(made.mutex);
	made.discovery_ports.push_back(port);
	return new FakeNetworkThread(nullptr);
}

// Records every message and runs the action registered for the n-th StatsMessage (between passes).
class ScriptedSink final : public ThreadMessageSink
{
public:
	void handleMessage(ThreadMessage* msg) override
	{
		if(dynamic_cast<const StatsMessage*>(msg))
		{
			const auto it = actions.find(++num_stats);
			if(it != actions.end())
				it->second();
		}
		recorded.handleMessage(msg);
	}
	std::map<int, std::function<void()>> actions;
	int num_stats = 0;
	RecordingSink recorded;
};

class MasterDriver : public ::testing::Test
{
protected:
	MasterDriver()
	    : appdata(dir.path + "/appdata")
	    , scene(dir.path + "/scene.tvs")
	    , packed(appdata + "/cache/network_cache/scene.ptvs")
	{
		std::filesystem::create_directories(appdata);
		std::ofstream(scene) << scene_text;
		made.reset();
		setNetworkMasterFactories(&makeListener, &makeDiscovery);
	}
	~MasterDriver() override
	{
		setNetworkMasterFactories(nullptr, nullptr);
		while(!queue.empty())
		{
			ThreadMessage* m = nullptr;
			queue.dequeue(m);
			delete m;
		}
	}

	int run(ThreadMessageSink& sink, const std::vector<std::string>& args, bool master, bool working)
	{
		testing::internal::CaptureStdout();
		NonNetworkDriver driver(TAVRIN_SOURCE_DIR "/Resources/", appdata, TopLevelDriver::parseArgs(args), &queue,
		                        &sink, master, working);
		const int result = driver.run();
		console = testing::internal::GetCapturedStdout();
		return result;
	}

	TempDir dir;
	std::string appdata, scene, packed, console;
	ThreadSafeQueue<ThreadMessage*> queue;
};

TEST_F(MasterDriver, WorkingMasterServesTheBuiltFilmAndSavesAfterTheNetworkThreadsEnd)
{
	std::ofstream(appdata + "/settings.xml")
	    << "<settings><do_master_search_broadcast>true</do_master_search_broadcast></settings>";
	queue.enqueue(new BuildSceneMessage());
	queue.enqueue(new StartRenderingMessage());
	ScriptedSink sink;
	const std::string tvi = dir.path + "/out.tvi";
	EXPECT_EQ(run(sink,
	              {"tavrin",
	               scene,
	               "-n",
	               "wm",
	               "-p",
	               "7123",
	               "-t",
	               "1",
	               "-seed",
	               "42",
	               "-halt",
	               "0.5",
	               "-tvio",
	               tvi,
	               "-o",
	               dir.path + "/out.png",
	               "-frame_upload_period",
	               "5",
	               "--settings",
	               "<save_tvi>true</save_tvi>"},
	              true, true),
	          0);
	EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();

	ASSERT_EQ(made.listeners.size(), 1u);
	const NetworkMasterListenerParams& p = made.listeners[0];
	EXPECT_EQ(p.port, 7123);
	EXPECT_EQ(p.packed_scene_path, packed);
	ASSERT_TRUE(std::filesystem::exists(packed));
	EXPECT_EQ(p.scene_id, FileChecksum::fileChecksum(packed));
	EXPECT_NE(p.film, nullptr);
	EXPECT_EQ(p.seed, 42u);
	EXPECT_EQ(p.super_sample_factor, 1u);
	EXPECT_TRUE(p.wait_for_final_frames); // the default: no uploaded work is dropped at a stop
	EXPECT_DOUBLE_EQ(p.final_frame_wait_s, 65.0);
	EXPECT_EQ(made.discovery_ports, std::vector<int>{7123});
	EXPECT_EQ(made.running, 0);

	// The listener's last addition is in the final save: the network threads ended before it.
	TavrinImage image;
	std::vector<Image> layers;
	std::vector<std::string> names;
	image.read(tvi, layers, names);
	EXPECT_GT(image.header.num_samples, 1.0);
	EXPECT_DOUBLE_EQ(image.header.num_samples - std::floor(image.header.num_samples), 0.5);
}

TEST_F(MasterDriver, StopOrHaltSavesTheFilmAfterTheLastSlaveFrames)
{
	const struct
	{
		std::string mode;
		bool kill; // else a halt time, which a master that does not render counts from the start
	} cases[] = {{"wm", true}, {"m", true}, {"m", false}};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.mode + (c.kill ? " stopped" : " halted"));
		made.reset();
		queue.enqueue(new BuildSceneMessage());
		queue.enqueue(new StartRenderingMessage());
		ScriptedSink sink;
		// A halt that does not come is ended by a kill a few passes later (and the test fails).
		sink.actions[c.kill ? 3 : 6] = [&] { queue.enqueue(new KillThreadMessage()); };
		const std::string tvi = dir.path + "/" + c.mode + ".tvi";
		std::vector<std::string> args = {"tavrin",
		                                 scene,
		                                 "-n",
		                                 c.mode,
		                                 "-p",
		                                 "7124",
		                                 "-t",
		                                 "1",
		                                 "-tvio",
		                                 tvi,
		                                 "-image_save_period",
		                                 "1e9",
		                                 "--settings",
		                                 "<save_tvi>true</save_tvi><wait_for_slave_frames_on_stop>true</"
		                                 "wait_for_slave_frames_on_stop>"};
		if(!c.kill)
			args.insert(args.end(), {"-halt", "0.3"});
		EXPECT_EQ(run(sink, args, true, c.mode == "wm"), 0);
		EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();
		EXPECT_EQ(made.running, 0);
		EXPECT_EQ(sink.recorded.all<HaltRequested>().size(), c.kill ? 0u : 1u);

		// Saved once, after the listener's final addition.
		ASSERT_TRUE(std::filesystem::exists(tvi));
		TavrinImage image;
		std::vector<Image> layers;
		std::vector<std::string> names;
		image.read(tvi, layers, names);
		EXPECT_DOUBLE_EQ(image.header.num_samples - std::floor(image.header.num_samples), 0.5);
		if(c.mode == "m")
		{
			EXPECT_DOUBLE_EQ(image.header.num_samples, 0.5);
		}
	}
}

TEST_F(MasterDriver, EnableAndDisableStartAndStopTheListenerAndPackOnce)
{
	queue.enqueue(new EnableNetworkRenderingMessage()); // before the build: refused
	queue.enqueue(new BuildSceneMessage());
	queue.enqueue(new EnableNetworkRenderingMessage());
	queue.enqueue(new EnableNetworkRenderingMessage()); // already active
	queue.enqueue(new DisableNetworkRenderingMessage());
	queue.enqueue(new DisableNetworkRenderingMessage()); // not active
	queue.enqueue(new EnableNetworkRenderingMessage());
	queue.enqueue(new KillThreadMessage());
	ScriptedSink sink;
	size_t listeners_after_first_enable = 0, listeners_before_build = 0;
	bool packed_before_build = true;
	sink.actions[1] = [&]
	{
		listeners_before_build = made.listeners.size();
		packed_before_build = std::filesystem::exists(packed);
	};
	sink.actions[4] = [&] { listeners_after_first_enable = made.listeners.size(); };
	// The scene is packed once per run: a later enable must not pack it again.
	sink.actions[5] = [&] { std::filesystem::remove(packed); };
	EXPECT_EQ(run(sink, {"tavrin", scene, "-t", "1"}, false, false), 0);

	EXPECT_EQ(sink.recorded.text<ErrorMessage>(), "Scene not built yet.");
	EXPECT_EQ(listeners_before_build, 0u);
	EXPECT_FALSE(packed_before_build);
	EXPECT_EQ(listeners_after_first_enable, 1u);
	ASSERT_EQ(made.listeners.size(), 2u);
	EXPECT_EQ(made.listeners[1].scene_id, made.listeners[0].scene_id);
	EXPECT_NE(made.listeners[0].scene_id, 0u);
	EXPECT_FALSE(std::filesystem::exists(packed));
	EXPECT_TRUE(made.discovery_ports.empty()); // discovery is off in the default settings
	EXPECT_EQ(made.running, 0);
	EXPECT_NE(console.find("EnableNetworkRenderingMessage"), std::string::npos);
}

TEST_F(MasterDriver, StandAloneRenderStartsNoNetworkThreadsAndPacksNothing)
{
	queue.enqueue(new BuildSceneMessage());
	queue.enqueue(new KillThreadMessage());
	ScriptedSink sink;
	EXPECT_EQ(run(sink, {"tavrin", scene, "-t", "1"}, false, false), 0);
	EXPECT_TRUE(made.listeners.empty());
	EXPECT_FALSE(std::filesystem::exists(packed));
}

TEST_F(MasterDriver, PackingFailureIsReportedAndTheMasterRendersOn)
{
	std::ofstream(scene) << "<scene><include><pathname>missing.tvs</pathname></include></scene>";
	queue.enqueue(new KillThreadMessage());
	ScriptedSink sink;
	EXPECT_EQ(run(sink, {"tavrin", scene, "-n", "m"}, true, false), 0);
	const std::string errors = sink.recorded.text<ErrorMessage>();
	EXPECT_EQ(errors.rfind("Failed to pack scene '" + scene + "': ", 0), 0u) << errors;
	EXPECT_FALSE(std::filesystem::exists(packed));
}

std::string fileBytes(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TavrinImage::Header tviHeader(const std::string& path)
{
	TavrinImage image;
	std::vector<Image> layers;
	std::vector<std::string> names;
	image.read(path, layers, names);
	return image.header;
}

// A host that keeps the core after the render (the graphical program) ends it by a halt or by a
// terminate: the render time and the film stop there, the listener hands in its final frame and is not
// started again, the final pictures are written once, and afterwards only an asked-for save writes
// (with the end's time and samples): neither a resume, an edit nor the kill writes anything.
TEST_F(MasterDriver, ServingThreadAfterAHaltOrStopKeepsTheEndsFilmAndTimeAndWritesOnlyWhenAsked)
{
	for(const bool halt : {true, false})
	{
		SCOPED_TRACE(halt ? "halted" : "stopped");
		made.reset();
		const std::string out = dir.path + (halt ? "/halted" : "/stopped");
		const std::string asked_tvi = out + "_asked.tvi";
		queue.enqueue(new ServeAfterHaltMessage());
		queue.enqueue(new BuildSceneMessage());
		queue.enqueue(new StartRenderingMessage());
		ScriptedSink sink;
		// Passes are counted from the end of the render; the stop comes after a pass of rendering.
		int ended_at = 0;
		std::string png_at_end, tvi_at_end;
		int listeners_running_at_end = -1;
		sink.actions[4] = [&]
		{
			if(!halt)
				queue.enqueue(new RenderControlMessage(1));
		};
		for(int k = 5; k < 40; ++k)
			sink.actions[k] = [&, k]
			{
				const bool ended = !sink.recorded.all<HaltRequested>().empty() ||
				                   sink.recorded.text<LogMessage>().find("Stop requested.") != std::string::npos;
				if(!ended && k == 39)
					queue.enqueue(new KillThreadMessage()); // the end never came: the test fails below
				if(!ended || ended_at != 0)
				{
					if(ended_at != 0 && k == ended_at + 2)
					{
						queue.enqueue(new RenderControlMessage(3));
						queue.enqueue(new EnableNetworkRenderingMessage());
						queue.enqueue(new SaveTVIMessage(asked_tvi));
						queue.enqueue(new UpdateXMLElementMessage(
						    "<tonemapping><linear><scale>0.01</scale></linear></tonemapping>"));
					}
					if(ended_at != 0 && k == ended_at + 7)
						queue.enqueue(new KillThreadMessage());
					return;
				}
				ended_at = k;
				png_at_end = fileBytes(out + ".png");
				tvi_at_end = fileBytes(out + ".tvi");
				listeners_running_at_end = made.running;
			};
		std::vector<std::string> args = {"tavrin",
		                                 scene,
		                                 "-n",
		                                 "wm",
		                                 "-p",
		                                 "7125",
		                                 "-t",
		                                 "1",
		                                 "-o",
		                                 out + ".png",
		                                 "-tvio",
		                                 out + ".tvi",
		                                 "-image_save_period",
		                                 "1e9",
		                                 "--settings",
		                                 "<save_tvi>true</save_tvi><wait_for_slave_frames_on_stop>true</"
		                                 "wait_for_slave_frames_on_stop>"};
		if(halt)
			args.insert(args.end(), {"-halt", "0.3"});
		EXPECT_EQ(run(sink, args, true, true), 0);
		EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();
		ASSERT_GT(ended_at, 0);
		EXPECT_EQ(listeners_running_at_end, 0);
		EXPECT_EQ(made.listeners.size(), 1u) << "no listener after the end";

		// Every pass after the end reports the same film and time.
		const auto stats = sink.recorded.all<StatsMessage>();
		ASSERT_GE(stats.size(), (size_t)ended_at + 7);
		for(size_t k = ended_at; k < stats.size(); ++k)
		{
			EXPECT_EQ(stats[k]->time_elapsed, stats[ended_at - 1]->time_elapsed) << "pass " << k + 1;
			EXPECT_EQ(stats[k]->total_samples, stats[ended_at - 1]->total_samples) << "pass " << k + 1;
		}

		// The end's pictures, with the listener's final frame, are untouched by what came after.
		ASSERT_FALSE(png_at_end.empty());
		ASSERT_FALSE(tvi_at_end.empty());
		EXPECT_TRUE(fileBytes(out + ".png") == png_at_end);
		EXPECT_TRUE(fileBytes(out + ".tvi") == tvi_at_end);
		const TavrinImage::Header end = tviHeader(out + ".tvi"), asked = tviHeader(asked_tvi);
		EXPECT_DOUBLE_EQ(end.num_samples - std::floor(end.num_samples), 0.5);
		EXPECT_EQ(asked.num_samples, end.num_samples);
		EXPECT_EQ(asked.render_time, end.render_time);
		EXPECT_NEAR(end.render_time, stats[ended_at - 1]->time_elapsed, 1e-9);
	}
}

} // namespace
