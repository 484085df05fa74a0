// The master's proxy against slaves that race a stop, send hostile frames, stall or flood the port.
#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/ClientProxy.h"
#include "network/ListenerThread.h"
#include "network/RenderProtocol.h"
#include "utils/KillThreadMessage.h"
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

const unsigned int kBufW = 6, kBufH = 4, kLayers = 2;

// The next code from the master, or -1 when the connection ends first.
int readCode(MySocket& s)
{
	TimeLimit limit;
	try
	{
		return s.readInt32(&limit);
	}
	catch(const MySocketExcep&)
	{
		return -1;
	}
}

// One proxy over a loopback connection that the test plays as the slave, driven straight through its inbox.
class NetworkingProxy : public ::testing::Test
{
protected:
	void SetUp() override { listener.bindAndListen(0); }

	std::unique_ptr<MySocket> startProxy(bool wait_for_final)
	{
		auto slave = connectLoopback(listener.getThisEndPort());
		auto accepted = std::make_unique<MySocket>();
		listener.acceptConnection(*accepted, &limit);
		proxies.addThread(new ClientProxy(accepted.release(), folder.file("none.ptvs"), 1, 7, film, out, info,
		                                  wait_for_final, &sink));
		slaveHandshake(*slave, &limit);
		slave->writeString("hostile", &limit);
		readRenderParameters(*slave, &limit);
		slave->writeInt32(SCENE_PRESENT, &limit);
		return slave;
	}

	void sendFrame(MySocket& s, float value, uint64_t samples)
	{
		const FrameHeader header{samples, kLayers, kBufW, kBufH};
		const std::vector<float> values(frameValueCount(header), value);
		writeFrame(s, header, values.data(), &limit);
	}

	double filmSamples()
	{
		Lock lock(film.getMutex());
		return film.getNumSamples();
	}
	float filmValue()
	{
		Lock lock(film.getMutex());
		return film.getLayers()[1].getPixel(5, 3).g;
	}

	NetworkingInstance net;
	ScratchFolder folder;
	MySocket listener;
	MasterBuffer film{kBufW, kBufH, kLayers, 3, 2};
	ClientProxyRenderInfo info;
	RecordingPrintOutput out;
	RecordingSink sink;
	TimeLimit limit;
	ThreadManager proxies; // last: stopped before the film goes
};

// A stop that comes while the proxy waits for data, with a frame right behind it: the frame is merged and
// the slave is then asked for its final frame, which is merged too.
TEST_F(NetworkingProxy, StopDuringTheReadableWaitWithAFrameBehindItLosesNoFrame)
{
	auto slave = startProxy(true);
	std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the proxy waits for data now
	proxies.enqueueMessage(KillThreadMessage());
	sendFrame(*slave, 1.f, 10);
	ASSERT_EQ(readCode(*slave), CODE_FINAL_FRAME) << out.text();
	sendFrame(*slave, 2.f, 5);
	slave->close();
	proxies.killThreadsBlocking();
	EXPECT_DOUBLE_EQ(filmSamples(), 15.0) << out.text();
	EXPECT_FLOAT_EQ(filmValue(), 3.f);
	EXPECT_TRUE(out.contains("Telling client to send last frame...\n"));
}

// Frames that no real slave sends are dropped with a warning and leave the film as it was; the
// connection goes on and the next good frame is merged.
TEST_F(NetworkingProxy, ImplausibleFramesAreRefused)
{
	struct Case
	{
		float value;
		uint64_t samples;
		std::string warning;
	};
	const std::vector<Case> cases = {
	    {1.f, ~0ull,
	     "WARNING: Discarded received frame, as its 18446744073709551615 samples exceed 1E+10 samples per "
	     "second since the previous frame."},
	    {3e38f, 10, "WARNING: Discarded received frame, as it holds values of magnitude over 1E+30."},
	    {-1e-3f, 10, "WARNING: Discarded received frame, as the sum of its values is negative."},
	    {std::numeric_limits<float>::quiet_NaN(), 10,
	     "WARNING: Discarded received frame, as it holds values that are not finite."},
	};
	auto slave = startProxy(false);
	for(const Case& c : cases)
	{
		sendFrame(*slave, c.value, c.samples);
		sendFrame(*slave, c.value, c.samples); // twice: two frames of 3e38 would make the film infinite
		ASSERT_TRUE(eventually([&] { return out.contains(c.warning); })) << out.text();
	}
	sendFrame(*slave, 0.5f, 20);
	ASSERT_TRUE(eventually([&] { return filmSamples() != 0; }));
	EXPECT_DOUBLE_EQ(filmSamples(), 20.0);
	EXPECT_FLOAT_EQ(filmValue(), 0.5f);
	EXPECT_TRUE(sink.all<ClientDisconnectedMessage>().empty());
}

// A listener whose limits are made small, serving slaves that the test plays.
class NetworkingListener : public NetworkingProxy
{
protected:
	void start()
	{
		port = freeTcpPort();
		proxies.addThread(new ListenerThread(port, folder.file("none.ptvs"), 1, film, 7, info, false, out, &sink));
	}
	std::unique_ptr<MySocket> renderingSlave()
	{
		auto s = connectLoopback(port);
		slaveHandshake(*s, &limit);
		s->writeString("slave", &limit);
		readRenderParameters(*s, &limit);
		s->writeInt32(SCENE_PRESENT, &limit);
		return s;
	}

	int port = 0;
};

// A slave that stops in the middle of a frame holds up no other slave's frames, and is dropped once it has
// sent nothing for the stall time-out.
TEST_F(NetworkingListener, HalfAFrameStallsNoOtherSlaveAndTimesOut)
{
	// Long enough that the other slave's connection and frame come first on a loaded machine.
	info.stall_timeout_s = 10.0;
	start();
	auto stalled = renderingSlave();
	const FrameHeader header{10, kLayers, kBufW, kBufH};
	const std::vector<float> values(frameValueCount(header) / 2, 1.f);
	stalled->writeInt32(CODE_FRAME, &limit);
	stalled->writeUInt64(header.samples, &limit);
	stalled->writeUInt64(header.layers, &limit);
	stalled->writeUInt32(header.width, &limit);
	stalled->writeUInt32(header.height, &limit);
	stalled->write(values.data(), values.size() * sizeof(float), &limit); // half the pixels, then nothing
	ASSERT_TRUE(eventually([&] { return out.contains("Receiving frame from"); }));

	auto other = renderingSlave();
	sendFrame(*other, 2.f, 4);
	// Merged while the stalled frame is still awaited.
	EXPECT_TRUE(eventually([&] { return filmSamples() == 4.0; })) << out.text();
	EXPECT_TRUE(sink.all<ClientDisconnectedMessage>().empty());

	EXPECT_TRUE(closedByPeer(*stalled));
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: Timed out: the slave sent nothing for too long.\n"));
	EXPECT_FLOAT_EQ(filmValue(), 2.f);
}

// A slave that asks for the scene and reads none of it is dropped once no byte has gone for the stall
// time-out (the 24 MB scene is more than loopback buffers hold).
TEST_F(NetworkingProxy, SlaveThatStopsReadingTheSceneTimesOut)
{
	info.stall_timeout_s = 1.0;
	const std::string scene_path = folder.file("big.ptvs");
	ScratchFolder::write(scene_path, std::string(24 << 20, 'x'));
	auto slave = connectLoopback(listener.getThisEndPort());
	auto accepted = std::make_unique<MySocket>();
	listener.acceptConnection(*accepted, &limit);
	proxies.addThread(new ClientProxy(accepted.release(), scene_path, 1, 7, film, out, info, false, &sink));
	slaveHandshake(*slave, &limit);
	slave->writeString("reads nothing", &limit);
	readRenderParameters(*slave, &limit);
	slave->writeInt32(SCENE_NEEDED, &limit);
	EXPECT_TRUE(eventually([&] { return !sink.all<ClientDisconnectedMessage>().empty(); })) << out.text();
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: Timed out: the slave read nothing for too long.\n"
	                         "Dropping connection to slave.\n"))
	    << out.text();
}

// Connections beyond the limit are closed at once; those that never finish the handshake are dropped
// after its time-out.
TEST_F(NetworkingListener, ConnectionsAreBoundedAndIdleOnesTimeOut)
{
	info.max_connections = 3;
	info.handshake_timeout_s = 10.0; // the extra connections below come and go before it on a loaded machine
	start();
	std::vector<std::unique_ptr<MySocket>> idle;
	for(int i = 0; i < 3; ++i)
		idle.push_back(connectLoopback(port));
	ASSERT_TRUE(eventually([&] { return countOf(out.text(), "Network slave connected from") == 3; }));
	for(int i = 0; i < 5; ++i)
	{
		auto extra = connectLoopback(port);
		EXPECT_TRUE(closedByPeer(*extra)) << i;
	}
	EXPECT_TRUE(out.contains("already serving 3 connections, the limit."));
	for(auto& s : idle)
		EXPECT_TRUE(closedByPeer(*s)); // the handshake time-out
	ASSERT_TRUE(eventually([&] { return sink.all<ClientDisconnectedMessage>().size() == 3; }));
	auto slave = renderingSlave(); // room again
	sendFrame(*slave, 1.f, 3);
	EXPECT_TRUE(eventually([&] { return filmSamples() == 3.0; }));
}

} // namespace
