// Film upload over loopback and frame merging for a 1920x1080 picture (buffer 1928x1088 with the
// margins of super-sample factor 1), with one and several light layers.
#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientProxyRenderInfo.h"
#include "network/ListenerThread.h"
#include "network/NetworkSceneCache.h"
#include "network/RenderProtocol.h"
#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/PrintOutput.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadMessageSink.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>
#include <zlib.h>

namespace
{

const unsigned int kW = 1920 + 8, kH = 1080 + 8;
const IPAddress kLoopback(std::string("127.0.0.1"));

// Holds the global Networking object for one benchmark. Declare it before any socket: locals are
// destroyed in reverse order, so the sockets then go first.
struct NetworkingScope
{
	NetworkingScope() { Networking::install(std::make_unique<Networking>()); }
	~NetworkingScope() { Networking::destroy(); }
};

class QuietOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// Counts the frames a proxy reports.
class CountingSink final : public ThreadMessageSink
{
public:
	// Takes ownership of each message and deletes it, whatever its type; only
	// ClientConnectedMessage is counted.
	void handleMessage(ThreadMessage* msg) override
	{
		if(dynamic_cast<ClientConnectedMessage*>(msg))
			++connected;
		delete msg;
	}
	// Atomic because messages arrive on another thread while the benchmark spins on this count.
	std::atomic<int> connected{0};
};

// The values cycle through 0 to 0.96 every 97 entries, so they are finite and never negative.
std::vector<float> filmValues(const RenderProtocol::FrameHeader& h)
{
	std::vector<float> v(RenderProtocol::frameValueCount(h));
	for(size_t i = 0; i < v.size(); ++i)
		v[i] = (float)(i % 97) * 0.01f;
	return v;
}

// The socket transfer alone: the slave writes frames, the master reads them into layer images.
void BM_FrameTransferLoopback(benchmark::State& state)
{
	NetworkingScope net;
	const RenderProtocol::FrameHeader h{1000, (uint64_t)state.range(0), kW, kH};
	const std::vector<float> values = filmValues(h);
	MySocket listener;
	// Port 0 lets the system choose a free port, which is then read back for the connecting side.
	listener.bindAndListen(0);
	// One thread can connect and then accept, because the listening socket queues the finished
	// connection until acceptConnection takes it.
	MySocket slave(kLoopback, listener.getThisEndPort());
	MySocket master;
	listener.acceptConnection(master, nullptr);
	std::vector<Image> layers((size_t)h.layers, Image(kW, kH));

	std::atomic<bool> stop{false};
	std::atomic<int> requested{0};
	// Sends exactly one frame per request and otherwise yields. The writer thus never runs ahead
	// of the reader, and after the last iteration it is not stuck in a write, so the join below
	// can finish.
	std::thread writer(
	    [&]
	    {
		    int sent = 0;
		    while(!stop)
		    {
			    if(sent < requested)
			    {
				    RenderProtocol::writeFrame(slave, h, values.data(), nullptr);
				    ++sent;
			    }
			    else
				    std::this_thread::yield();
		    }
	    });
	for(auto _ : state)
	{
		++requested;
		// A 32-bit value comes ahead of the frame header and must be consumed first, or the header
		// would be read from the wrong offset.
		master.readInt32(nullptr);
		RenderProtocol::readFrameHeader(master, nullptr);
		// The layers arrive one after another and go straight into the image memory, so the images
		// must have the dimensions given in the header.
		for(Image& image : layers)
			master.readTo(image.getData(), image.getByteSize(), nullptr);
	}
	stop = true;
	writer.join();
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)RenderProtocol::frameByteCount(h));
}
BENCHMARK(BM_FrameTransferLoopback)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole upload path: frame written by a slave, received by a proxy, checked and merged.
void BM_FrameUploadThroughProxy(benchmark::State& state)
{
	NetworkingScope net;
	const RenderProtocol::FrameHeader h{1000, (uint64_t)state.range(0), kW, kH};
	const std::vector<float> values = filmValues(h);
	MasterBuffer film(kW, kH, (unsigned int)h.layers, 1920, 1080);
	QuietOutput out;
	CountingSink sink;
	int port;
	{
		// Borrows a free port number from the system. The inner block closes the probe before the
		// listener binds the same port.
		MySocket probe;
		probe.bindAndListen(0);
		port = probe.getThisEndPort();
	}
	{
		// The listener works on film, out and sink by reference, so the manager lives in this
		// inner block and is destroyed before them.
		ThreadManager threads;
		threads.addThread(new ListenerThread(port, "", 1, film, 1, ClientProxyRenderInfo(), false, out, &sink));
		std::unique_ptr<MySocket> slave;
		// The listener starts on its own thread and may not be listening yet; a refused attempt is
		// repeated after 5 ms, with no limit on the number of tries.
		while(!slave)
		{
			try
			{
				slave = std::make_unique<MySocket>(kLoopback, port);
			}
			catch(const MySocketExcep&)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		}
		// Plays the slave's side by hand, and the order is fixed by the protocol: handshake, name,
		// render parameters, then the reply that the scene is already there, so no scene transfer
		// precedes the frames.
		RenderProtocol::slaveHandshake(*slave, nullptr);
		slave->writeString("bench", nullptr);
		RenderProtocol::readRenderParameters(*slave, nullptr);
		slave->writeInt32(RenderProtocol::SCENE_PRESENT, nullptr);
		// Waits for the message that reports the connection itself. Without this it could be taken
		// for the arrival of the first timed frame.
		while(sink.connected < 1)
			std::this_thread::yield();

		for(auto _ : state)
		{
			// The count must be read before the frame is sent. Read afterwards, it might already
			// include this frame, and the loop below would wait forever.
			const int before = sink.connected;
			RenderProtocol::writeFrame(*slave, h, values.data(), nullptr);
			while(sink.connected == before)
				std::this_thread::yield();
		}
		// Closes the slave's end before the manager is destroyed at the end of the block.
		slave.reset();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)RenderProtocol::frameByteCount(h));
}
BENCHMARK(BM_FrameUploadThroughProxy)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Merging a received frame into the film: the value check and MasterBuffer::addImages.
void BM_FrameMerge(benchmark::State& state)
{
	const unsigned int layers = (unsigned int)state.range(0);
	MasterBuffer film(kW, kH, layers, 1920, 1080);
	std::vector<Image> frame(layers, Image(kW, kH));
	for(Image& image : frame)
		for(size_t i = 0; i < image.numPixels(); ++i)
			image.getPixel(i) = Colour3<float>(0.1f, 0.2f, 0.3f);
	for(auto _ : state)
	{
		bool acceptable = true;
		// An empty string means no problem was found. The && skips the remaining layers after a
		// failure, so the full cost is measured only while every layer passes.
		for(const Image& image : frame)
			acceptable = acceptable &&
			             RenderProtocol::frameValuesProblem((const float*)image.getData(), image.numPixels()).empty();
		benchmark::DoNotOptimize(acceptable);
		film.addImages(frame, 1000.0);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)layers * (int64_t)frame[0].getByteSize());
}
BENCHMARK(BM_FrameMerge)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

namespace
{

// The packed scene from master to slave: sent from memory, streamed into the slave's cache with its
// CRC-32 checked and the file moved into place.
void BM_SceneTransferIntoCache(benchmark::State& state)
{
	NetworkingScope net;
	std::string dir = (std::filesystem::temp_directory_path() / "tavrin_bench_XXXXXX").string();
	// mkdtemp overwrites the six X characters in place, which keeps the length of the string
	// unchanged.
	if(!mkdtemp(dir.data()))
	{
		state.SkipWithError("mkdtemp failed");
		return;
	}
	std::filesystem::create_directories(dir + "/cache/network_cache");
	// The argument is in MiB: 64 << 20 is 67108864 bytes.
	std::vector<unsigned char> scene((size_t)state.range(0) << 20);
	// The shifted term changes the pattern every 2048 bytes: byte 0 is 0, while byte 2048 is 63488
	// + 1, which is 1 in eight bits.
	for(size_t i = 0; i < scene.size(); ++i)
		scene[i] = (unsigned char)(i * 31 + (i >> 11));
	const uint32_t id = (uint32_t)crc32(crc32(0L, Z_NULL, 0), scene.data(), (uInt)scene.size());
	MySocket listener;
	listener.bindAndListen(0);
	MySocket slave(kLoopback, listener.getThisEndPort());
	MySocket master;
	listener.acceptConnection(master, nullptr);
	NetworkSceneCache cache(dir);
	for(auto _ : state)
	{
		// The sender needs its own thread: a scene this large does not fit in the socket buffers,
		// so a write from this thread would block with nobody reading.
		std::thread sender([&] { RenderProtocol::writePackedScene(master, scene, nullptr); });
		// The 64-bit length comes first on the wire and is read here, before the cache takes over
		// the stream.
		cache.receivePackedScene(slave, id, slave.readUInt64(nullptr), nullptr);
		sender.join();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)scene.size());
	std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SceneTransferIntoCache)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
