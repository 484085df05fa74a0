// The master's proxy against slaves that race a stop, send hostile frames, stall or flood the port.
#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/ClientProxy.h"
#include "network/ListenerThread.h"
#include "network/RenderProtocol.h"
#include "network/TSBuffers.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <atomic>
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
		proxies.addThread(new ClientProxy(accepted.release(), folder.file("none.ptvs"), 1, buffers, 7, film, out, info,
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

	// A frame's code, header and the first half of its pixels; sendSecondHalf sends the rest.
	void sendFirstHalf(MySocket& s, float value, uint64_t samples)
	{
		const FrameHeader header{samples, kLayers, kBufW, kBufH};
		const std::vector<float> values(frameValueCount(header) / 2, value);
		s.writeInt32(CODE_FRAME, &limit);
		s.writeUInt64(header.samples, &limit);
		s.writeUInt64(header.layers, &limit);
		s.writeUInt32(header.width, &limit);
		s.writeUInt32(header.height, &limit);
		s.write(values.data(), values.size() * sizeof(float), &limit);
	}
	void sendSecondHalf(MySocket& s, float value)
	{
		const std::vector<float> values(frameValueCount(FrameHeader{0, kLayers, kBufW, kBufH}) / 2, value);
		s.write(values.data(), values.size() * sizeof(float), &limit);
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
	TSBuffers buffers{4};
	ThreadManager proxies; // last: stopped before the film and the buffers go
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
	     "WARNING: Discarded received frame, as its 18446744073709551615 samples exceed what 1024 cores could "
	     "render at 1E+07 samples per second since the slave started."},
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
	sendFirstHalf(*stalled, 1.f, 10); // then nothing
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
	proxies.addThread(new ClientProxy(accepted.release(), scene_path, 1, buffers, 7, film, out, info, false, &sink));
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

// Against a film that holds a sample per pixel, frames whose values cannot come from their sample count
// (zeros claiming many samples would black the picture out, huge values white it out), and a count far
// beyond the connection's own rate, are refused; the film keeps only the plausible frames.
TEST_F(NetworkingProxy, FramesImplausibleForTheirCountAreRefused)
{
	{
		Lock lock(film.getMutex());
		for(Image& layer : film.getLayers())
			for(size_t i = 0; i < layer.numPixels(); ++i)
				layer.getPixel(i) = Colour3<float>(1.f, 1.f, 1.f);
		film.setNumSamples(4 * kBufW * kBufH); // 4 per pixel, luminance 0.5 per sample
	}
	struct Case
	{
		float value;
		uint64_t samples;
		std::string warning; // "": merged
	};
	const std::vector<Case> cases = {
	    {0.f, 1000000, "WARNING: Discarded received frame, as its values are far too small for its 1000000 samples."},
	    {1e29f, 10, "WARNING: Discarded received frame, as its values are far too large for its 10 samples."},
	    {0.5f, 48, ""},
	    {0.5f, 48, ""}, // a rate of at most 48 per second
	    {0.5f, 100000000,
	     "WARNING: Discarded received frame, as its 100000000 samples exceed 16 times the slave's highest rate so "
	     "far"},
	};
	auto slave = startProxy(false);
	size_t frames = 0;
	for(const Case& c : cases)
	{
		sendFrame(*slave, c.value, c.samples);
		++frames;
		ASSERT_TRUE(eventually([&] { return sink.all<ClientConnectedMessage>().size() == frames + 1; }));
		if(!c.warning.empty())
		{
			EXPECT_TRUE(out.contains(c.warning)) << out.text();
		}
	}
	EXPECT_EQ(countOf(out.text(), "WARNING: Discarded received frame"), 3u) << out.text();
	EXPECT_DOUBLE_EQ(filmSamples(), 4.0 * kBufW * kBufH + 96);
	EXPECT_FLOAT_EQ(filmValue(), 2.f);
}

// A stop without waiting for final frames lets a frame already arriving in whole; then the connection ends.
TEST_F(NetworkingProxy, StopWithoutWaitingMergesTheFrameInFlight)
{
	auto slave = connectLoopback(listener.getThisEndPort());
	auto accepted = std::make_unique<MySocket>();
	listener.acceptConnection(*accepted, &limit);
	ThreadSafeQueue<ThreadMessage*> inbox;
	auto proxy = std::make_unique<ClientProxy>(accepted.release(), folder.file("none.ptvs"), 1, buffers, 7, film, out,
	                                           info, false, &sink);
	proxy->set(nullptr, &inbox);
	std::thread serving([&] { proxy->run(); });
	slaveHandshake(*slave, &limit);
	slave->writeString("slave", &limit);
	readRenderParameters(*slave, &limit);
	slave->writeInt32(SCENE_PRESENT, &limit);
	sendFirstHalf(*slave, 1.f, 10);
	ASSERT_TRUE(eventually([&] { return out.contains("Receiving frame from"); }));
	inbox.enqueue(new KillThreadMessage());
	ASSERT_TRUE(eventually([&] { return inbox.empty(); })); // the proxy has seen the stop
	sendSecondHalf(*slave, 1.f);
	serving.join(); // the frame, then the end
	EXPECT_DOUBLE_EQ(filmSamples(), 10.0) << out.text();
	EXPECT_FLOAT_EQ(filmValue(), 1.f);
	EXPECT_TRUE(out.contains("Not waiting for last frame, stopping immediately.\nDropping connection to slave.\n"))
	    << out.text();
}

// A slave that trickles a frame a byte at a time (each byte within the stall time-out, the frame never
// complete) cannot hold a stop beyond the final frame's wait, counted from the stop; the other slave's final
// frame is merged. The wait is far beyond any load, since the test sends that final frame within it.
TEST_F(NetworkingListener, TricklingSlaveHoldsAStopNoLongerThanTheFinalFrameWait)
{
	info.final_frame_wait_s = 30.0;
	info.stall_timeout_s = 600.0;
	port = freeTcpPort();
	proxies.addThread(new ListenerThread(port, folder.file("none.ptvs"), 1, film, 7, info, true, out, &sink));
	auto trickler = renderingSlave();
	sendFirstHalf(*trickler, 1.f, 10);
	std::atomic<bool> trickling{true};
	std::thread trickle(
	    [&]
	    {
		    const unsigned char zero = 0;
		    TimeLimit outer;
		    // One byte less than the frame's second half: without the bound the stop would wait for ever.
		    const size_t bytes = frameByteCount(FrameHeader{0, kLayers, kBufW, kBufH}) / 2 - 1;
		    try
		    {
			    for(size_t i = 0; i < bytes && trickling; ++i)
			    {
				    trickler->write(&zero, 1, &outer);
				    std::this_thread::sleep_for(std::chrono::milliseconds(100));
			    }
		    }
		    catch(const MySocketExcep&)
		    {
		    }
	    });
	auto real = renderingSlave();
	ASSERT_TRUE(eventually([&] { return sink.all<ClientConnectedMessage>().size() == 2; }));

	std::atomic<bool> stopped{false};
	std::thread stopper(
	    [&]
	    {
		    proxies.killThreadsBlocking();
		    stopped = true;
	    });
	EXPECT_EQ(real->readInt32(&limit), CODE_FINAL_FRAME);
	sendFrame(*real, 3.f, 5);
	real->close();
	EXPECT_TRUE(eventually([&] { return stopped.load(); })) << out.text();
	trickling = false;
	trickle.join();
	trickler->close(); // ends the trickled frame if the stop did not
	stopper.join();
	EXPECT_DOUBLE_EQ(filmSamples(), 5.0);
	EXPECT_FLOAT_EQ(filmValue(), 3.f);
	EXPECT_TRUE(out.contains("Final frame not received in time.\nDropping connection to slave.\n")) << out.text();
	EXPECT_TRUE(out.contains("Render Master Server terminated.\n"));
}

// Slaves stalled in the middle of their frames hold at most the listener's receive buffers; the others
// wait for one, and every frame is merged once its pixels come.
TEST_F(NetworkingListener, FramesInFlightShareABoundedSetOfBuffers)
{
	info.max_frames_in_flight = 2;
	info.stall_timeout_s = 600.0;
	port = freeTcpPort();
	auto* server = new ListenerThread(port, folder.file("none.ptvs"), 1, film, 7, info, false, out, &sink);
	proxies.addThread(server);
	std::vector<std::unique_ptr<MySocket>> slaves;
	for(int i = 0; i < 5; ++i)
	{
		slaves.push_back(renderingSlave());
		sendFirstHalf(*slaves.back(), 1.f, 10);
	}
	ASSERT_TRUE(eventually([&] { return countOf(out.text(), "Receiving frame from") == 5; }));
	TSBuffers& buffers_of_server = server->getReceiveBuffers();
	ASSERT_TRUE(eventually([&] { return buffers_of_server.waiting() == 3; })) << buffers_of_server.waiting();
	const size_t frame_bytes = frameByteCount(FrameHeader{0, kLayers, kBufW, kBufH});
	EXPECT_EQ(buffers_of_server.bytesHeld(), 2 * frame_bytes);
	for(auto& s : slaves)
		sendSecondHalf(*s, 1.f);
	ASSERT_TRUE(eventually([&] { return filmSamples() == 50.0; })) << out.text();
	EXPECT_FLOAT_EQ(filmValue(), 5.f);
	EXPECT_EQ(buffers_of_server.peakBytesHeld(), 2 * frame_bytes);
	EXPECT_EQ(buffers_of_server.bytesHeld(), 0u);
	EXPECT_EQ(buffers_of_server.bytesAllocated(), 2 * frame_bytes); // kept for the next frames, no more
	EXPECT_TRUE(sink.all<ClientDisconnectedMessage>().empty());
}

// A frame that arrives while every receive buffer is taken waits for one as long as that takes: the wait is
// no stall of its slave, which stays connected, nor time without a frame; the frame is merged once a buffer
// is free, and so is the slave's next one, which came meanwhile.
TEST_F(NetworkingProxy, WaitingForAReceiveBufferIsNoStallOfTheSlave)
{
	info.stall_timeout_s = 1.0;
	info.frame_gap_limit_s = 1.0;
	std::vector<std::vector<Image>*> held;
	for(unsigned int i = 0; i < buffers.maxFrames(); ++i)
		held.push_back(&buffers.acquire(kLayers, kBufW, kBufH, limit));
	auto slave = startProxy(false);
	sendFrame(*slave, 1.f, 10); // whole: the slave has nothing more to send
	sendFrame(*slave, 2.f, 10);
	ASSERT_TRUE(eventually([&] { return buffers.waiting() == 1; })) << out.text();
	// Three stall time-outs: time for the fault to show, not a time the proxy must beat.
	EXPECT_FALSE(eventually([&] { return !sink.all<ClientDisconnectedMessage>().empty(); }, 3 * info.stall_timeout_s))
	    << out.text();
	for(std::vector<Image>* buffer : held)
		buffers.release(*buffer);
	EXPECT_TRUE(eventually([&] { return filmSamples() == 20.0; })) << out.text();
	EXPECT_FLOAT_EQ(filmValue(), 3.f);
	EXPECT_EQ(countOf(out.text(), "Timed out"), 0u) << out.text();
}

// Slow uploads that hold every receive buffer are dropped once their frames have taken the whole-frame time,
// however they keep their stall time-out; the frame of a slave waiting behind them is then merged.
TEST_F(NetworkingListener, SlowUploadsHoldingEveryBufferAreDroppedAfterTheWholeFrameTime)
{
	info.stall_timeout_s = 600.0; // the slow uploads never stall
	info.frame_time_margin_s = 3.0;
	start();
	std::vector<std::unique_ptr<MySocket>> slow;
	for(unsigned int i = 0; i < info.max_frames_in_flight; ++i)
	{
		slow.push_back(renderingSlave());
		sendFirstHalf(*slow.back(), 1.f, 10); // the rest would come later
	}
	ASSERT_TRUE(eventually([&] { return countOf(out.text(), "Receiving frame from") == slow.size(); }));
	auto waiting = renderingSlave();
	sendFrame(*waiting, 2.f, 4);
	ASSERT_TRUE(eventually([&] { return filmSamples() == 4.0; })) << out.text();
	EXPECT_FLOAT_EQ(filmValue(), 2.f);
	for(auto& s : slow)
		EXPECT_TRUE(closedByPeer(*s));
	// Other threads' lines may come between a time-out and its drop line.
	EXPECT_EQ(countOf(out.text(), "ClientProxy: MySocketExcep: Timed out: the slave's frame took longer than 3.0 s.\n"),
	          slow.size())
	    << out.text();
	EXPECT_EQ(sink.all<ClientDisconnectedMessage>().size(), slow.size()); // the waiting slave stays
}

// Connections that finish the handshake and then send no frame cannot keep a slave out: at the limit the
// oldest of them makes room for a new connection, and each is dropped once no frame came in time.
TEST_F(NetworkingListener, IdleSlavesDoNotLockOutARealOne)
{
	info.max_connections = 3;
	start();
	const auto idleSlave = [&]
	{
		auto s = renderingSlave();
		const size_t before = countOf(out.text(), "Received keep-alive");
		s->writeInt32(CODE_KEEP_ALIVE, &limit); // answered in the render phase
		EXPECT_TRUE(eventually([&] { return countOf(out.text(), "Received keep-alive") == before + 1; }));
		return s;
	};
	std::vector<std::unique_ptr<MySocket>> idle;
	for(int i = 0; i < 5; ++i)
		idle.push_back(idleSlave());
	auto real = renderingSlave();
	sendFrame(*real, 2.f, 4);
	EXPECT_TRUE(eventually([&] { return filmSamples() == 4.0; })) << out.text();
	for(int i = 0; i < 3; ++i)
		EXPECT_TRUE(closedByPeer(*idle[i])) << i; // the oldest, in turn
	EXPECT_EQ(countOf(out.text(), "ClientProxy: dropped to make room for another slave: no frame sent yet.\n"), 3u);
	EXPECT_FALSE(idle[3]->readable(0));
}

// A connection that sends no first frame in time, and one that sends no second frame in time, are dropped.
// The test never acts within these limits: the first frame leaves with the scene status, in one write.
TEST_F(NetworkingListener, SlavesThatSendNoFrameInTimeAreDropped)
{
	info.first_frame_wait_s = 1.0;
	info.frame_gap_limit_s = 1.5;
	start();
	auto idle = renderingSlave();
	auto one_frame = connectLoopback(port);
	slaveHandshake(*one_frame, &limit);
	one_frame->writeString("slave", &limit);
	readRenderParameters(*one_frame, &limit);
	const std::string status_and_frame = bytesWritten(
	    [&](MySocket& s)
	    {
		    s.writeInt32(SCENE_PRESENT, &limit);
		    sendFrame(s, 1.f, 2);
	    });
	ASSERT_LE(status_and_frame.size(), kWholePieceBytes);
	one_frame->write(status_and_frame.data(), status_and_frame.size(), &limit);
	EXPECT_TRUE(closedByPeer(*idle));
	EXPECT_TRUE(closedByPeer(*one_frame));
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: Timed out: the slave sent no frame for 1.0 s.\n"));
	EXPECT_TRUE(out.contains("ClientProxy: MySocketExcep: Timed out: the slave sent no frame for 1.5 s.\n"));
	EXPECT_DOUBLE_EQ(filmSamples(), 2.0);
}

} // namespace
