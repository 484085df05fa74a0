/*
 * Runs the program's driver on parsed command-line arguments and checks what it logs. Two tests
 * start it on a thread of its own and read the complete log only after the ThreadManager's scope
 * has ended. The last one calls the driver directly with a queue filled beforehand, which fixes
 * the order of its messages.
 */
#include "network/MainThread.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/TavrinVersion.h"
#include "render/TopLevelDriver.h"
#include "utils/KillThreadMessage.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{

const std::string kResources = std::string(TAVRIN_SOURCE_DIR) + "/Resources/";

} // namespace

TEST(MainThread, VersionOptionEndsAtOnce)
{
	RecordingSink sink;
	ScratchFolder appdata;
	{
		ThreadManager threads;
		threads.addThread(new MainThread(kResources, appdata.path, TopLevelDriver::parseArgs({"tavrin", "-v"}), &sink));
		// Waits inside the manager's scope: leaving it sends a kill, and "Stopped." has to appear
		// without one.
		ASSERT_TRUE(eventually([&] { return sink.text<LogMessage>().find("Stopped.\n") != std::string::npos; }));
	}
	EXPECT_EQ(sink.text<LogMessage>(), "Executing '-v'\n" + tavrinVersionDescription() + "\nStopped.\n");
}

TEST(MainThread, KillFromTheFrontEndEndsTheDriverLoop)
{
	RecordingSink sink;
	ScratchFolder appdata;
	ScratchFolder::write(appdata.file("scene.tvs"), "<scene></scene>");
	{
		ThreadManager threads;
		threads.addThread(new MainThread(kResources, appdata.path,
		                                 TopLevelDriver::parseArgs({"tavrin", appdata.file("scene.tvs"), "-t", "2"}),
		                                 &sink));
	} // the manager's kill reaches the driver loop through the thread's inbox
	const std::string log = sink.text<LogMessage>();
	// rfind() with position 0 looks at the start only, so this tests a prefix. The check after it
	// takes the last 9 characters, 8 of "Stopped." and the newline.
	EXPECT_EQ(log.rfind("Executing '" + appdata.file("scene.tvs") + " -t 2'\n", 0), 0u) << log;
	EXPECT_EQ(log.substr(log.size() - 9), "Stopped.\n");
}

TEST(MasterDriver, EnableNetworkRenderingBeforeTheBuildIsRefused)
{
	RecordingSink sink;
	ScratchFolder appdata;
	ScratchFolder::write(appdata.file("scene.tvs"), "<scene></scene>");
	ThreadSafeQueue<ThreadMessage*> queue;
	// The driver meets this request first; the kill queued behind it ends its loop.
	queue.enqueue(new EnableNetworkRenderingMessage());
	queue.enqueue(new KillThreadMessage());
	EXPECT_EQ(TopLevelDriver::run(TopLevelDriver::parseArgs({"tavrin", appdata.file("scene.tvs"), "-n", "wm"}),
	                              kResources, appdata.path, &queue, &sink),
	          0);
	ASSERT_EQ(sink.all<ErrorMessage>().size(), 1u);
	EXPECT_EQ(sink.all<ErrorMessage>()[0]->text, "Scene not built yet.");
}
