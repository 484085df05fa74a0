#include "graphics/MasterBuffer.h"
#include "integrators/SmartPathTracer.h"
#include "network/ClientRenderThread.h"
#include "network/ConnectToMasterMessage.h"
#include "network/ListenerThread.h"
#include "network/MasterDiscoveredMessage.h"
#include "network/NetworkClientDriver.h"
#include "network/NewMasterException.h"
#include "network/RenderProtocol.h"
#include "render/LogMessage.h"
#include "render/RenderControlMessage.h"
#include "render/RenderThreadManager.h"
#include "render/TavrinDriver.h"
#include "render/TopLevelDriver.h"
#include "utils/Exception.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/FurnaceScene.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <set>
#include <zlib.h>

using namespace RenderProtocol;

namespace
{

const std::string kResources = std::string(TAVRIN_SOURCE_DIR) + "/Resources/";

ArgumentParser slaveArgs(const std::vector<std::string>& extra)
{
	std::vector<std::string> argv = {"tavrin", "-n", "s"};
	argv.insert(argv.end(), extra.begin(), extra.end());
	return TopLevelDriver::parseArgs(argv);
}

uint32_t crcOf(const std::string& bytes)
{
	return (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)bytes.data(), (uInt)bytes.size());
}

// A uniform background seen by the camera. As an alpha mask every sample adds exactly the same
// luminance, so the film's luminance per sample is known exactly.
std::string uniformScene(int num_threads, bool alpha_mask = false)
{
	return "<scene><renderer_settings><num_threads>" + std::to_string(num_threads) +
	       "</num_threads><auto_choose_num_threads>false</auto_choose_num_threads><render_foreground_alpha>" +
	       (alpha_mask ? "true" : "false") +
	       "</render_foreground_alpha></renderer_settings><camera><pos>0 "
	       "0 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.001</aperture_radius><focus_distance>1"
	       "</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist><white_balance>"
	       "D65</white_balance></camera><tonemapping><linear><scale>1</scale></linear></tonemapping><background>"
	       "<spectrum><uniform><value>1</value></uniform></spectrum></background></scene>";
}

// An archive "unpacker" for the tests: writes the archive's bytes as scene.tvs.
void copyUnpacker(const std::string& packed, const std::string& folder)
{
	std::filesystem::copy_file(packed, folder + "/scene.tvs");
}

} // namespace

TEST(SlaveHostname, ParseTable)
{
	struct Case
	{
		std::vector<std::string> args;
		const char* host;
		int port;
	};
	const Case cases[] = {
	    {{}, "", 7777},
	    {{"-h", "render1"}, "render1", 7777},
	    {{"-h", "render1:8000"}, "render1", 8000},
	    {{"-h", "render1:65535"}, "render1", 65535},
	    {{"-h", "render1:1"}, "render1", 1},
	};
	for(const Case& c : cases)
	{
		std::string host = "x";
		int port = -1;
		NetworkClientDriver::parseHostname(slaveArgs(c.args), host, port);
		EXPECT_EQ(host, c.host);
		EXPECT_EQ(port, c.port);
	}
	// The socket layer would take these modulo 65536 (99999 is 34463).
	for(const char* value :
	    {"render1:99999", "render1:65536", "render1:0", "render1:-1", "render1:abc", "render1:", "a:9:b"})
	{
		std::string host;
		int port = 0;
		try
		{
			NetworkClientDriver::parseHostname(slaveArgs({"-h", value}), host, port);
			ADD_FAILURE() << value << " gave port " << port;
		}
		catch(const ArgumentParserExcep& e)
		{
			EXPECT_EQ(e.what(), "-h value must name a port from 1 to 65535, got '" + std::string(value) + "'.");
		}
	}
}

TEST(SceneCacheLimits, UnpackedSizeLimit)
{
	const uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
	const std::pair<uint64_t, uint64_t> cases[] = {
	    {0, 256 * MiB},          {1 * MiB, 256 * MiB},  {2 * MiB, 400 * MiB},
	    {50 * MiB, 10000 * MiB}, {100 * MiB, 16 * GiB}, {~0ull, 16 * GiB},
	};
	for(const auto& [archive, limit] : cases)
		EXPECT_EQ(NetworkSceneCache::unpackedSizeLimit(archive), limit) << archive;
}

// A slave render thread against a fake master on 127.0.0.1 (raw sockets).
class SlaveThread : public ::testing::Test
{
protected:
	void SetUp() override { std::filesystem::create_directories(appdata.path + "/cache/network_cache"); }

	void start(const NetworkSceneCache::Unpacker& unpacker = copyUnpacker, double reconnect_wait = 0.2,
	           double stall_timeout = 60.0)
	{
		auto* t = new ClientRenderThread(kResources, appdata.path,
		                                 slaveArgs({"-h", "127.0.0.1:" + std::to_string(port)}), &sink, unpacker);
		t->setReconnectWait(reconnect_wait);
		t->setStallTimeout(stall_timeout);
		threads.addThread(t);
	}

	// Every file and folder in the slave's scene cache.
	std::set<std::string> cacheEntries() const
	{
		std::set<std::string> out;
		for(const auto& e : std::filesystem::directory_iterator(appdata.path + "/cache/network_cache"))
			out.insert(e.path().filename().string());
		return out;
	}

	// Accepts one connection and plays the master up to the render parameters, sent in one piece with what
	// then writes (less than a piece in all), before the slave asks for it: no time-out of the slave runs
	// while the test writes.
	std::unique_ptr<MySocket> acceptAndGreet(const RenderParameters& p,
	                                         const std::function<void(MySocket&)>& then = nullptr)
	{
		auto s = std::make_unique<MySocket>();
		listener.acceptConnection(*s, &limit);
		EXPECT_TRUE(masterHandshake(*s, &limit));
		description = s->readString(MAX_DESCRIPTION_LENGTH, &limit);
		const std::string bytes = bytesWritten(
		    [&](MySocket& w)
		    {
			    writeRenderParameters(w, p, &limit);
			    if(then)
				    then(w);
		    });
		EXPECT_LE(bytes.size(), kWholePieceBytes);
		s->write(bytes.data(), bytes.size(), &limit);
		return s;
	}

	bool logged(const std::string& text)
	{
		return eventually([&] { return sink.text<LogMessage>().find(text) != std::string::npos; });
	}

	// A scene id that failed before is refused right after the render parameters: the slave closes the
	// connection without a scene status, so no transfer can follow.
	void expectRefusedBeforeTransfer(const RenderParameters& p)
	{
		const size_t refusals = countOf(sink.text<LogMessage>(), kRefusal);
		auto s = acceptAndGreet(p);
		try
		{
			const int status = s->readInt32(&limit);
			ADD_FAILURE() << "scene status " << status << " sent for a scene id that failed";
		}
		catch(const AbortedMySocketExcep&)
		{
			ADD_FAILURE() << "the connection stayed open";
		}
		catch(const MySocketExcep& e)
		{
			EXPECT_STREQ(e.what(), "Connection Closed.");
		}
		EXPECT_TRUE(eventually([&] { return countOf(sink.text<LogMessage>(), kRefusal) == refusals + 1; }))
		    << sink.text<LogMessage>();
	}

	static constexpr const char* kRefusal =
	    "Received super-sample factor: 1.\nTavrin Driver Exception: Already failed loading this scene before, "
	    "abandoning load...\nConnection to master terminated.\n";

	NetworkingInstance net;
	ScratchFolder appdata;
	MySocket listener;
	int port = [this]
	{
		listener.bindAndListen(0);
		return listener.getThisEndPort();
	}();
	RecordingSink sink;
	TimeLimit limit;
	std::string description;
	ThreadManager threads;
};

TEST_F(SlaveThread, CachesTheSceneThenRefusesItOnceItFailed)
{
	const std::string scene = "<scene>packed</scene>";
	const RenderParameters p{crcOf(scene), 77, 64, 48, 2};
	start();
	{
		auto s = acceptAndGreet(p);
		EXPECT_NE(description, "");
		EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
		writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);
		EXPECT_TRUE(closedByPeer(*s)); // the driver cannot build a scene in this build
	}
	const std::string cache = appdata.path + "/cache/network_cache/" + std::to_string(p.scene_id);
	EXPECT_EQ(ScratchFolder::read(cache + ".ptvs"), scene);
	EXPECT_EQ(ScratchFolder::read(cache + "/scene.tvs"), scene);
	EXPECT_FALSE(std::filesystem::exists(cache + ".ptvs_temp"));
	EXPECT_FALSE(std::filesystem::exists(cache + "_temp"));
	ASSERT_TRUE(logged("Tavrin Driver Exception: "));
	const std::string log = sink.text<LogMessage>();
	EXPECT_NE(log.find("Received render resolution: 64 x 48.\nReceived super-sample factor: 2.\n"), std::string::npos);
	EXPECT_NE(log.find("Transferring packed scene from master (" + std::to_string(scene.size()) + " B)..."),
	          std::string::npos);

	// The next connection with that id is refused before the scene exchange, although the scene is cached.
	expectRefusedBeforeTransfer(RenderParameters{p.scene_id, 77, 64, 48, 1});
	EXPECT_EQ(countOf(sink.text<LogMessage>(), "Scene already present on slave."), 0u);
}

TEST_F(SlaveThread, SceneBytesMustMatchTheSceneId)
{
	const std::string scene = "<scene>packed</scene>";
	const RenderParameters p{crcOf(scene) ^ 1, 1, 64, 48, 1};
	start();
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);
	EXPECT_TRUE(closedByPeer(*s));
	ASSERT_TRUE(logged("does not match its scene id " + std::to_string(p.scene_id) + "."));
	const std::string cache = appdata.path + "/cache/network_cache/" + std::to_string(p.scene_id);
	EXPECT_FALSE(std::filesystem::exists(cache + ".ptvs"));
	EXPECT_FALSE(std::filesystem::exists(cache + ".ptvs_temp"));
}

TEST_F(SlaveThread, FailedUnpackLeavesNothingThatLooksCached)
{
	const std::string scene = "<scene>packed</scene>";
	const RenderParameters p{crcOf(scene), 1, 64, 48, 1};
	start(
	    [](const std::string&, const std::string& folder)
	    {
		    ScratchFolder::write(folder + "/partial.bin", "x");
		    throw Tavrin::Exception("Broken archive.");
	    });
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);
	ASSERT_TRUE(logged("Tavrin Driver Exception: Broken archive.\n"));
	const std::string cache = appdata.path + "/cache/network_cache/" + std::to_string(p.scene_id);
	EXPECT_FALSE(std::filesystem::exists(cache));
	EXPECT_FALSE(std::filesystem::exists(cache + "_temp"));

	// Not downloaded again on the next connection; another scene id is asked for as usual.
	expectRefusedBeforeTransfer(p);
	EXPECT_EQ(countOf(sink.text<LogMessage>(), "Transferring packed scene"), 1u);
	auto other = acceptAndGreet(RenderParameters{p.scene_id ^ 1, 1, 64, 48, 1});
	EXPECT_EQ(other->readInt32(&limit), SCENE_NEEDED);
}

// An archive of 300 KB that unpacks to 300 MiB, beyond what the slave allows for it: refused before
// anything is written, and nothing of it stays in the cache.
TEST_F(SlaveThread, ZipBombIsRefusedAndLeavesNothingInTheCache)
{
	const std::string bomb = appdata.file("bomb.zip");
	{
		zipFile z = zipOpen(bomb.c_str(), APPEND_STATUS_CREATE);
		ASSERT_NE(z, nullptr);
		const std::vector<char> zeros(1 << 20, 0);
		for(const char* name : {"scene.tvs", "PACKED_0_a.bin", "PACKED_1_b.bin"})
		{
			ASSERT_EQ(zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9), ZIP_OK);
			for(int mib = 0; mib < 100; ++mib)
				ASSERT_EQ(zipWriteInFileInZip(z, zeros.data(), (unsigned int)zeros.size()), ZIP_OK);
			ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
		}
		ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
	}
	const std::string bytes = ScratchFolder::read(bomb);
	ASSERT_LT(bytes.size(), NetworkSceneCache::MIN_UNPACK_ALLOWANCE / NetworkSceneCache::MAX_UNPACK_RATIO);
	const RenderParameters p{crcOf(bytes), 1, 64, 48, 1};
	start(&NetworkClientDriver::unpackScene);
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(bytes.begin(), bytes.end()), &limit);
	ASSERT_TRUE(logged("exceed the limit of 268435456 B unpacked.\nConnection to master terminated.\n"))
	    << sink.text<LogMessage>();
	EXPECT_EQ(cacheEntries(), std::set<std::string>{});
}

// A master that goes silent in the handshake or in the middle of the scene is dropped after the time-out,
// its partial scene removed, and tried again. No time-out runs while the test acts: silent in the
// handshake, the test does nothing; before the silence mid-scene it answers in the handshake, whose limit is
// then far beyond any load, and sends the start of the scene with the render parameters.
TEST_F(SlaveThread, SilentMasterTimesOutAndIsTriedAgain)
{
	const std::string scene = "<scene>packed</scene>";
	const RenderParameters p{crcOf(scene), 1, 64, 48, 1};
	const std::string timed_out = "Connection Exception: Timed out: the master sent nothing for 1.0 s.\n"
	                              "Connection to master terminated.\n";
	for(const bool mid_scene : {false, true})
	{
		auto* t = new ClientRenderThread(kResources, appdata.path,
		                                 slaveArgs({"-h", "127.0.0.1:" + std::to_string(port)}), &sink, copyUnpacker);
		t->setReconnectWait(0.2);
		t->setHandshakeTimeout(mid_scene ? kHangSeconds : 1.0);
		t->setStallTimeout(1.0);
		threads.addThread(t);
		std::unique_ptr<MySocket> s;
		if(mid_scene)
		{
			s = acceptAndGreet(p,
			                   [&](MySocket& w)
			                   {
				                   w.writeUInt64(scene.size(), &limit);
				                   w.write(scene.data(), 5, &limit); // then nothing
			                   });
			EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
		}
		else
		{
			s = std::make_unique<MySocket>();
			listener.acceptConnection(*s, &limit);
		}
		EXPECT_TRUE(closedByPeer(*s)) << mid_scene;
		EXPECT_EQ(cacheEntries(), std::set<std::string>{}) << mid_scene;
		EXPECT_TRUE(eventually([&] { return countOf(sink.text<LogMessage>(), timed_out) == (mid_scene ? 2u : 1u); }))
		    << sink.text<LogMessage>();
		MySocket again;
		listener.acceptConnection(again, &limit);
		EXPECT_EQ(again.readInt32(&limit), HANDSHAKE_VALUE) << mid_scene;
		threads.killThreadsBlocking();
	}
	EXPECT_NE(sink.text<LogMessage>().find("Transferring packed scene from master (" + std::to_string(scene.size()) +
	                                       " B)...\nConnection Exception: Timed out"),
	          std::string::npos)
	    << sink.text<LogMessage>();
}

TEST_F(SlaveThread, ReceivedSceneMayNotReferenceFilesOutsideItsFolder)
{
	const std::string scene = "<scene><include><pathname>/etc/hostname</pathname></include></scene>";
	const RenderParameters p{crcOf(scene), 1, 64, 48, 1};
	start();
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);
	EXPECT_TRUE(closedByPeer(*s));
	EXPECT_TRUE(logged("Tavrin Driver Exception: SceneLoaderExcep: Refused file reference '/etc/hostname' in a scene "
	                   "from the network"))
	    << sink.text<LogMessage>();
}

TEST_F(SlaveThread, RenderParametersAreValidated)
{
	for(const RenderParameters& p : {RenderParameters{5, 1, 0, 48, 1}, RenderParameters{5, 1, 64, 48, 0},
	                                 RenderParameters{5, 1, 99993, 48, 1}, RenderParameters{5, 1, 64, 48, 5000}})
	{
		RecordingSink case_sink;
		ThreadManager case_threads;
		auto* t = new ClientRenderThread(kResources, appdata.path,
		                                 slaveArgs({"-h", "127.0.0.1:" + std::to_string(port)}), &case_sink);
		case_threads.addThread(t);
		auto s = acceptAndGreet(p);
		EXPECT_TRUE(closedByPeer(*s));
		EXPECT_TRUE(eventually(
		    [&]
		    {
			    return case_sink.text<LogMessage>().find(
			               "Tavrin Driver Exception: Invalid render parameters from master") != std::string::npos;
		    }));
	}
	// 99992 + 8 = 100000 fits a frame: accepted.
	start();
	auto s = acceptAndGreet(RenderParameters{5, 1, 99992, 48, 1});
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
}

TEST_F(SlaveThread, ProtocolErrorsEndTheConnection)
{
	start();
	{
		MySocket s;
		listener.acceptConnection(s, &limit);
		EXPECT_EQ(s.readInt32(&limit), HANDSHAKE_VALUE);
		s.writeInt32(HANDSHAKE_VALUE + 1, &limit);
		EXPECT_TRUE(logged("Connection Exception: Invalid hello response\nConnection to master terminated.\n"));
	}
	MySocket s;
	listener.acceptConnection(s, &limit);
	s.readInt32(&limit);
	s.writeInt32(HANDSHAKE_VALUE, &limit);
	EXPECT_EQ(s.readInt32(&limit), PROTOCOL_VERSION);
	s.writeInt32(VERSION_REFUSED, &limit);
	EXPECT_TRUE(logged("Connection Exception: Server doesn't accept protocol.\n"));
}

TEST_F(SlaveThread, UnreachableMasterIsRetriedAfterAPauseAndAKillEndsTheWait)
{
	const auto attempts = [&] { return countOf(sink.text<LogMessage>(), "Attempting to connect"); };
	listener.close(); // nothing listens on the port any more
	const auto t0 = std::chrono::steady_clock::now();
	start(copyUnpacker, 1.0);
	ASSERT_TRUE(logged("Connection Exception: Could not make a TCP connection to server 127.0.0.1:"));
	EXPECT_TRUE(eventually([&] { return attempts() >= 3; })); // then again, and again
	// Two pauses lie between the first attempt and the third (a lower bound that no load can break).
	EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
	threads.killThreadsBlocking();

	start(copyUnpacker, 3600.0);
	ASSERT_TRUE(eventually([&] { return attempts() >= 4; }));
	threads.killThreadsBlocking(); // ends the long pause at once
}

TEST_F(SlaveThread, NewMasterFromTheManagerEndsTheConnectionAndConnectsThere)
{
	MySocket second;
	second.bindAndListen(0);
	start();
	MySocket first_connection;
	listener.acceptConnection(first_connection, &limit);
	EXPECT_EQ(first_connection.readInt32(&limit), HANDSHAKE_VALUE);    // then the slave waits for the echo
	threads.enqueueMessage(ConnectToMasterMessage("127.0.0.1", port)); // the current master: no effect
	threads.enqueueMessage(ConnectToMasterMessage("127.0.0.1", second.getThisEndPort()));
	MySocket second_connection;
	second.acceptConnection(second_connection, &limit);
	EXPECT_EQ(second_connection.readInt32(&limit), HANDSHAKE_VALUE);
	EXPECT_TRUE(closedByPeer(first_connection));
	EXPECT_TRUE(logged("New master specified by network manager, connection to current master terminated.\n"
	                   "Attempting to connect to master at 127.0.0.1:" +
	                   std::to_string(second.getThisEndPort()) + "...\n"));
}

// A whole connection with a real render: the scene (a uniform background seen by the camera) is
// transferred, built and rendered, and its film uploaded until the master asks for the final frame.
TEST_F(SlaveThread, RendersTheReceivedSceneAndUploadsFrames)
{
	const std::string scene = uniformScene(1);
	const RenderParameters p{crcOf(scene), 12345, 16, 12, 1};
	threads.addThread(new ClientRenderThread(
	    kResources, appdata.path, slaveArgs({"-h", "127.0.0.1:" + std::to_string(port), "-frame_upload_period", "0.5"}),
	    &sink, copyUnpacker));
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);

	uint64_t samples = 0;
	// Frames come every upload period, empty ones included, until the first pass of the default samplers has
	// ended (many periods under the thread checker on a loaded machine): read until one holds samples.
	while(samples == 0)
	{
		ASSERT_EQ(s->readInt32(&limit), CODE_FRAME) << sink.text<LogMessage>();
		const FrameHeader h = readFrameHeader(*s, &limit);
		EXPECT_EQ(h.layers, 1u);
		EXPECT_EQ(h.width, 16u + 8);
		EXPECT_EQ(h.height, 12u + 8);
		std::vector<float> v(frameValueCount(h));
		s->readTo(v.data(), v.size() * sizeof(float), &limit);
		EXPECT_EQ(frameValuesProblem(v.data(), v.size() / 3), "");
		samples += h.samples;
	}
	EXPECT_GT(samples, 0u);
	s->writeInt32(CODE_FINAL_FRAME, &limit);
	while(true)
	{
		ASSERT_EQ(s->readInt32(&limit), CODE_FRAME);
		const FrameHeader h = readFrameHeader(*s, &limit);
		discardBytes(*s, frameByteCount(h), &limit);
		if(closedByPeer(*s))
			break;
	}
	EXPECT_TRUE(logged("Uploaded final frame, disconnecting.\n")) << sink.text<LogMessage>();
	EXPECT_TRUE(logged("Connection Exception: Disconnecting.\nConnection to master terminated.\n"));
	EXPECT_TRUE(logged("Starting threads... (num threads: 1)"));
}

// Luminance per sample of the scene rendered here, its render threads joined before the film is read
// (they have then counted and splatted every sample).
double localLuminancePerSample(const std::string& scene_path, const RenderParameters& p)
{
	RecordingSink sink;
	ScratchFolder appdata;
	TavrinDriver driver(kResources, appdata.path, scene_path, true, &sink);
	ArgumentParser args = slaveArgs({});
	args.appendToOrCreateArg("--settings", "<width>" + std::to_string(p.width) + "</width><height>" +
	                                           std::to_string(p.height) + "</height><super_sample_factor>" +
	                                           std::to_string(p.super_sample_factor) + "</super_sample_factor>");
	driver.init(args);
	uint32_t seed = 0;
	Rect2<double> region;
	driver.buildScene(&p.seed, seed, region);
	MasterBuffer& film = *driver.getMasterBuffer();
	{
		RenderThreadManager threads;
		threads.spawnThreads(*driver.getWorld(), 2, region, seed, driver.getSettings(), film, driver);
		EXPECT_TRUE(eventually(
		    [&]
		    {
			    Lock lock(film.getMutex());
			    return film.getNumSamples() >= 20000;
		    }));
	}
	double y = 0;
	for(const Image& layer : film.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			y += layer.getPixel(i).g;
	return y / film.getNumSamples();
}

// The frames of a connection, the final one included, add up to pixels that agree with their sample
// count: their luminance per sample is that of a render on one machine (1 in 1e5 here; frames that hold
// splats their count lacks are 0.1 % to 0.5 % brighter).
TEST_F(SlaveThread, FramesAddUpToTheirSampleCount)
{
	const std::string kUniformScene = uniformScene(2, true);
	const RenderParameters p{crcOf(kUniformScene), 4321, 16, 12, 1};
	threads.addThread(new ClientRenderThread(
	    kResources, appdata.path, slaveArgs({"-h", "127.0.0.1:" + std::to_string(port), "-frame_upload_period", "0.3"}),
	    &sink, copyUnpacker));
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(kUniformScene.begin(), kUniformScene.end()), &limit);

	double y = 0, samples = 0;
	bool asked = false;
	while(true)
	{
		int code = 0;
		try
		{
			code = s->readInt32(&limit);
		}
		catch(const MySocketExcep&)
		{
			break; // the slave closed after its final frame
		}
		ASSERT_EQ(code, CODE_FRAME);
		const FrameHeader h = readFrameHeader(*s, &limit);
		std::vector<float> v(frameValueCount(h));
		s->readTo(v.data(), v.size() * sizeof(float), &limit);
		for(size_t i = 1; i < v.size(); i += 3)
			y += v[i];
		samples += (double)h.samples;
		if(!asked && samples > 0)
		{
			s->writeInt32(CODE_FINAL_FRAME, &limit);
			asked = true;
		}
	}
	ASSERT_TRUE(asked);
	ASSERT_GT(samples, 0);
	threads.killThreadsBlocking(); // the slave's driver is gone: one driver at a time in a process
	const std::string scene_path = appdata.file("local.tvs");
	ScratchFolder::write(scene_path, kUniformScene);
	const double ratio = y / samples / localLuminancePerSample(scene_path, p);
	EXPECT_NEAR(ratio, 1.0, 1e-4) << samples << " samples";
}

// A master that reads nothing once the render has started: the first frame fills the connection (its
// 14 MB are more than loopback buffers hold), the slave gives up after the stall time-out and the frame's
// whole-frame time (the stall time-out again here), and tries the master again. A stop that comes before the
// render's first frame is not held up by the stalled last frame for longer than that either. The test acts
// in the handshakes, whose limit is far beyond any load, and sends the scene with the render parameters.
TEST_F(SlaveThread, MasterThatStopsReadingFramesIsDroppedAndTriedAgain)
{
	const std::string scene = uniformScene(1);
	const RenderParameters p{crcOf(scene), 1, 1200, 1000, 1};
	auto* t = new ClientRenderThread(
	    kResources, appdata.path, slaveArgs({"-h", "127.0.0.1:" + std::to_string(port), "-frame_upload_period", "0.2"}),
	    &sink, copyUnpacker);
	t->setReconnectWait(0.2);
	t->setHandshakeTimeout(kHangSeconds);
	t->setStallTimeout(1.0);
	t->setMinFrameRate(1e15);
	threads.addThread(t);
	const std::string timed_out = "Connection Exception: Timed out: the master read nothing for 2.0 s.\n";
	auto s = acceptAndGreet(p, [&](MySocket& w)
	                        { writePackedScene(w, std::vector<unsigned char>(scene.begin(), scene.end()), &limit); });
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);

	ASSERT_TRUE(logged(timed_out + "Connection to master terminated.\n")) << sink.text<LogMessage>();
	auto again = acceptAndGreet(p);
	EXPECT_EQ(again->readInt32(&limit), SCENE_PRESENT);

	// The stop waits in the inbox while the scene is built; the upload loop takes it and sends the last frame.
	std::atomic<bool> stopped{false};
	std::thread stopper(
	    [&]
	    {
		    threads.killThreadsBlocking();
		    stopped = true;
	    });
	EXPECT_TRUE(eventually([&] { return stopped.load(); })); // without the bound a stalled last frame never ends
	if(!stopped)
		again->close(); // the write then fails: the test ends
	stopper.join();
	EXPECT_EQ(countOf(sink.text<LogMessage>(), timed_out), 2u);
}

// Scenes under many ids keep the cache within its bound: the least recently used go first, the scene just
// received always stays, and what is not a scene id's entry is left alone.
TEST_F(SlaveThread, SceneCacheStaysWithinItsBound)
{
	const uint64_t bound = 500 * 1000; // a scene takes 200 kB: its archive and its unpacked copy
	ScratchFolder::write(appdata.path + "/cache/network_cache/scene.ptvs", "the master's own");
	const auto startSlave = [&]
	{
		auto* t = new ClientRenderThread(kResources, appdata.path,
		                                 slaveArgs({"-h", "127.0.0.1:" + std::to_string(port)}), &sink, copyUnpacker);
		t->setReconnectWait(0.05);
		t->setSceneCacheLimit(bound);
		threads.addThread(t);
	};
	startSlave();
	std::vector<uint32_t> ids;
	for(int k = 0; k < 8; ++k)
	{
		std::string bytes(100 * 1000, 'a' + (char)k);
		const RenderParameters p{crcOf(bytes), 1, 64, 48, 1};
		ids.push_back(p.scene_id);
		auto s = acceptAndGreet(p);
		ASSERT_EQ(s->readInt32(&limit), SCENE_NEEDED);
		writePackedScene(*s, std::vector<unsigned char>(bytes.begin(), bytes.end()), &limit);
		EXPECT_TRUE(closedByPeer(*s)); // the bytes are no scene: the driver fails after the cache has it
		NetworkSceneCache cache(appdata.path, bound);
		EXPECT_LE(cache.totalBytes(), bound) << k;
		EXPECT_TRUE(cache.isPresent(p.scene_id)) << k;
		EXPECT_EQ(ScratchFolder::read(cache.packedPath(p.scene_id)), bytes);
	}
	const std::set<std::string> expected = {"scene.ptvs", std::to_string(ids[6]), std::to_string(ids[6]) + ".ptvs",
	                                        std::to_string(ids[7]), std::to_string(ids[7]) + ".ptvs"};
	EXPECT_EQ(cacheEntries(), expected);

	// A scene that is used again becomes the most recent: the next one removes the other. A new run, which
	// has no failed scene ids: the slave is stopped in its next attempt, which the test takes.
	{
		MySocket next;
		listener.acceptConnection(next, &limit);
		EXPECT_EQ(next.readInt32(&limit), HANDSHAKE_VALUE);
		threads.killThreadsBlocking();
	}
	startSlave();
	{
		auto s = acceptAndGreet(RenderParameters{ids[6], 1, 64, 48, 1});
		EXPECT_EQ(s->readInt32(&limit), SCENE_PRESENT);
		EXPECT_TRUE(closedByPeer(*s));
	}
	std::string bytes(100 * 1000, 'z');
	auto s = acceptAndGreet(RenderParameters{crcOf(bytes), 1, 64, 48, 1});
	ASSERT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(bytes.begin(), bytes.end()), &limit);
	EXPECT_TRUE(closedByPeer(*s));
	EXPECT_TRUE(NetworkSceneCache(appdata.path).isPresent(ids[6]));
	EXPECT_FALSE(NetworkSceneCache(appdata.path).isPresent(ids[7]));
}

// A slave stopped during the smart path tracer's preprocess ends without waiting for the preprocess to
// finish (made hours long here), and uploads its empty last frame.
TEST_F(SlaveThread, StopDuringThePreprocessEndsPromptly)
{
	SmartPT::SmartPathTracer::Counts& counts = SmartPT::SmartPathTracer::defaultCounts();
	const SmartPT::SmartPathTracer::Counts saved = counts;
	counts.num_eye_paths = 100;
	counts.num_light_paths = 4000000000u;
	counts.max_stored_hits = 1 << 16;
	counts.cell_plot_path = appdata.file("cell.png");
	counts.density_plot_path = appdata.file("density.png");
	std::string scene = furnaceSphereScene(16, 12);
	const std::string at = "<metropolis>false</metropolis>";
	scene.replace(scene.find(at), at.size(),
	              at + "<smart_path_tracer>true</smart_path_tracer><num_threads>1</num_threads>"
	                   "<auto_choose_num_threads>false</auto_choose_num_threads>");
	const RenderParameters p{crcOf(scene), 1, 16, 12, 1};
	auto* manager = new ThreadManager; // left running, not waited for, should the stop be ignored
	manager->addThread(new ClientRenderThread(
	    kResources, appdata.path, slaveArgs({"-h", "127.0.0.1:" + std::to_string(port)}), &sink, copyUnpacker));
	auto s = acceptAndGreet(p);
	EXPECT_EQ(s->readInt32(&limit), SCENE_NEEDED);
	writePackedScene(*s, std::vector<unsigned char>(scene.begin(), scene.end()), &limit);
	ASSERT_TRUE(logged("Starting threads... (num threads: 1)")) << sink.text<LogMessage>();

	std::atomic<bool> stopped{false};
	std::thread stopper(
	    [&]
	    {
		    manager->killThreadsBlocking();
		    stopped = true;
	    });
	const bool ended = eventually([&] { return stopped.load(); }, 120.0);
	counts = saved;
	if(!ended)
	{
		stopper.detach();
		FAIL() << "the stop waited for the preprocess";
	}
	stopper.join();
	delete manager;
	EXPECT_EQ(s->readInt32(&limit), CODE_FRAME);
	EXPECT_EQ(readFrameHeader(*s, &limit).samples, 0u);
}

// A real slave of a master whose receive buffers are all held by slow uploads (which keep clear of the
// stall time-out): its frames wait, its connection stays, and they are merged once the slow uploads have
// taken their whole-frame time and been dropped.
TEST(SlaveThreadAndMaster, FramesMergeWhileSlowUploadsHoldEveryBuffer)
{
	NetworkingInstance net;
	ScratchFolder folder, appdata;
	std::filesystem::create_directories(appdata.path + "/cache/network_cache");
	const std::string scene = uniformScene(1);
	const std::string scene_path = folder.file("scene.ptvs");
	ScratchFolder::write(scene_path, scene);
	const unsigned int w = 64 + 8, h = 48 + 8; // the film's buffers: the picture and its filter margins
	MasterBuffer film(w, h, 1, 64, 48);
	ClientProxyRenderInfo info;
	info.stall_timeout_s = 600.0;
	info.frame_time_margin_s = 10.0;
	RecordingPrintOutput out;
	RecordingSink master_sink, slave_sink;
	TimeLimit limit;
	const int port = freeTcpPort();
	ThreadManager master;
	master.addThread(new ListenerThread(port, scene_path, crcOf(scene), film, 7, info, false, out, &master_sink));

	std::vector<std::unique_ptr<MySocket>> slow;
	const FrameHeader header{10, 1, w, h};
	const std::vector<float> half(frameValueCount(header) / 2, 1.f);
	for(unsigned int i = 0; i < info.max_frames_in_flight; ++i)
	{
		slow.push_back(connectLoopback(port));
		MySocket& s = *slow.back();
		slaveHandshake(s, &limit);
		s.writeString("slow", &limit);
		readRenderParameters(s, &limit);
		s.writeInt32(SCENE_PRESENT, &limit);
		s.writeInt32(CODE_FRAME, &limit);
		s.writeUInt64(header.samples, &limit);
		s.writeUInt64(header.layers, &limit);
		s.writeUInt32(header.width, &limit);
		s.writeUInt32(header.height, &limit);
		s.write(half.data(), half.size() * sizeof(float), &limit); // the rest would come later
	}
	ASSERT_TRUE(eventually([&] { return countOf(out.text(), "Receiving frame from") == slow.size(); }));

	ThreadManager slaves;
	slaves.addThread(new ClientRenderThread(
	    kResources, appdata.path, slaveArgs({"-h", "127.0.0.1:" + std::to_string(port), "-frame_upload_period", "0.5"}),
	    &slave_sink, copyUnpacker));
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    Lock lock(film.getMutex());
		    return film.getNumSamples() > 0;
	    }))
	    << out.text();
	EXPECT_TRUE(eventually(
	    [&]
	    {
		    return countOf(out.text(), "ClientProxy: MySocketExcep: Timed out: the slave's frame took longer than "
		                               "10.0 s.") == slow.size();
	    }))
	    << out.text();
	slaves.killThreadsBlocking();
	const std::string slave_log = slave_sink.text<LogMessage>();
	EXPECT_EQ(countOf(slave_log, "Connected to master."), 1u) << slave_log;
	EXPECT_EQ(slave_log.find("Connection Exception"), std::string::npos) << slave_log;
}

TEST(SlaveThreadWithoutMaster, WaitsForAMasterAndAKillEndsIt)
{
	NetworkingInstance net;
	ScratchFolder appdata;
	RecordingSink sink;
	MySocket listener;
	listener.bindAndListen(0);
	ThreadManager threads;
	threads.addThread(new ClientRenderThread(kResources, appdata.path, slaveArgs({}), &sink));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(sink.text<LogMessage>(), "");
	threads.enqueueMessage(MasterDiscoveredMessage("127.0.0.1", listener.getThisEndPort()));
	TimeLimit limit;
	MySocket s;
	listener.acceptConnection(s, &limit); // the discovered master is tried
	EXPECT_EQ(s.readInt32(&limit), HANDSHAKE_VALUE);
	threads.killThreadsBlocking(); // aborts the blocked read; no further log line
	EXPECT_EQ(sink.text<LogMessage>().find("Connection Exception"), std::string::npos);
}

// The render phase over a film, with the test as the master.
class SlaveUpload : public ::testing::Test
{
protected:
	void SetUp() override { thread.set(nullptr, &inbox); }
	void TearDown() override
	{
		ThreadMessage* m = nullptr;
		while(inbox.dequeueWithTimeout(0, m))
			delete m;
	}

	void fillFilm(float v, double samples)
	{
		Lock lock(film.getMutex());
		for(Image& layer : film.getLayers())
			for(size_t i = 0; i < layer.numPixels(); ++i)
				layer.getPixel(i) = Colour3<float>(v, -v, 2 * v);
		film.setNumSamples(samples);
	}

	// Reads one frame; returns its values.
	std::vector<float> readFrame(FrameHeader& h)
	{
		EXPECT_EQ(pair.server.readInt32(&limit), CODE_FRAME);
		h = readFrameHeader(pair.server, &limit);
		std::vector<float> v(frameValueCount(h));
		pair.server.readTo(v.data(), v.size() * sizeof(float), &limit);
		return v;
	}

	NetworkingInstance net;
	RecordingSink sink;
	ClientRenderThread thread{kResources, "/nonexistent", slaveArgs({}), &sink};
	ThreadSafeQueue<ThreadMessage*> inbox;
	MasterBuffer film{5, 3, 2, 1, 1};
	LoopbackPair pair;
	TimeLimit limit;
};

TEST_F(SlaveUpload, FinalFrameRequestUploadsAndDisconnects)
{
	fillFilm(0.25f, 100);
	pair.server.writeInt32(CODE_KEEP_ALIVE, &limit); // no effect
	pair.server.writeInt32(CODE_FINAL_FRAME, &limit);
	bool running = true;
	int stops = 0;
	try
	{
		// The render threads end before the final frame is taken, handing over what they still held.
		thread.uploadFrames(*pair.client, film, 3600.0, limit, running, [&] { fillFilm(0.5f, 300), ++stops; });
		FAIL() << "no exception";
	}
	catch(const MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Disconnecting.");
	}
	FrameHeader h;
	const std::vector<float> v = readFrame(h);
	EXPECT_EQ(stops, 1);
	EXPECT_EQ(h.samples, 300u);
	EXPECT_EQ(h.layers, 2u);
	EXPECT_EQ(h.width, 5u);
	EXPECT_EQ(h.height, 3u);
	ASSERT_EQ(v.size(), 2u * 5 * 3 * 3);
	EXPECT_EQ(v[0], 0.5f);
	EXPECT_EQ(v[1], -0.5f);
	EXPECT_EQ(v[v.size() - 1], 1.f);
	{
		Lock lock(film.getMutex()); // the film is cleared by the upload
		EXPECT_EQ(film.getNumSamples(), 0.0);
		EXPECT_EQ(film.getLayers()[1].getPixel(4, 2).b, 0.f);
	}
	const std::string log = sink.text<LogMessage>();
	EXPECT_NE(log.find("Received instruction to upload final frame!\n"), std::string::npos);
	EXPECT_NE(log.find("\tNum layers: 2\n\tNum Samples: 300\n\tWidth: 5\n\tHeight: 3\n"), std::string::npos);
	EXPECT_NE(log.find("Uploaded final frame, disconnecting.\n"), std::string::npos);
}

TEST_F(SlaveUpload, PeriodicFramesCarryOnlyNewSamplesAndAKillSendsALastOne)
{
	fillFilm(1.f, 10);
	bool running = true;
	std::atomic<int> stops{0};
	std::thread uploader([&] { thread.uploadFrames(*pair.client, film, 0.2, limit, running, [&] { ++stops; }); });
	FrameHeader h;
	readFrame(h);
	EXPECT_EQ(h.samples, 10u);
	readFrame(h);
	EXPECT_EQ(h.samples, 0u); // nothing rendered since
	fillFilm(2.f, 5);
	inbox.enqueue(new KillThreadMessage());
	std::vector<float> v;
	do
		v = readFrame(h);
	while(h.samples == 0);
	EXPECT_EQ(h.samples, 5u);
	EXPECT_EQ(v[0], 2.f);
	uploader.join();
	EXPECT_FALSE(running);
	EXPECT_EQ(stops, 1); // before the last frame only
}

// The same over a film too large for loopback buffers; one test starts an uploading thread.
class SlaveUploadThread : public SlaveUpload
{
};

// A master that stops reading: an upload that moves no byte for the stall time-out and the frame's
// whole-frame time (the stall time-out again here) ends the connection, whether the master asked for the
// frame or a stop did (the stop's last frame is bounded too). The 24 MB frame is more than loopback buffers
// hold.
TEST_F(SlaveUploadThread, MasterThatStopsReadingEndsTheUpload)
{
	for(const bool after_stop : {false, true})
	{
		MasterBuffer big(2000, 1000, 1, 2000, 1000);
		LoopbackPair stalled;
		if(after_stop)
			inbox.enqueue(new KillThreadMessage());
		else
			stalled.server.writeInt32(CODE_FINAL_FRAME, &limit);
		thread.setStallTimeout(0.5);
		thread.setMinFrameRate(1e15);
		TimeLimit guard; // the fault: without a stall time-out only this hang limit ends the upload
		bool running = true;
		try
		{
			thread.uploadFrames(*stalled.client, big, 3600.0, guard, running, [] {});
			ADD_FAILURE() << "no exception";
		}
		catch(const AbortedMySocketExcep&)
		{
			ADD_FAILURE() << "the upload hung to the test's limit, after_stop " << after_stop;
		}
		catch(const MySocketExcep& e)
		{
			EXPECT_STREQ(e.what(), "Timed out: the master read nothing for 1.0 s.") << after_stop;
		}
		EXPECT_EQ(running, !after_stop);
	}
}

// A master that waits for a receive buffer takes no byte of a frame for a while: the upload waits beyond
// the stall time-out, for up to the master's whole-frame time of a frame of its size, and goes through.
TEST_F(SlaveUploadThread, MasterWaitingForAReceiveBufferGetsTheFrame)
{
	MasterBuffer big(2000, 1000, 1, 2000, 1000); // 24 MB: more than loopback buffers hold
	pair.server.writeInt32(CODE_FINAL_FRAME, &limit);
	thread.setStallTimeout(0.5);
	thread.setMinFrameRate(0.5e6); // 48 s more for this frame: far beyond any load
	std::atomic<bool> done{false};
	std::string error;
	std::thread uploader(
	    [&]
	    {
		    bool running = true;
		    try
		    {
			    thread.uploadFrames(*pair.client, big, 3600.0, limit, running, [] {});
		    }
		    catch(const MySocketExcep& e)
		    {
			    error = e.what();
		    }
		    done = true;
	    });
	ASSERT_TRUE(eventually([&] { return sink.text<LogMessage>().find("\tHeight: 1000\n") != std::string::npos; }));
	// Three stall time-outs without reading: time for the fault to show, not a time the test must beat.
	const bool ended_unread = eventually([&] { return done.load(); }, 1.5);
	EXPECT_FALSE(ended_unread) << error;
	if(!ended_unread)
	{
		FrameHeader h;
		EXPECT_EQ(readFrame(h).size(), 2000u * 1000 * 3);
	}
	uploader.join();
	EXPECT_EQ(error, "Disconnecting.");
}

// A code that stops half-way ends the connection after the stall time-out.
TEST_F(SlaveUploadThread, HalfACodeFromTheMasterTimesOut)
{
	const unsigned char half_code[2] = {0, 0};
	pair.server.write(half_code, sizeof(half_code), &limit);
	thread.setStallTimeout(0.5);
	TimeLimit guard(10.0);
	bool running = true;
	try
	{
		thread.uploadFrames(*pair.client, film, 3600.0, guard, running, [] {});
		FAIL() << "no exception";
	}
	catch(const AbortedMySocketExcep&)
	{
		FAIL() << "the read hung to the test's limit";
	}
	catch(const MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Timed out: the master sent nothing for 0.5 s.");
	}
}

// A stop taken by the abort callback while an upload is blocked ends the upload (an abort, not the stall
// time-out).
TEST_F(SlaveUploadThread, StopDuringABlockedUploadEndsItAtOnce)
{
	struct StopFlag final : SocketShouldAbortCallback
	{
		bool shouldAbort() override { return stop || limit.shouldAbort(); }
		std::atomic<bool> stop{false};
		TimeLimit limit;
	} abort;
	MasterBuffer big(2000, 1000, 1, 2000, 1000);
	pair.server.writeInt32(CODE_FINAL_FRAME, &limit);
	thread.setStallTimeout(kHangSeconds); // only the abort can end the upload
	std::atomic<bool> aborted{false}, done{false};
	std::thread uploader(
	    [&]
	    {
		    bool running = true;
		    try
		    {
			    thread.uploadFrames(*pair.client, big, 3600.0, abort, running, [] {});
		    }
		    catch(const AbortedMySocketExcep&)
		    {
			    aborted = true;
		    }
		    catch(const MySocketExcep&)
		    {
		    }
		    done = true;
	    });
	ASSERT_TRUE(eventually([&] { return sink.text<LogMessage>().find("\tHeight: 1000\n") != std::string::npos; }));
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_FALSE(done); // nobody reads: the frame cannot have gone
	abort.stop = true;
	EXPECT_TRUE(eventually([&] { return done.load(); }));
	uploader.join();
	EXPECT_TRUE(aborted);
}

TEST_F(SlaveUpload, UnknownCodeAndNewMaster)
{
	pair.server.writeInt32(9, &limit);
	bool running = true;
	try
	{
		thread.uploadFrames(*pair.client, film, 3600.0, limit, running, [] {});
		FAIL() << "no exception";
	}
	catch(const MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Unknown render protocol number.");
	}

	inbox.enqueue(new ConnectToMasterMessage("", 0)); // the current master (none set here): ignored
	inbox.enqueue(new ConnectToMasterMessage("render2", 7000));
	try
	{
		thread.uploadFrames(*pair.client, film, 3600.0, limit, running, [] {});
		FAIL() << "no exception";
	}
	catch(const NewMasterException& e)
	{
		EXPECT_EQ(e.host, "render2");
		EXPECT_EQ(e.port, 7000);
	}
}

class SlaveDriver : public ::testing::Test
{
protected:
	NetworkingInstance net;
	ScratchFolder base, appdata;
	RecordingSink sink;
	ThreadSafeQueue<ThreadMessage*> queue;
};

TEST_F(SlaveDriver, KillFirstStartsAndJoinsEverything)
{
	ScratchFolder::write(base.file("default_settings.xml"),
	                     "<settings><use_network_manager>false</use_network_manager><network_manager_hostname>"
	                     "</network_manager_hostname><do_master_search_broadcast>false</do_master_search_broadcast>"
	                     "</settings>");
	queue.enqueue(nullptr);
	queue.enqueue(new RenderControlMessage(0));
	queue.enqueue(new KillThreadMessage());
	NetworkClientDriver driver(base.path, appdata.path, slaveArgs({}), &queue, &sink);
	EXPECT_EQ(driver.run(), 0);
	EXPECT_TRUE(queue.empty());
	EXPECT_TRUE(std::filesystem::is_directory(appdata.path + "/cache/network_cache"));
}

TEST_F(SlaveDriver, PortOutOfRangeIsRefusedBeforeAnyThread)
{
	queue.enqueue(new KillThreadMessage());
	NetworkClientDriver driver(base.path, appdata.path, slaveArgs({"-h", "127.0.0.1:99999"}), &queue, &sink);
	EXPECT_EQ(driver.run(), 1);
	EXPECT_NE(
	    sink.text<LogMessage>().find("Error: -h value must name a port from 1 to 65535, got '127.0.0.1:99999'.\n"),
	    std::string::npos)
	    << sink.text<LogMessage>();
	EXPECT_FALSE(queue.empty()); // no thread started, the queue not read
	ThreadMessage* m = nullptr;
	queue.dequeue(m);
	delete m;
}

TEST_F(SlaveDriver, BrokenSettingsGiveTwoLinesAndOne)
{
	ScratchFolder::write(base.file("default_settings.xml"), "<settings>");
	queue.enqueue(new KillThreadMessage());
	NetworkClientDriver driver(base.path, appdata.path, slaveArgs({}), &queue, &sink);
	EXPECT_EQ(driver.run(), 1);
	ASSERT_EQ(sink.all<LogMessage>().size(), 2u);
	EXPECT_EQ(sink.all<LogMessage>()[1]->text.rfind("Error parsing settings: ", 0), 0u);
	EXPECT_FALSE(queue.empty()); // the queue is not read
	ThreadMessage* m = nullptr;
	queue.dequeue(m);
	delete m;
}
