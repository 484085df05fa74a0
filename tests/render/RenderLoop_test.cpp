// The stand-alone loop around a real render: commands posted while the render threads run.
#include "FurnaceScene.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "integrators/SmartPathTracer.h"
#include "render/BuildSceneMessage.h"
#include "render/ErrorMessage.h"
#include "render/HaltRequested.h"
#include "render/LogMessage.h"
#include "render/NonNetworkDriver.h"
#include "render/RenderControlMessage.h"
#include "render/StartRenderingMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/ToneMapMessage.h"
#include "render/ToneMappingDoneMessage.h"
#include "render/TopLevelDriver.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"
#include "utils/KillThreadMessage.h"
#include "utils/Mutex.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>

namespace
{

const std::string furnace_scene = furnaceSphereScene(32, 24);

// Records every message and, when the n-th StatsMessage arrives, runs the action registered for n and then
// every_pass(n) (on the loop's own thread, between passes).
class ScriptedSink final : public ThreadMessageSink
{
public:
	void handleMessage(ThreadMessage* msg) override
	{
		if(const StatsMessage* s = dynamic_cast<const StatsMessage*>(msg))
		{
			samples.push_back(s->total_samples);
			const auto it = actions.find((int)samples.size());
			if(it != actions.end())
				it->second();
			if(every_pass)
				every_pass(samples.size());
		}
		recorded.handleMessage(msg);
	}

	std::map<int, std::function<void()>> actions;
	std::function<void(size_t)> every_pass;
	std::vector<uint64_t> samples; // of each StatsMessage, in order
	RecordingSink recorded;
};

// The furnace scene in a private folder, and a command queue that builds and starts the render.
class RenderLoop : public ::testing::Test
{
protected:
	RenderLoop()
	{
		std::filesystem::create_directories(dir.path + "/appdata");
		std::ofstream(scene) << furnace_scene;
		queue.enqueue(new BuildSceneMessage());
		queue.enqueue(new StartRenderingMessage());
	}
	~RenderLoop() override
	{
		while(!queue.empty())
		{
			ThreadMessage* m = nullptr;
			queue.dequeue(m);
			delete m;
		}
	}

	int run(ThreadMessageSink& sink, const std::vector<std::string>& options)
	{
		std::vector<std::string> args = {"tavrin", scene};
		args.insert(args.end(), options.begin(), options.end());
		NonNetworkDriver driver(TAVRIN_SOURCE_DIR "/Resources/", dir.path + "/appdata", TopLevelDriver::parseArgs(args),
		                        &queue, &sink, false, false);
		return driver.run();
	}

	TempDir dir;
	const std::string scene = dir.path + "/furnace.tvs";
	ThreadSafeQueue<ThreadMessage*> queue;
};

TEST_F(RenderLoop, PauseResumeToneMapAndKillWhileRendering)
{
	Mutex bitmap_mutex;
	Bitmap bitmap;
	ScriptedSink sink;
	// Passes come a second apart, but a pass with a waiting command does not wait. Each step waits for what it
	// needs, however slowly the threads run. Once samples are in: pause. Once the count has held over a
	// second after the pause, the threads have ended the passes they were in, and it must hold for two more
	// passes. Then resume; once the count has grown, two tone maps; once they are taken, the kill.
	enum class Step
	{
		Starting,
		Settling,
		Holding,
		Resuming,
		Killing,
		Done
	} step = Step::Starting;
	size_t pause_pass = 0, paused_pass = 0, kill_pass = 0;
	uint64_t paused_count = 0;
	bool held = false;
	const size_t pass_bound = 600; // passes: a hang bound no load reaches
	sink.every_pass = [&](size_t n)
	{
		const uint64_t count = sink.samples[n - 1];
		const uint64_t previous = n >= 2 ? sink.samples[n - 2] : 0;
		switch(step)
		{
		case Step::Starting: // passes 1 and 2 build and start
			if(n >= 3 && count > 0)
			{
				queue.enqueue(new RenderControlMessage(0));
				pause_pass = n;
				step = Step::Settling;
			}
			break;
		case Step::Settling:
			if(n >= pause_pass + 3 && count == previous) // pass pause_pass + 1 came at once
			{
				paused_pass = n;
				paused_count = count;
				step = Step::Holding;
			}
			break;
		case Step::Holding:
			if(n == paused_pass + 2)
			{
				held = count == paused_count;
				queue.enqueue(new RenderControlMessage(3));
				step = Step::Resuming;
			}
			break;
		case Step::Resuming:
			if(count > paused_count)
			{
				// A pass with a waiting command does not wait.
				queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
				queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
				step = Step::Killing;
			}
			break;
		case Step::Killing:
			if(queue.empty())
			{
				queue.enqueue(new KillThreadMessage());
				kill_pass = n;
				step = Step::Done;
			}
			break;
		case Step::Done:
			break;
		}
		if(step != Step::Done && n >= pass_bound)
		{
			queue.enqueue(new KillThreadMessage());
			kill_pass = n;
			step = Step::Done;
		}
	};

	EXPECT_EQ(run(sink, {"-t", "2", "-o", dir.path + "/out.png", "-image_save_period", "1e9"}), 0);

	EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();
	ASSERT_GT(paused_pass, 0u) << "the count never held after the pause";
	EXPECT_GT(paused_count, 0u);
	EXPECT_TRUE(held) << "paused threads took samples";
	ASSERT_GT(kill_pass, 0u);
	ASSERT_LT(kill_pass, pass_bound) << "resumed threads took none";
	ASSERT_EQ(sink.samples.size(), kill_pass + 1); // the kill's pass still reports
	EXPECT_EQ(sink.recorded.all<ToneMappingDoneMessage>().size(), 1u);
	EXPECT_EQ(bitmap.getWidth(), 32u);
	EXPECT_EQ(bitmap.getHeight(), 24u);
	// One status line per pass, and the two of the build and the start.
	size_t pass_status = 0;
	for(const StatusMessage* m : sink.recorded.all<StatusMessage>())
		pass_status += m->text.rfind("Samples per pixel: ", 0) == 0;
	EXPECT_EQ(pass_status, sink.samples.size());
	// A kill is a stop: the film is saved once more after the render threads have ended, so the picture holds
	// every sample counted before the kill and no periodic save came before it.
	EXPECT_NE(sink.recorded.text<LogMessage>().find("Stop requested, quitting...\n"), std::string::npos);
	ASSERT_TRUE(std::filesystem::exists(dir.path + "/out.png"));
	EXPECT_GE(std::stod(PNGDecoder::getMetaData(dir.path + "/out.png").at("num_samples")), (double)sink.samples.back());
}

// Keeps the steady-clock time of the first render thread's start and of the halt.
class TimingSink final : public ThreadMessageSink
{
public:
	void handleMessage(ThreadMessage* msg) override
	{
		const auto now = std::chrono::steady_clock::now();
		{
			std::lock_guard<std::mutex> lock(mutex);
			if(const LogMessage* m = dynamic_cast<const LogMessage*>(msg))
				if(m->text.rfind("Starting render thread.", 0) == 0 && !threads_started)
					threads_started = now;
			if(dynamic_cast<const HaltRequested*>(msg))
				halted = now;
		}
		recorded.handleMessage(msg);
	}
	std::mutex mutex;
	std::optional<std::chrono::steady_clock::time_point> threads_started, halted;
	RecordingSink recorded;
};

TEST_F(RenderLoop, HaltTimeCountsFromTheFirstSampleNotFromThePreprocess)
{
	// A second or two of preprocess on every core, longer than the halt time.
	SmartPT::SmartPathTracer::Counts& counts = SmartPT::SmartPathTracer::defaultCounts();
	const SmartPT::SmartPathTracer::Counts saved = counts;
	counts.num_eye_paths = 400;
	counts.num_light_paths = 1000000;
	counts.cell_plot_path = dir.path + "/cell.png";
	counts.density_plot_path = dir.path + "/density.png";

	TimingSink sink;
	const std::string tvi = dir.path + "/out.tvi";
	const double halt = 0.3;
	EXPECT_EQ(run(sink, {"-t", "1", "-halt", std::to_string(halt), "-o", dir.path + "/out.png", "-tvio", tvi,
	                     "--settings", "<smart_path_tracer>true</smart_path_tracer><save_tvi>true</save_tvi>"}),
	          0);
	counts = saved;

	EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();
	ASSERT_TRUE(sink.threads_started && sink.halted);
	EXPECT_GE(std::chrono::duration<double>(*sink.halted - *sink.threads_started).count(), halt);
	ASSERT_TRUE(std::filesystem::exists(tvi));
	TavrinImage image;
	std::vector<Image> layers;
	std::vector<std::string> names;
	image.read(tvi, layers, names);
	EXPECT_GT(image.header.num_samples, 0.0);
}

} // namespace
