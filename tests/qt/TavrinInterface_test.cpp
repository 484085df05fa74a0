/*
 * Exercises the host-facing interface from outside: creation and destruction, result codes and
 * error texts, message conversion, mesh definition and, last, real renders on the core thread.
 * Results reach a test in three ways: a return code, the last error text, and messages taken from
 * a queue. Calls depend on state, so the tests first initialise the object, then execute a
 * command, then build and start rendering. Helpers own what they receive through unique_ptr, and
 * the later tests poll the queue with a time limit because the core works on its own thread.
 */
#include "QtTestEnvironment.h"
#include "geometry/RayMesh.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "qt/interface/DriverMessageConverter.h"
#include "qt/interface/TavrinInterfaceImpl.h"
#include "qt/interface/TavrinMessages.h"
#include "qt/interface/TraceRayDoneMessage.h"
#include "render/BuildProgressMessage.h"
#include "render/EXRSavedMessage.h"
#include "render/ErrorMessage.h"
#include "render/GuiSettingsMessage.h"
#include "render/HaltRequested.h"
#include "render/LogMessage.h"
#include "render/SceneInfoMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/TVISavedMessage.h"
#include "render/ToneMappingDoneMessage.h"
#include "utils/Lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The string comes with a reference count of 0 and belongs to the caller, who frees it through the
// procedure it supplies itself. The text is copied first because getString's pointer belongs to
// that object.
std::string lastError(TavrinInterface& i)
{
	TavrinStringInterface* s = i.getLastErrorDescription();
	EXPECT_EQ(0, s->getRefCount());
	const std::string text = s->getString();
	EXPECT_EQ(0, s->getDestroyInstanceProc()(s));
	return text;
}

// Holds the queue lock over the whole loop, so the emptiness check and the dequeue after it see
// the same queue. Each message is owned by the returned vector.
std::vector<std::unique_ptr<TavrinMessageInterface>> drain(TavrinInterface& i)
{
	std::vector<std::unique_ptr<TavrinMessageInterface>> out;
	i.acquireMessageQueueLock();
	while(!i.isMessageQueueEmpty())
		out.emplace_back(i.dequeueMessage());
	i.releaseMessageQueueLock();
	return out;
}

// Frees through the interface's own destroy function, which refuses while references are held. The
// result is dropped here, so a test must give back its references before the pointer ends.
struct ImplDeleter
{
	void operator()(TavrinInterfaceImpl* p) const { tavrinDestroyInstance(p); }
};
using ImplPtr = std::unique_ptr<TavrinInterfaceImpl, ImplDeleter>;

ImplPtr initialised()
{
	ImplPtr p(new TavrinInterfaceImpl());
	// An EXPECT, since ASSERT cannot be used in a function that returns a value.
	EXPECT_EQ(0, p->initialise(TAVRIN_SOURCE_DIR "/Resources", "/tmp"));
	return p;
}

TEST(TavrinInterfaceFactory, NameMustMatchExactly)
{
	struct Case
	{
		const char* name;
		int code;
	} cases[] = {{"TavrinInterface", 0}, {"TavrinInterface ", 3}, {"tavrininterface", 3}, {"", 3}};
	for(const Case& c : cases)
	{
		// Starts as a non-null junk value, so the check for null below proves that a refused name
		// overwrites the output pointer.
		TavrinInterface* out = reinterpret_cast<TavrinInterface*>(0x1);
		EXPECT_EQ(c.code, tavrinCreateInstance(c.name, &out)) << c.name;
		if(c.code == 0)
		{
			ASSERT_NE(nullptr, out);
			EXPECT_EQ(0, out->getRefCount());
			EXPECT_EQ(&tavrinDestroyInstance, out->getDestroyInstanceProc());
			EXPECT_EQ(0, tavrinDestroyInstance(out));
		}
		else
			EXPECT_EQ(nullptr, out) << c.name;
	}
}

TEST(TavrinInterfaceFactory, DestroyRefusesWhileReferenced)
{
	TavrinInterface* out = nullptr;
	ASSERT_EQ(0, tavrinCreateInstance("TavrinInterface", &out));
	out->incrRefCount();
	// A refusal returns 8 and leaves the object alive, which is why its count can still be read
	// and lowered afterwards.
	EXPECT_EQ(8, tavrinDestroyInstance(out));
	EXPECT_EQ(1, out->getRefCount());
	out->decrRefCount();
	EXPECT_EQ(0, tavrinDestroyInstance(out));
}

TEST(TavrinInterfaceResults, InitialiseAndExecuteCodesAndTexts)
{
	ImplPtr i(new TavrinInterfaceImpl());
	EXPECT_EQ("", lastError(*i));
	EXPECT_EQ(12, i->executeCommand(nullptr, 0));
	EXPECT_EQ("Tavrin not initialised.", lastError(*i));

	// An empty base folder leaves the object uninitialised.
	EXPECT_EQ(0, i->initialise("", "/tmp"));
	EXPECT_EQ(12, i->executeCommand(nullptr, 0));
	// The first call with a real base folder settles the object; another one, even with different
	// folders, returns 13.
	EXPECT_EQ(0, i->initialise("/base", "/appdata"));
	EXPECT_EQ(13, i->initialise("/other", "/other"));

	// The arguments are checked before the core thread starts: the call itself returns 1, the
	// parser's message becomes the error text and no core is left running.
	const char* bad[] = {"-n", "x"};
	EXPECT_EQ(1, i->executeCommand(bad, 2));
	EXPECT_EQ("ArgumentParserExcep: -n value must be one of 's', 'm', 'wm'.", lastError(*i));
	EXPECT_FALSE(i->isCoreRunning());

	// Of the values tried, 0 and -1 are accepted, while their neighbours 1 and -2 are refused with
	// 19.
	EXPECT_EQ(19, i->setThreadPriority(1));
	EXPECT_EQ(19, i->setThreadPriority(-2));
	EXPECT_EQ(0, i->setThreadPriority(0));
	EXPECT_EQ(0, i->setThreadPriority(-1));
	// Refusals other than executeCommand's leave the text alone.
	EXPECT_EQ("ArgumentParserExcep: -n value must be one of 's', 'm', 'wm'.", lastError(*i));
	// An empty queue yields null. No core is running here, so nothing else touches the queue and
	// the lock is not taken.
	EXPECT_EQ(nullptr, i->dequeueMessage());
}

TEST(TavrinInterfaceResults, CopyBufferChecksSizeUnderTheLock)
{
	ImplPtr i(new TavrinInterfaceImpl());
	unsigned char dest[32];
	// Before the first picture: nothing to copy, even into nothing.
	EXPECT_EQ(0, i->copyBuffer(nullptr, 0));
	{
		// The inner block releases the image mutex before the getters and copyBuffer run. The
		// buffer takes 4 * 2 * 3 = 24 bytes, filled with 1 to 24 so that each copied byte differs
		// from the zeroed destination.
		Lock lock(i->getImageMutex());
		i->getImageBuffer().resize(4, 2, 3);
		for(size_t b = 0; b < 24; ++b)
			i->getImageBuffer().getData()[b] = (unsigned char)(b + 1);
	}
	EXPECT_EQ(4u, i->getBufferWidth());
	EXPECT_EQ(2u, i->getBufferHeight());
	std::memset(dest, 0, sizeof(dest));
	// One byte short is refused as a whole: dest[0] is still 0. With 24 bytes the last value, 24,
	// lands in dest[23], and dest[24] stays untouched.
	EXPECT_EQ(1, i->copyBuffer(dest, 23));
	EXPECT_EQ("Buffer too small.", lastError(*i));
	EXPECT_EQ(0, dest[0]);
	EXPECT_EQ(0, i->copyBuffer(dest, 24));
	EXPECT_EQ(24, dest[23]);
	EXPECT_EQ(0, dest[24]);
	// The failure's text stays after a success.
	EXPECT_EQ("Buffer too small.", lastError(*i));
}

TEST(TavrinInterfaceResults, VersionText)
{
	ImplPtr i(new TavrinInterfaceImpl());
	TavrinStringInterface* s = i->getTavrinVersionDescription();
	// Compares only the start of the text, so a new version number does not break the test.
	EXPECT_EQ(0, std::string(s->getString()).find("Tavrin Renderer v"));
	EXPECT_EQ(0, tavrinDestroyInstance(s));
}

TEST(DriverMessageConverter, EveryCoreMessageBecomesItsInterfaceMessage)
{
	ImplPtr i(new TavrinInterfaceImpl());
	DriverMessageConverter conv(i.get());
	// A null message is ignored: it adds nothing to the queue checked below. The others are handed
	// over with new, and the converter takes charge of deleting them.
	conv.handleMessage(nullptr);
	conv.handleMessage(new ToneMappingDoneMessage());
	conv.handleMessage(new StatsMessage(12345, 6.5, 2.25));
	conv.handleMessage(new LogMessage("log line\n"));
	conv.handleMessage(new StatusMessage("status"));
	conv.handleMessage(new ErrorMessage("bad <camera/>"));
	conv.handleMessage(new GuiSettingsMessage("<gui_settings/>"));
	conv.handleMessage(new TVISavedMessage());
	conv.handleMessage(new HaltRequested());
	{
		auto* m = new ClientConnectedMessage("10.0.0.2:7777", "slave box", 1.5f);
		conv.handleMessage(m); // deleted by the converter; the copy must stay readable
	}
	conv.handleMessage(new ClientDisconnectedMessage("10.0.0.2:7777"));
	conv.handleMessage(new BuildProgressMessage(0.25, "Building tree"));
	conv.handleMessage(new TraceRayDoneMessage(3.5));
	conv.handleMessage(new SceneInfoMessage(3, 10, 2, 500, 800));
	conv.handleMessage(new EXRSavedMessage());

	// Statistics update these counters and are not queued, so fourteen messages go in and thirteen
	// come out. Plain equality is enough, since 6.5 and 2.25 have exact binary forms.
	EXPECT_EQ(12345u, i->getNumSamples());
	EXPECT_EQ(6.5, i->getRenderTimeElapsed());
	EXPECT_EQ(2.25, i->getSamplesPerPixel());

	auto msgs = drain(*i);
	const TavrinMessageInterface::Type expected[] = {TavrinMessageInterface::TONE_MAPPING_DONE,
	                                                 TavrinMessageInterface::LOG,
	                                                 TavrinMessageInterface::STATUS,
	                                                 TavrinMessageInterface::ERROR_MSG,
	                                                 TavrinMessageInterface::GUI_SETTINGS,
	                                                 TavrinMessageInterface::EVENT,
	                                                 TavrinMessageInterface::EVENT,
	                                                 TavrinMessageInterface::CLIENT_CONNECTED,
	                                                 TavrinMessageInterface::CLIENT_DISCONNECTED,
	                                                 TavrinMessageInterface::PROGRESS,
	                                                 TavrinMessageInterface::TRACE_RAY_DONE,
	                                                 TavrinMessageInterface::SCENE_INFO,
	                                                 TavrinMessageInterface::EVENT};
	// Must hold before the fixed indices below are used; an ASSERT ends the test when the sizes
	// differ.
	ASSERT_EQ(std::size(expected), msgs.size());
	for(size_t k = 0; k < msgs.size(); ++k)
		EXPECT_EQ(expected[k], msgs[k]->getType()) << k;

	EXPECT_STREQ("log line\n", static_cast<TavrinLogMessageInterface*>(msgs[1].get())->getMessage());
	EXPECT_STREQ("status", static_cast<TavrinStatusMessageInterface*>(msgs[2].get())->getStatus());
	EXPECT_STREQ("bad <camera/>", static_cast<TavrinErrorMessageInterface*>(msgs[3].get())->getMessage());
	EXPECT_STREQ("<gui_settings/>", static_cast<TavrinGUISettingsMessageInterface*>(msgs[4].get())->getXML());
	// Saves and halts share the type EVENT, so only the event type tells them apart.
	EXPECT_EQ(TavrinEventMessageInterface::TVI_SAVED,
	          static_cast<TavrinEventMessageInterface*>(msgs[5].get())->getEventType());
	EXPECT_EQ(TavrinEventMessageInterface::HALT,
	          static_cast<TavrinEventMessageInterface*>(msgs[6].get())->getEventType());
	auto* cc = static_cast<TavrinClientConnectedMessageInterface*>(msgs[7].get());
	EXPECT_STREQ("10.0.0.2:7777", cc->clientKey());
	EXPECT_STREQ("slave box", cc->clientDescription());
	EXPECT_EQ(1.5f, cc->samplesPerSec());
	EXPECT_STREQ("10.0.0.2:7777", static_cast<TavrinClientDisconnectedMessageInterface*>(msgs[8].get())->clientKey());
	auto* pm = static_cast<TavrinProgressMessageInterface*>(msgs[9].get());
	EXPECT_STREQ("Building tree", pm->getProgressMessage());
	EXPECT_EQ(0.25, pm->getProgressFraction());
	EXPECT_EQ(3.5, static_cast<TavrinTraceRayDoneMessageInterface*>(msgs[10].get())->getDistance());
	auto* si = static_cast<TavrinSceneInfoMessageInterface*>(msgs[11].get());
	EXPECT_EQ(3u, si->getNumLayers());
	EXPECT_EQ(10u, si->getNumObjects());
	EXPECT_EQ(2u, si->getNumDynamicObjects());
	EXPECT_EQ(500u, si->getNumUniqueTriangles());
	EXPECT_EQ(800u, si->getTotalNumTriangles());
	EXPECT_EQ(TavrinEventMessageInterface::EXR_SAVED,
	          static_cast<TavrinEventMessageInterface*>(msgs[12].get())->getEventType());
}

// Four threads send 200 numbered lines each through one converter. Lines of different threads may
// mix freely, but none may be lost and those of one thread must stay in order.
TEST(DriverMessageConverter, ConcurrentReportersKeepEachOnesOrder)
{
	ImplPtr i(new TavrinInterfaceImpl());
	DriverMessageConverter conv(i.get());
	std::vector<std::thread> threads;
	for(int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [&conv, t]
		    {
			    for(int k = 0; k < 200; ++k)
				    conv.handleMessage(new LogMessage(std::to_string(t) + ":" + std::to_string(k)));
		    });
	// Joining first makes sure that all 4 * 200 = 800 messages are queued before the single drain.
	for(auto& th : threads)
		th.join();
	auto msgs = drain(*i);
	ASSERT_EQ(800u, msgs.size());
	int next[4] = {0, 0, 0, 0};
	for(auto& m : msgs)
	{
		const std::string text = static_cast<TavrinLogMessageInterface*>(m.get())->getMessage();
		const int t = text[0] - '0';
		// The digit before the colon names the thread, and next holds the number due from it:
		// after "2:16" the next line from thread 2 must be "2:17".
		EXPECT_EQ(std::to_string(t) + ":" + std::to_string(next[t]), text);
		++next[t];
	}
}

// ------------------------------------------------------------------ mesh definition

int start(TavrinInterface& i, unsigned num_uv_sets = 0)
{
	// Only the number of UV sets matters to these tests, so the other arguments are fixed. Success
	// leaves a definition open until finishMeshDefinition accepts it.
	return i.startMeshDefinition("mesh", 1, num_uv_sets, 0, 4.0, 1, 1.0, 0, 0, 0, 0, 0.1);
}

TEST(MeshDefinition, StateTable)
{
	ImplPtr raw(new TavrinInterfaceImpl());
	const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
	const unsigned vi[3] = {0, 1, 2}, ui[3] = {0, 0, 0};
	// Before initialise the mesh calls tried here return 12; afterwards, the same calls without an
	// open definition return 1.
	EXPECT_EQ(12, start(*raw));
	EXPECT_EQ(12, raw->addVertex(p, n));
	EXPECT_EQ(12, raw->finishMeshDefinition());

	ImplPtr i = initialised();
	EXPECT_EQ(1, i->addVertex(p, n));
	EXPECT_EQ(1, i->addMaterialUsed("m"));
	EXPECT_EQ(1, i->addUVs(p, 1));
	EXPECT_EQ(1, i->addTriangle(vi, ui, 0));
	EXPECT_EQ(1, i->addUVSetExposition("uv", 0));
	EXPECT_EQ(1, i->finishMeshDefinition());
	// Calls refused for being out of turn leave the error text empty, unlike the errors in the
	// mesh data tested next.
	EXPECT_EQ("", lastError(*i));

	EXPECT_EQ(0, start(*i));
	// The refused second start does not disturb the open definition, which still finishes
	// normally.
	EXPECT_EQ(1, start(*i));
	EXPECT_EQ(0, i->finishMeshDefinition());
	EXPECT_EQ(1, i->finishMeshDefinition());
	EXPECT_EQ("", lastError(*i));
}

TEST(MeshDefinition, MeshErrorsAreCapturedAndTheDefinitionStaysOpen)
{
	ImplPtr i = initialised();
	ASSERT_EQ(0, start(*i));
	const unsigned vi[3] = {0, 1, 2}, ui[3] = {0, 0, 0};
	// There are no materials and no vertices yet, and the material is reported, so that check
	// comes first. Once a material exists, the same triangle fails on its vertex index.
	EXPECT_EQ(1, i->addTriangle(vi, ui, 0));
	EXPECT_EQ("ModelLoadingStreamHandlerExcep: Triangle material_index is out of bounds.  (material index=0)",
	          lastError(*i));
	EXPECT_EQ(0, i->addMaterialUsed("m"));
	EXPECT_EQ(1, i->addTriangle(vi, ui, 0));
	EXPECT_EQ("ModelLoadingStreamHandlerExcep: Triangle vertex index is out of bounds.  (vertex index=0)",
	          lastError(*i));
	const float nan_normal[3] = {std::nanf(""), 0, 1}, p[3] = {0, 0, 0};
	EXPECT_EQ(1, i->addVertex(p, nan_normal));
	EXPECT_EQ("ModelLoadingStreamHandlerExcep: Invalid normal", lastError(*i));

	// Three equal positions: accepted, not stored.
	const float n[3] = {0, 0, 1};
	// The earlier failures did not close the definition, so vertices can still be added and make
	// indices 0 to 2 valid.
	for(int k = 0; k < 3; ++k)
		EXPECT_EQ(0, i->addVertex(p, n));
	EXPECT_EQ(0, i->addTriangle(vi, ui, 0));
	EXPECT_EQ(0, i->finishMeshDefinition());
}

TEST(MeshDefinition, UVSetExposedPastTheSetsIsRefusedAtFinish)
{
	ImplPtr i = initialised();
	ASSERT_EQ(0, start(*i, 1));
	const float uvs[6] = {0.5f, 0.25f, 9, 9, 9, 9};
	EXPECT_EQ(0, i->addUVs(uvs, 3)); // extra pairs ignored
	EXPECT_EQ(0, i->addUVs(uvs, 0)); // missing pairs are (0, 0)
	// With one UV set only index 0 exists. Index 1 is accepted here because the check happens when
	// the definition is finished.
	EXPECT_EQ(0, i->addUVSetExposition("albedo", 1));
	EXPECT_EQ(1, i->finishMeshDefinition());
	EXPECT_EQ(0u, lastError(*i).find("ModelLoadingStreamHandlerExcep: "));
	// Still open: a valid exposition can replace it and finish.
	EXPECT_EQ(1, start(*i, 1));
	EXPECT_EQ(0, i->addUVSetExposition("albedo", 0));
	EXPECT_EQ(0, i->finishMeshDefinition());
}

// ------------------------------------------------------------------ with the real core

bool waitFor(TavrinInterfaceImpl& i, std::vector<std::unique_ptr<TavrinMessageInterface>>& seen,
             const std::function<bool()>& done, double seconds)
{
	// Polls until done() holds or the time is up, and returns false on a timeout. Messages are
	// moved into seen before done() runs, so a condition that counts them sees what the latest
	// drain brought. The steady clock keeps the limit independent of changes to the system time.
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while(std::chrono::steady_clock::now() < end)
	{
		for(auto& m : drain(i))
			seen.push_back(std::move(m));
		if(done())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return false;
}

TEST(TavrinInterfaceCore, StartRenderingBeforeBuildIsAnErrorAndTheCoreEnds)
{
	ImplPtr i = initialised();
	const std::string scene = TAVRIN_SOURCE_DIR "/examples/minimal/minimal.tvs";
	const char* args[] = {scene.c_str()};
	ASSERT_EQ(0, i->executeCommand(args, 1));
	// The first command's core is still alive, waiting for work, so a second one is refused in the
	// return code and the error text.
	EXPECT_EQ(1, i->executeCommand(args, 1));
	EXPECT_EQ("Tavrin already running.", lastError(*i));
	// No scene was built, and this call returns no code: the failure arrives as an ERROR_MSG in
	// the queue, after which the core ends.
	i->startRendering();
	std::vector<std::unique_ptr<TavrinMessageInterface>> seen;
	EXPECT_TRUE(waitFor(
	    *i, seen, [&] { return !i->isCoreRunning(); }, 60.0));
	bool error_seen = false, executing_seen = false, stopped_seen = false;
	for(auto& m : seen)
	{
		if(m->getType() == TavrinMessageInterface::ERROR_MSG)
			error_seen |=
			    std::string(static_cast<TavrinErrorMessageInterface*>(m.get())->getMessage()) == "Scene not built yet.";
		if(m->getType() == TavrinMessageInterface::LOG)
		{
			const std::string t = static_cast<TavrinLogMessageInterface*>(m.get())->getMessage();
			// Searching backwards from position 0 can match only at the start, so this tests for a
			// prefix; the rest of the line is left open.
			executing_seen |= t.rfind("Executing '", 0) == 0;
			stopped_seen |= t == "Stopped.\n";
		}
	}
	EXPECT_TRUE(error_seen);
	EXPECT_TRUE(executing_seen);
	EXPECT_TRUE(stopped_seen);
	// Once the core has ended a new one may start.
	EXPECT_EQ(0, i->executeCommand(args, 1));
}

// A 40 x 30 render of the minimal scene that halts at 2 samples per pixel, in an application-data
// folder of its own; wait() drains the queue into seen until a message of the kind arrives.
class HaltingRender : public ::testing::Test
{
protected:
	// Makes the folder, starts the core with the minimal scene and the given extra options, and
	// queues the build before the render, because a render without a built scene ends in an error.
	void start(std::vector<std::string> extra_args)
	{
		char dir_template[] = "/tmp/tavrin_halt_XXXXXX";
		// mkdtemp writes the final name into the array it is given, so the template cannot be a
		// string literal.
		ASSERT_NE(nullptr, mkdtemp(dir_template));
		dir = dir_template;
		i.reset(new TavrinInterfaceImpl());
		ASSERT_EQ(0, i->initialise(TAVRIN_SOURCE_DIR "/Resources", dir.c_str()));
		std::vector<std::string> argv = {TAVRIN_SOURCE_DIR "/examples/minimal/minimal.tvs", "--settings",
		                                 "<width>40</width><height>30</height><halt_samples_per_pixel>2"
		                                 "</halt_samples_per_pixel>"};
		argv.insert(argv.end(), extra_args.begin(), extra_args.end());
		std::vector<const char*> args;
		// The pointers refer to the strings in argv, so they are gathered after the last insert; a
		// growing vector could move its strings and leave them dangling.
		for(const std::string& a : argv)
			args.push_back(a.c_str());
		ASSERT_EQ(0, i->executeCommand(args.data(), (unsigned int)args.size()));
		i->buildScene();
		i->startRendering();
	}
	void TearDown() override
	{
		i.reset(); // joins the core thread
		// Comes after the core thread has ended, so nothing can still be writing to the folder. An
		// empty name means that start never made one.
		if(!dir.empty())
			std::filesystem::remove_all(dir);
	}
	size_t count(const std::function<bool(const TavrinMessageInterface&)>& f) const
	{
		return (size_t)std::count_if(seen.begin(), seen.end(), [&](auto& m) { return f(*m); });
	}
	bool wait(const std::function<bool(const TavrinMessageInterface&)>& f, const std::function<bool()>& also = {})
	{
		// The extra condition runs first on each poll, even while no matching message has come.
		// Messages from earlier waits stay in seen and count too, so a kind that has already
		// arrived satisfies the wait at once.
		return waitFor(
		    *i, seen, [&] { return (!also || also()) && count(f) > 0; }, 60.0);
	}
	static bool halt(const TavrinMessageInterface& m)
	{
		// The type is tested first because the cast is valid only for an EVENT message.
		return m.getType() == TavrinMessageInterface::EVENT &&
		       static_cast<const TavrinEventMessageInterface&>(m).getEventType() == TavrinEventMessageInterface::HALT;
	}
	static bool toneMapped(const TavrinMessageInterface& m)
	{
		return m.getType() == TavrinMessageInterface::TONE_MAPPING_DONE;
	}

	std::string dir;
	ImplPtr i;
	std::vector<std::unique_ptr<TavrinMessageInterface>> seen;
};

// A host develops and saves the film after the render has halted: the core stays to serve it.
TEST_F(HaltingRender, AfterAHaltTheCoreThreadServesToneMapsAndSavesUntilReleased)
{
	start({});
	ASSERT_TRUE(wait(halt));
	i->toneMap();
	const std::string exr = dir + "/after_halt.exr";
	i->saveEXR(exr.c_str());
	// The two requests finish separately, so the wait needs both the tone mapping message and the
	// file on disk.
	EXPECT_TRUE(wait(toneMapped, [&] { return access(exr.c_str(), F_OK) == 0; }));
	EXPECT_TRUE(i->isCoreRunning());
	EXPECT_EQ(40u, i->getBufferWidth());
	EXPECT_EQ(0u, count([](auto& m) { return m.getType() == TavrinMessageInterface::ERROR_MSG; }));
	// The render threads have ended: the film no longer grows (the counters come at least once a second).
	const uint64_t samples = i->getNumSamples();
	EXPECT_GT(samples, 0u);
	std::this_thread::sleep_for(std::chrono::milliseconds(1100));
	EXPECT_EQ(samples, i->getNumSamples());
}

// A network master that halts makes its film final: its listener stops taking slaves and frames.
TEST_F(HaltingRender, AHaltedMasterThreadStopsServingSlaves)
{
	const int port = QtTestEnvironment::freeLoopbackPort();
	start({"-n", "wm", "-p", std::to_string(port)});
	bool listened = false;
	// The comma expression probes the port on each poll and then yields true, so the halt alone
	// ends the wait. The |= remembers a single successful connection, which shows that the
	// listener was up before the halt.
	ASSERT_TRUE(wait(halt, [&] { return (listened |= QtTestEnvironment::canConnectLoopback(port)), true; }));
	// The listener stops before the halt's own save; a tone map served after it comes later still.
	i->toneMap();
	ASSERT_TRUE(wait(toneMapped));
	EXPECT_TRUE(listened);
	// Means something only together with the check above: a port that never listened would refuse
	// connections as well.
	EXPECT_FALSE(QtTestEnvironment::canConnectLoopback(port));
	EXPECT_TRUE(i->isCoreRunning());
}

TEST(TavrinInterfaceCore, DestroyingWhileTheCoreRunsJoinsIt)
{
	ImplPtr i = initialised();
	const std::string scene = TAVRIN_SOURCE_DIR "/examples/minimal/minimal.tvs";
	const char* args[] = {scene.c_str()};
	ASSERT_EQ(0, i->executeCommand(args, 1));
	// Gives the core thread work to do, so that destruction meets it while it is running.
	i->buildScene();
	// Released from the smart pointer so that the explicit call below is the only one to destroy
	// the object.
	TavrinInterfaceImpl* raw = i.release();
	tavrinDestroyInstance(raw); // returns only after the core thread has ended (ASan would see a use after free)
	SUCCEED();
}

} // namespace
