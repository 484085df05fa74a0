/*
 * Drives a NonNetworkDriver on the test's own thread and judges it by the exit code of run() and
 * by the messages that reach a sink. Commands go into the queue before run() starts, so their
 * order fixes what each pass of the loop takes. The loop ends on a kill or an error, so a test
 * that expects 0 queues a kill last or has its sink post one during the run. Sinks take ownership
 * of the messages handed to them, while messages left in the queue are deleted by the fixture.
 */
#include "graphics/Bitmap.h"
#include "render/BuildSceneMessage.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/NetworkManagerClientFactory.h"
#include "render/NonNetworkDriver.h"
#include "render/ReloadSettingsMessage.h"
#include "render/RenderControlMessage.h"
#include "render/SetPriorityMessage.h"
#include "render/SettingsFileChanged.h"
#include "render/StartRenderingMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "render/ToneMapMessage.h"
#include "render/ToneMappingDoneMessage.h"
#include "render/TopLevelDriver.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"
#include "utils/KillThreadMessage.h"
#include "utils/MessageableThread.h"
#include "utils/Timer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// Stands in for the network manager client: waits for its kill and records what it was made with.
class IdleServiceThread final : public MessageableThread
{
public:
	void run() override
	{
		while(true)
		{
			ThreadMessage* raw = nullptr;
			inbox->dequeue(raw);
			// Owns the message for this round, so it is freed on the return as well; raw stays
			// valid for both casts.
			const std::unique_ptr<ThreadMessage> msg(raw);
			if(dynamic_cast<const ReloadSettingsMessage*>(raw))
				++reloads;
			if(dynamic_cast<const KillThreadMessage*>(raw))
				return;
		}
	}
	// Set only on destruction, so a true value shows that the thread object is gone, not merely
	// that it was sent a kill.
	~IdleServiceThread() override { ended = true; }

	// Static because the thread object no longer exists when the test reads the results.
	static inline std::atomic<bool> ended{false};
	static inline std::atomic<int> reloads{0};
	static inline std::string made_with;
};

MessageableThread* makeIdleServiceThread(const std::string&, const std::string&, NetworkNodeType node_type, int port,
                                         ThreadMessageSink*)
{
	IdleServiceThread::made_with = std::to_string((int)node_type) + ":" + std::to_string(port);
	// Reset for each new thread, so that one case cannot pass on the results of the case before
	// it.
	IdleServiceThread::ended = false;
	IdleServiceThread::reloads = 0;
	return new IdleServiceThread();
}

// Records like RecordingSink and posts a kill into the queue when the n-th StatsMessage arrives.
class KillingSink final : public ThreadMessageSink
{
public:
	KillingSink(ThreadSafeQueue<ThreadMessage*>& queue_, int kill_after_)
	    : queue(queue_)
	    , kill_after(kill_after_)
	{
	}
	void handleMessage(ThreadMessage* msg) override
	{
		// The count moves only on a StatsMessage, and the equality holds once, so a single kill is
		// posted.
		if(dynamic_cast<StatsMessage*>(msg) && ++num_stats == kill_after)
			queue.enqueue(new KillThreadMessage());
		// The recorder takes ownership here, so the cast above has to come first.
		recorded.handleMessage(msg);
	}
	ThreadSafeQueue<ThreadMessage*>& queue;
	int kill_after;
	int num_stats = 0;
	RecordingSink recorded;
};

class DriverLoop : public ::testing::Test
{
protected:
	DriverLoop() { std::filesystem::create_directories(dir.path + "/appdata"); }
	~DriverLoop() override
	{
		// The queue holds raw pointers; a run that fails early can leave commands in it.
		while(!queue.empty())
		{
			ThreadMessage* m = nullptr;
			queue.dequeue(m);
			delete m;
		}
	}
	// The default scene file is never created: no test here sends a build message. The driver is
	// destroyed before this returns, but the sink outlives it and can still be examined.
	int runDriver(ThreadMessageSink& sink, const std::vector<std::string>& args = {"prog", "s.tvs"})
	{
		NonNetworkDriver driver(resources, dir.path + "/appdata", TopLevelDriver::parseArgs(args), &queue, &sink, false,
		                        false);
		return driver.run();
	}
	std::string resources = TAVRIN_SOURCE_DIR "/Resources/";
	TempDir dir;
	ThreadSafeQueue<ThreadMessage*> queue;
};

TEST_F(DriverLoop, KillEndsTheLoopAfterThatPassesReports)
{
	RecordingSink sink;
	queue.enqueue(new RenderControlMessage(0));
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(runDriver(sink), 0);
	// One statistics and status pair per pass, the kill's pass included; nothing after it.
	const auto stats = sink.all<StatsMessage>();
	const auto status = sink.all<StatusMessage>();
	ASSERT_EQ(stats.size(), 2u);
	ASSERT_EQ(status.size(), 2u);
	// The last recorded message is the last status, so no message followed the report of the
	// kill's pass.
	EXPECT_EQ(dynamic_cast<const StatusMessage*>(sink.messages.back().get()), status.back());
	// Before a build: no samples, and the time since the driver was made.
	EXPECT_EQ(stats[0]->total_samples, 0u);
	EXPECT_EQ(stats[0]->samples_per_pixel, 0.0);
	EXPECT_GE(stats[0]->time_elapsed, 0.0);
	EXPECT_EQ(status[0]->text.rfind("Samples per pixel: 0.00, Time elapsed: 0 s, 0.0 Samples/s", 0), 0u)
	    << status[0]->text;
	EXPECT_TRUE(sink.all<ErrorMessage>().empty());
}

TEST_F(DriverLoop, PauseStopsTheRenderTimeAndResumeRestartsIt)
{
	RecordingSink sink;
	queue.enqueue(new RenderControlMessage(0));
	queue.enqueue(new SetPriorityMessage(MyThread::Priority_BelowNormal));
	queue.enqueue(new RenderControlMessage(3));
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(runDriver(sink), 0);
	const auto stats = sink.all<StatsMessage>();
	ASSERT_EQ(stats.size(), 4u);
	// Report i follows command i. The priority change is taken while paused, so reports 0 and 1
	// must show exactly the same time; after the resume it may only grow.
	EXPECT_EQ(stats[1]->time_elapsed, stats[0]->time_elapsed);
	EXPECT_GE(stats[2]->time_elapsed, stats[1]->time_elapsed);
	EXPECT_TRUE(sink.all<ErrorMessage>().empty());
}

TEST_F(DriverLoop, NetworkManagerClientRunsForTheWholeRunAndIsJoined)
{
	setNetworkManagerClientFactory(makeIdleServiceThread);
	const struct
	{
		std::vector<std::string> args;
		std::string made_with;
		int status;
		int reloads;
	} cases[] = {
	    {{"prog", "s.tvs"}, "1:7777", 0, 1},
	    {{"prog", "s.tvs", "-n", "m", "-p", "7100"}, "2:7100", 0, 1},
	    // A failing driver: the loop never ran, but the client was started and is joined.
	    {{"prog"}, "1:7777", 1, 0},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.made_with);
		RecordingSink sink;
		queue.enqueue(new SettingsFileChanged());
		queue.enqueue(new KillThreadMessage());
		testing::internal::CaptureStdout();
		// True only for the case with six arguments, whose expected node type is 2 instead of 1.
		const bool master = c.args.size() > 2;
		NonNetworkDriver driver(resources, dir.path + "/appdata", TopLevelDriver::parseArgs(c.args), &queue, &sink,
		                        master, false);
		EXPECT_EQ(driver.run(), c.status);
		testing::internal::GetCapturedStdout();
		// The driver is still in scope here, so the client must have been destroyed within run()
		// and not by the driver's destructor.
		EXPECT_TRUE(IdleServiceThread::ended);
		EXPECT_EQ(IdleServiceThread::made_with, c.made_with);
		EXPECT_EQ(IdleServiceThread::reloads, c.reloads);
		// The failing case takes neither command, so both are removed before they could reach
		// another run.
		while(!queue.empty())
		{
			ThreadMessage* m = nullptr;
			queue.dequeue(m);
			delete m;
		}
	}
	// The factory setting outlives this test; clearing it keeps later drivers from starting the
	// idle thread.
	setNetworkManagerClientFactory(nullptr);
}

TEST_F(DriverLoop, StartBeforeBuildFailsWithOneError)
{
	RecordingSink sink;
	// No kill is queued: the error alone has to end the loop, and it does so before that pass
	// reports.
	queue.enqueue(new StartRenderingMessage());
	EXPECT_EQ(runDriver(sink), 1);
	EXPECT_EQ(sink.text<ErrorMessage>(), "Scene not built yet.");
	EXPECT_TRUE(sink.all<StatsMessage>().empty());
}

TEST_F(DriverLoop, DriverFailureInInitIsOneErrorAndExitOne)
{
	RecordingSink sink;
	testing::internal::CaptureStdout();
	EXPECT_EQ(runDriver(sink, {"prog"}), 1);
	testing::internal::GetCapturedStdout();
	// text() joins all error texts, so equality also rules out a second error with text of its
	// own.
	EXPECT_EQ(sink.text<ErrorMessage>(), "No Scene file path specified.");
}

TEST_F(DriverLoop, BrokenSettingsAreLoggedAndTheRenderGoesOn)
{
	// The temporary stream closes at the end of the statement, so the file is complete before the
	// driver reads it. The root element is left open, which makes the XML itself fail to load.
	std::ofstream(dir.path + "/appdata/settings.xml") << "<settings><use_network_manager>maybe</use_network_manager>";
	RecordingSink sink;
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(runDriver(sink), 0);
	const std::string log = sink.text<LogMessage>();
	EXPECT_EQ(log.rfind("Error parsing settings: failed to load XML doc from path '", 0), 0u) << log;
}

TEST_F(DriverLoop, MissingLogoIsADriverErrorAndExitOne)
{
	// runDriver reads this member when it makes the driver, so it has to change first.
	resources = dir.path + "/NoResources/";
	RecordingSink sink;
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(runDriver(sink), 1);
	EXPECT_NE(sink.text<ErrorMessage>().find("watermark.png"), std::string::npos) << sink.text<ErrorMessage>();
}

TEST_F(DriverLoop, BurstOfToneMapRequestsIsServedOnce)
{
	// Two requests back to back: the first is dropped for the second, which is served; the kill
	// comes only after that pass.
	KillingSink sink(queue, 2);
	Mutex bitmap_mutex;
	Bitmap bitmap;
	queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
	queue.enqueue(new ToneMapMessage(&bitmap_mutex, &bitmap));
	EXPECT_EQ(runDriver(sink), 0);
	EXPECT_EQ(sink.recorded.all<ToneMappingDoneMessage>().size(), 1u);
	EXPECT_TRUE(sink.recorded.all<ErrorMessage>().empty());
	// Pass 1 drops the first request, pass 2 serves the second and its report posts the kill, and
	// pass 3 takes the kill and reports: three in all.
	EXPECT_EQ(sink.num_stats, 3);
}

TEST_F(DriverLoop, ToneMapRequestBeforeAKillIsDropped)
{
	RecordingSink sink;
	// Null pointers are enough, since the request has to be dropped before its mutex or bitmap is
	// used.
	queue.enqueue(new ToneMapMessage(nullptr, nullptr));
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(runDriver(sink), 0);
	EXPECT_TRUE(sink.all<ToneMappingDoneMessage>().empty());
	EXPECT_TRUE(sink.all<ErrorMessage>().empty());
}

} // namespace
