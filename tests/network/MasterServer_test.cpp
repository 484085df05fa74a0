/*
 * Plays slaves against a real ListenerThread over loopback TCP and checks the replies on the wire,
 * the film, the print output and the messages posted to the sink. A test adjusts `info` if it
 * needs to, calls start(), connects and goes through the handshake; renderingSlave() brings a
 * connection to the point where frames are accepted. The master works on other threads, so a
 * result is awaited with eventually() or by joining those threads before it is asserted, and the
 * film is read under its mutex.
 */
#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/ListenerThread.h"
#include "network/RenderProtocol.h"
#include "utils/Lock.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <gtest/gtest.h>
#include <limits>

using namespace RenderProtocol;

namespace
{

const uint32_t kSeed = 1000;
const uint32_t kSceneId = 0x12345678;
// The buffer is the final 3x2 picture times the super-sample factor 2 (3 x 2 = 6, 2 x 2 = 4), with
// no margin.
const unsigned int kBufW = 6, kBufH = 4, kLayers = 2;

} // namespace

// A master with a 2-layer 6x4 film (final picture 3x2) serving on a free loopback port; the tests play
// the slave over raw sockets.
class MasterServer : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ScratchFolder::write(scene_path, scene_bytes);
		info.super_sample_factor = 2;
		// Long enough that a test waiting for the final frame does not pass by running into the
		// time-out; the test of the time-out itself lowers it.
		info.final_frame_wait_s = 100.0;
	}

	// Kept out of SetUp() so that a test can first change `info`, remove the scene file or occupy
	// the port.
	void start(bool wait_for_final = false)
	{
		threads.addThread(
		    new ListenerThread(port, scene_path, kSceneId, film, kSeed, info, wait_for_final, out, &sink));
	}

	// Steps 1 to 6 from the slave; returns the render parameters.
	RenderParameters handshake(MySocket& s, const std::string& description = "fake slave")
	{
		slaveHandshake(s, &limit);
		s.writeString(description, &limit);
		return readRenderParameters(s, &limit);
	}

	// A slave in the render phase (it has the scene).
	std::unique_ptr<MySocket> renderingSlave()
	{
		auto s = connectLoopback(port);
		handshake(*s);
		s->writeInt32(SCENE_PRESENT, &limit);
		return s;
	}

	// Sends a complete frame with one value throughout. The pixel data always has the length its
	// header states, so a frame that does not fit the film still leaves the stream at the start of
	// the next message.
	void sendFrame(MySocket& s, uint64_t layers, uint32_t w, uint32_t h, float value, uint64_t samples = 10)
	{
		const FrameHeader header{samples, layers, w, h};
		const std::vector<float> values(frameValueCount(header), value);
		writeFrame(s, header, values.data(), &limit);
	}

	// Counts messages, not slaves: one comes when a slave's description is accepted and one more
	// for each frame received, dropped ones included. One slave that sent n frames gives n + 1,
	// which is how the tests know that the master has dealt with them all.
	size_t connectedCount() { return sink.all<ClientConnectedMessage>().size(); }
	size_t disconnectedCount() { return sink.all<ClientDisconnectedMessage>().size(); }

	float filmValue()
	{
		// Proxy threads merge into the film at the same time. Pixel (5, 3) of layer 1 is the last
		// one in a frame's data, so a frame merged only in part would show here.
		Lock lock(film.getMutex());
		return film.getLayers()[1].getPixel(5, 3).r;
	}
	double filmSamples()
	{
		Lock lock(film.getMutex());
		return film.getNumSamples();
	}

	// Bytes that differ from piece to piece of the transfer, several pieces and a part of one.
	const std::string scene_bytes = []
	{
		std::string b(3 * 64 * 1024 + 17, '\0');
		// 7 x 65536 is a multiple of 256, so i * 7 alone would repeat in each 64 KiB piece. Adding
		// i / 65536 makes the pieces start with 0, 1, 2 and 3, and swapped or repeated pieces are
		// noticed.
		for(size_t i = 0; i < b.size(); ++i)
			b[i] = (char)(i * 7 + i / 65536);
		return b;
	}();
	// Members are built in this order and destroyed in reverse: `scene_path` needs `folder`, and
	// `net` outlives the sockets and threads below it.
	NetworkingInstance net;
	ScratchFolder folder;
	const std::string scene_path = folder.file("scene.ptvs");
	const int port = freeTcpPort();
	MasterBuffer film{kBufW, kBufH, kLayers, 3, 2};
	ClientProxyRenderInfo info;
	RecordingPrintOutput out;
	RecordingSink sink;
	TimeLimit limit;
	ThreadManager threads; // last: stopped (and its listener joined) before the film goes
};

TEST_F(MasterServer, SendsParametersSceneAndSeedsPerSlave)
{
	start();
	auto first = connectLoopback(port);
	const RenderParameters p = handshake(*first, "host - cpu");
	EXPECT_EQ(p.scene_id, kSceneId);
	// Connection n gets kSeed + n x 65536: 66536 here, then 132072 and 197608 for the next two.
	EXPECT_EQ(p.seed, kSeed + 65536);
	EXPECT_EQ(p.width, 3u);
	EXPECT_EQ(p.height, 2u);
	EXPECT_EQ(p.super_sample_factor, 2u);
	first->writeInt32(SCENE_NEEDED, &limit);
	const uint64_t n = first->readUInt64(&limit);
	std::string bytes(n, '\0');
	first->readTo(bytes.data(), n, &limit);
	// Compared as a bool, so that a mismatch does not print two strings of 196625 bytes.
	EXPECT_TRUE(bytes == scene_bytes); // every piece of the file, in order
	ASSERT_TRUE(eventually([&] { return connectedCount() == 1; }));
	EXPECT_EQ(sink.all<ClientConnectedMessage>()[0]->description, "host - cpu");
	EXPECT_TRUE(out.contains("Network slave connected from 127.0.0.1:"));

	// A second slave (status 5: has the scene) gets the next seed and no scene bytes.
	auto second = connectLoopback(port);
	EXPECT_EQ(handshake(*second).seed, kSeed + 2 * 65536);
	second->writeInt32(5, &limit);
	second->writeInt32(CODE_KEEP_ALIVE, &limit);
	EXPECT_TRUE(eventually([&] { return out.contains("Received keep-alive from 127.0.0.1:"); }));
	// The keep-alive was handled, so the proxy is past the scene step and a scene would already be
	// on its way.
	EXPECT_FALSE(second->readable(0.2));
	// The third slave connects only after this one is gone. A seed taken from the number of open
	// connections would then repeat the second slave's; one taken from all connections so far does
	// not.
	first.reset();
	ASSERT_TRUE(eventually([&] { return disconnectedCount() == 1; }));
	auto third = connectLoopback(port);
	EXPECT_EQ(handshake(*third).seed, kSeed + 3 * 65536);
}

TEST_F(MasterServer, WrongHandshakeGivesOnlyDisconnect)
{
	start();
	auto s = connectLoopback(port);
	// One flipped bit is enough: the master closes without an answer, and the slave is reported as
	// gone although it was never reported as connected.
	s->writeInt32(HANDSHAKE_VALUE ^ 1, &limit);
	EXPECT_TRUE(closedByPeer(*s));
	ASSERT_TRUE(eventually([&] { return disconnectedCount() == 1; }));
	EXPECT_EQ(connectedCount(), 0u);
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: protocol error.\nDropping connection to slave.\n"));
}

TEST_F(MasterServer, OtherVersionIsAnsweredWithOne)
{
	start();
	auto s = connectLoopback(port);
	s->writeInt32(HANDSHAKE_VALUE, &limit);
	EXPECT_EQ(s->readInt32(&limit), HANDSHAKE_VALUE);
	s->writeInt32(5, &limit);
	EXPECT_EQ(s->readInt32(&limit), VERSION_REFUSED);
	s.reset(); // a refused slave closes; the proxy ends at its next read
	ASSERT_TRUE(eventually([&] { return disconnectedCount() == 1; }));
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: Connection Closed."));
}

TEST_F(MasterServer, DescriptionLengthLimit)
{
	start();
	auto ok = connectLoopback(port);
	EXPECT_EQ(handshake(*ok, std::string(4000, 'd')).scene_id, kSceneId);

	auto too_long = connectLoopback(port);
	slaveHandshake(*too_long, &limit);
	too_long->writeString(std::string(4001, 'd'), &limit);
	EXPECT_TRUE(closedByPeer(*too_long));
	EXPECT_TRUE(eventually([&] { return out.contains("ClientProxy: MySocketExcep: String too long\n"); }));
	// The one message is from the slave with 4000 characters; the other was dropped before it was
	// announced.
	EXPECT_EQ(connectedCount(), 1u);
}

TEST_F(MasterServer, UnreadablePackedSceneDropsTheSlave)
{
	// The listener starts and the handshake succeeds without the file. Its absence matters only
	// when a slave asks for the scene, and it costs that slave its connection.
	ASSERT_EQ(std::remove(scene_path.c_str()), 0);
	start();
	auto s = connectLoopback(port);
	handshake(*s);
	s->writeInt32(SCENE_NEEDED, &limit);
	EXPECT_TRUE(closedByPeer(*s));
	EXPECT_TRUE(eventually([&] { return out.contains("ClientProxy: FileUtilsExcep: "); }));
}

TEST_F(MasterServer, MatchingFramesAreMerged)
{
	start();
	auto s = renderingSlave();
	sendFrame(*s, kLayers, kBufW, kBufH, 0.25f, 1000);
	// A negative pixel (a splat filter's negative lobe) and 0 samples still count.
	const FrameHeader header{0, kLayers, kBufW, kBufH};
	std::vector<float> values(frameValueCount(header), 0.5f);
	// Layer 0 takes 6 x 4 x 3 = 72 floats and pixel (5, 3) starts (3 x 6 + 5) x 3 = 69 further on:
	// index 141 of 144, the pixel filmValue() reads.
	values[kBufW * kBufH * 3 + (3 * kBufW + 5) * 3] = -0.5f; // layer 1, pixel (5, 3), X
	writeFrame(*s, header, values.data(), &limit);
	ASSERT_TRUE(eventually([&] { return connectedCount() == 3; }));
	// Frames are added, not averaged: 0.25 - 0.5 = -0.25. The samples add up in the same way, 1000
	// + 0.
	EXPECT_FLOAT_EQ(filmValue(), -0.25f);
	EXPECT_DOUBLE_EQ(filmSamples(), 1000.0);
	EXPECT_TRUE(out.contains("\tlayers: 2, samples: 1k, size: 6 x 4\n"));
	EXPECT_TRUE(out.contains("\tFrame received. (lock wait time: "));
}

TEST_F(MasterServer, MismatchingAndNonFiniteFramesAreDroppedAndTheConnectionStays)
{
	start();
	auto s = renderingSlave();
	sendFrame(*s, 1, kBufW, kBufH, 1.f);           // fewer layers than the film
	sendFrame(*s, kLayers, kBufW + 1, kBufH, 1.f); // other width
	sendFrame(*s, kLayers, kBufW, kBufH - 1, 1.f); // other height
	// 100000 is still an accepted side, while 100001 ends the connection in the next test. All
	// 100000 x 2 x 3 floats are therefore read before the frame is dropped.
	sendFrame(*s, kLayers, 100000, 1, 1.f);        // passes the size test, then dropped
	// Since frames are summed, a single NaN merged here would stay in the pixel whatever came
	// later.
	sendFrame(*s, kLayers, kBufW, kBufH, std::numeric_limits<float>::quiet_NaN());
	sendFrame(*s, kLayers, kBufW, kBufH, std::numeric_limits<float>::infinity());
	sendFrame(*s, kLayers, kBufW, kBufH, 2.f, 7);
	// One message for the connection and seven for the frames. Only the last frame may count,
	// hence the value 2 and 7 samples; its arrival also shows that the dropped ones were read to
	// their end.
	ASSERT_TRUE(eventually([&] { return connectedCount() == 8; }));
	EXPECT_FLOAT_EQ(filmValue(), 2.f);
	EXPECT_DOUBLE_EQ(filmSamples(), 7.0);
	const std::string log = out.text();
	EXPECT_NE(log.find("WARNING: Discarded received frame, as number of buffer layers do not match."),
	          std::string::npos);
	EXPECT_NE(log.find("WARNING: Discarded received frame, as incoming buffer width 7 does not match current "
	                   "buffer width 6."),
	          std::string::npos);
	EXPECT_NE(log.find("WARNING: Discarded received frame, as incoming buffer height 3 does not match current "
	                   "buffer height 4."),
	          std::string::npos);
	EXPECT_NE(log.find("values that are not finite"), std::string::npos);
	EXPECT_EQ(disconnectedCount(), 0u);
}

TEST_F(MasterServer, OversizedHeadersEndTheConnectionBeforeAnyPixel)
{
	struct Case
	{
		uint64_t layers;
		uint32_t w, h;
	};
	start();
	// One layer more than the film has is refused here, whereas one fewer is only dropped above.
	// In the last case the pixel count, 2^40 x 10^10, exceeds 64 bits, so a check of the product
	// alone could wrap round.
	for(const Case& c :
	    {Case{1, 100001, 1}, Case{1, 1, 100001}, Case{kLayers + 1, kBufW, kBufH}, Case{1ull << 40, 100000, 100000}})
	{
		auto s = renderingSlave();
		// Written field by field because writeFrame() would send pixels too. None follow, so the
		// master has to decide on the header alone.
		s->writeInt32(CODE_FRAME, &limit);
		s->writeUInt64(1, &limit);
		s->writeUInt64(c.layers, &limit);
		s->writeUInt32(c.w, &limit);
		s->writeUInt32(c.h, &limit);
		EXPECT_TRUE(closedByPeer(*s)) << c.layers << " " << c.w << "x" << c.h;
	}
	ASSERT_TRUE(eventually([&] { return disconnectedCount() == 4; }));
	const std::string log = out.text();
	size_t count = 0;
	// Stepping `at` by one after a match keeps the next search from finding the same place again.
	for(size_t at = 0; (at = log.find("ClientProxy: MySocketExcep: Invalid buffer width or height or num_layers.",
	                                  at)) != std::string::npos;
	    ++at)
		++count;
	EXPECT_EQ(count, 4u);
}

TEST_F(MasterServer, UnknownCodeEndsTheConnection)
{
	start();
	auto s = renderingSlave();
	// The length of an unknown message is unknown too, so the proxy cannot skip it as it skips a
	// frame that does not match.
	s->writeInt32(7, &limit);
	EXPECT_TRUE(closedByPeer(*s));
	EXPECT_TRUE(eventually(
	    [&] { return out.contains("ClientProxy: MySocketExcep: Unknown render protocol message type.\n"); }));
}

TEST_F(MasterServer, StopWaitingForFinalFrames)
{
	start(true);
	auto s = renderingSlave();
	ASSERT_TRUE(eventually([&] { return connectedCount() == 1; }));
	// killThreadsBlocking() returns only when the proxy has ended, and the proxy waits for the
	// frame this thread sends below. Called here directly, it would hold that frame back until the
	// 100 s wait ran out.
	std::thread stopper([&] { threads.killThreadsBlocking(); });
	EXPECT_EQ(s->readInt32(&limit), CODE_FINAL_FRAME);
	sendFrame(*s, kLayers, kBufW, kBufH, 3.f, 5);
	ASSERT_TRUE(eventually([&] { return connectedCount() == 2; }));
	s.reset();
	stopper.join();
	EXPECT_FLOAT_EQ(filmValue(), 3.f);
	const std::string log = out.text();
	EXPECT_NE(log.find("Telling client to send last frame...\n"), std::string::npos);
	EXPECT_NE(log.find("Dropping connection to slave.\n"), std::string::npos);
	EXPECT_NE(log.find("Render Master Server terminated.\n"), std::string::npos);
	EXPECT_EQ(disconnectedCount(), 1u);
}

TEST_F(MasterServer, FinalFrameWaitIsBounded)
{
	info.final_frame_wait_s = 0.5;
	start(true);
	auto s = renderingSlave();
	ASSERT_TRUE(eventually([&] { return connectedCount() == 1; }));
	// No second thread is needed, as the slave has nothing to send.
	threads.killThreadsBlocking(); // the slave never answers code 3
	EXPECT_TRUE(out.contains("Final frame not received in time.\nDropping connection to slave.\n"));
	// Code 3 was sent before the wait and still lies in the socket, so it has to be read before
	// the close can be seen.
	EXPECT_EQ(s->readInt32(&limit), CODE_FINAL_FRAME);
	EXPECT_TRUE(closedByPeer(*s));
}

TEST_F(MasterServer, StopWithoutWaitingClosesAtOnce)
{
	start(false);
	auto s = renderingSlave();
	ASSERT_TRUE(eventually([&] { return connectedCount() == 1; }));
	threads.killThreadsBlocking();
	EXPECT_TRUE(closedByPeer(*s)); // no code 3 first: closedByPeer would have read it as data
	EXPECT_TRUE(out.contains("Not waiting for last frame, stopping immediately.\nDropping connection to slave.\n"));
	EXPECT_FALSE(out.contains("Telling client"));
}

TEST_F(MasterServer, PortInUse)
{
	MySocket squatter;
	// Holds the port first, so the listener's bind fails. It must then end by itself: no kill has
	// been sent when "terminated" is awaited.
	squatter.bindAndListen(port);
	start();
	EXPECT_TRUE(eventually([&] { return out.contains("Render Master Server terminated.\n"); }));
	EXPECT_TRUE(out.contains("ListenerThread exception: bind failed\n"));
}
