// The master's peak memory while many slaves ask for the scene or stall in their frames, read from
// /proc/self/status against a stated bound. The figures mean nothing under a sanitizer (its allocator and
// shadow memory), so these tests skip there and run in the release build.
#include "graphics/MasterBuffer.h"
#include "network/ListenerThread.h"
#include "network/RenderProtocol.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ProcStatus.h"
#include "tests/utils/ScratchFolder.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

using namespace RenderProtocol;

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Starts the peak resident size again from the current one; returns that size in kB.
long resetPeakKB()
{
	std::ofstream("/proc/self/clear_refs") << "5";
	const long rss = procStatusKB("VmRSS");
	EXPECT_GT(rss, 0);
	EXPECT_LE(procStatusKB("VmHWM"), rss + 1024) << "the peak resident size could not be reset";
	return rss;
}

// A listener over a film of the final size of a 1000 x 1000 render (one layer), served to slaves that the
// test plays.
class NetworkingMasterMemory : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(kSanitized)
			GTEST_SKIP() << "memory figures are meaningless under a sanitizer";
	}

	void start()
	{
		port = freeTcpPort();
		proxies.addThread(new ListenerThread(port, scene_path, 1, film, 7, info, false, out, &sink));
	}

	std::unique_ptr<MySocket> slave(int32_t scene_status)
	{
		TimeLimit limit;
		auto s = connectLoopback(port);
		slaveHandshake(*s, &limit);
		s->writeString("slave", &limit);
		readRenderParameters(*s, &limit);
		s->writeInt32(scene_status, &limit);
		return s;
	}

	static constexpr unsigned int kW = 1008, kH = 1008; // 1000 x 1000 with the filter margins
	NetworkingInstance net;
	ScratchFolder folder;
	const std::string scene_path = folder.file("scene.ptvs");
	MasterBuffer film{kW, kH, 1, 1000, 1000};
	ClientProxyRenderInfo info;
	RecordingPrintOutput out;
	RecordingSink sink;
	int port = 0;
	ThreadManager proxies; // last: stopped before the film goes
};

// Slaves that ask for a 32 MiB scene and read almost none of it: the master streams it, so together they
// raise its peak memory by less than one copy of the scene (each held a whole copy: 16 copies).
TEST_F(NetworkingMasterMemory, SlavesAskingForALargeSceneHoldNoCopyOfItEach)
{
	const uint64_t scene_bytes = 32ull << 20;
	{
		std::ofstream f(scene_path, std::ios::binary);
		const std::vector<char> piece(1 << 20, 's');
		for(uint64_t written = 0; written < scene_bytes; written += piece.size())
			f.write(piece.data(), (std::streamsize)piece.size());
	}
	info.stall_timeout_s = kHangSeconds; // nothing times out while the test measures
	start();
	const long base_kb = resetPeakKB();
	std::vector<std::unique_ptr<MySocket>> slaves;
	for(int i = 0; i < 16; ++i)
	{
		slaves.push_back(slave(SCENE_NEEDED));
		TimeLimit limit;
		ASSERT_EQ(slaves.back()->readUInt64(&limit), scene_bytes);
		char first[1024];
		slaves.back()->readTo(first, sizeof(first), &limit); // the transfer has begun
		ASSERT_EQ(std::string(first, sizeof(first)), std::string(sizeof(first), 's'));
	}
	const long growth_kb = procStatusKB("VmHWM") - base_kb;
	std::cout << "peak growth with 16 slaves receiving a 32 MiB scene: " << growth_kb / 1024.0 << " MiB\n";
	EXPECT_LT(growth_kb * 1024, (long)scene_bytes);
}

// Slaves that each send half a frame and stall, many more than the frames the master receives at once:
// each is dropped after the stall time-out and the next takes its receive buffer. The buffers are
// allocated once and reused, so the master's peak memory grows by the 4 films they hold (46.5 MiB) and
// a few MiB for the connections' threads, however many slaves come (freed and allocated again in each
// proxy's thread, they left hundreds of MiB with the allocator).
TEST_F(NetworkingMasterMemory, StalledHalfFramesHoldNoMoreThanTheReceiveBuffers)
{
	info.max_frames_in_flight = 4;
	info.stall_timeout_s = 0.5;
	const FrameHeader header{10, 1, kW, kH};
	const std::vector<float> half(frameValueCount(header) / 2, 1.f);
	ScratchFolder::write(scene_path, "unused");
	start();
	const long base_kb = resetPeakKB();
	const int num_slaves = 100;
	std::vector<std::thread> slaves;
	std::atomic<int> dropped{0};
	for(int i = 0; i < num_slaves; ++i)
		slaves.emplace_back(
		    [&]
		    {
			    auto s = slave(SCENE_PRESENT);
			    TimeLimit limit;
			    try
			    {
				    s->writeInt32(CODE_FRAME, &limit);
				    s->writeUInt64(header.samples, &limit);
				    s->writeUInt64(header.layers, &limit);
				    s->writeUInt32(header.width, &limit);
				    s->writeUInt32(header.height, &limit);
				    s->write(half.data(), half.size() * sizeof(float), &limit); // then nothing
			    }
			    catch(const MySocketExcep&)
			    {
			    }
			    if(closedByPeer(*s))
				    ++dropped;
		    });
	for(std::thread& t : slaves)
		t.join();
	EXPECT_EQ(dropped, num_slaves);
	const long growth_kb = procStatusKB("VmHWM") - base_kb;
	const long buffers_kb = (long)(4 * frameByteCount(header) / 1024);
	std::cout << "peak growth with " << num_slaves << " stalled half frames: " << growth_kb / 1024.0
	          << " MiB (receive buffers " << buffers_kb / 1024.0 << " MiB)\n";
	EXPECT_LT(growth_kb, buffers_kb + 16 * 1024);
}

} // namespace
