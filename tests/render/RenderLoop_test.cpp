// The stand-alone loop around a real render: commands posted while the render threads run.
#include "FurnaceScene.h"
#include "graphics/Bitmap.h"
#include "render/BuildSceneMessage.h"
#include "render/ErrorMessage.h"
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

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace
{

const std::string furnace_scene = furnaceSphereScene(32, 24);

// Records every message and, when the n-th StatsMessage arrives, runs the action registered for n
// (on the loop's own thread, between passes).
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
		}
		recorded.handleMessage(msg);
	}

	std::map<int, std::function<void()>> actions;
	std::vector<uint64_t> samples; // of each StatsMessage, in order
	RecordingSink recorded;
};

TEST(RenderLoop, PauseResumeToneMapAndKillWhileRendering)
{
	TempDir dir;
	std::filesystem::create_directories(dir.path + "/appdata");
	const std::string scene = dir.path + "/furnace.tvs";
	std::ofstream(scene) << furnace_scene;

	ThreadSafeQueue<ThreadMessage*> queue;
	queue.enqueue(new BuildSceneMessage());
	queue.enqueue(new StartRenderingMessage());
	Mutex bitmap_mutex;
	Bitmap bitmap;
	ScriptedSink sink;
	// Passes 1 and 2 build and start; a pass with a waiting command does not wait.
	sink.actions[3] = [&] { queue.enqueue(new RenderControlMessage(0)); };
	// 5 and 6 lie one second apart, after every thread has finished the pass it was in when paused.
	sink.actions[6] = [&] { queue.enqueue(new RenderControlMessage(3)); };
	sink.actions[8] = [&]
	{
		queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
		queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
	};
	sink.actions[10] = [&] { queue.enqueue(new KillThreadMessage()); };

	const ArgumentParser args = TopLevelDriver::parseArgs(
	    {"tavrin", scene, "-t", "2", "-o", dir.path + "/out.png", "-image_save_period", "1e9"});
	NonNetworkDriver driver(TAVRIN_SOURCE_DIR "/Resources/", dir.path + "/appdata", args, &queue, &sink, false, false);
	EXPECT_EQ(driver.run(), 0);

	EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty()) << sink.recorded.text<ErrorMessage>();
	ASSERT_EQ(sink.samples.size(), 11u); // the kill's pass still reports
	EXPECT_GT(sink.samples[4], 0u);
	EXPECT_EQ(sink.samples[5], sink.samples[4]) << "paused threads took samples";
	EXPECT_GT(sink.samples[7], sink.samples[5]) << "resumed threads took none";
	EXPECT_EQ(sink.recorded.all<ToneMappingDoneMessage>().size(), 1u);
	EXPECT_EQ(bitmap.getWidth(), 32u);
	EXPECT_EQ(bitmap.getHeight(), 24u);
	// One status line per pass, and the two of the build and the start.
	size_t pass_status = 0;
	for(const StatusMessage* m : sink.recorded.all<StatusMessage>())
		pass_status += m->text.rfind("Samples per pixel: ", 0) == 0;
	EXPECT_EQ(pass_status, 11u);
	// Ended by a kill, not a halt: no final save.
	EXPECT_FALSE(std::filesystem::exists(dir.path + "/out.png"));
}

} // namespace
