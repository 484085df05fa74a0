#include "utils/MySocket.h"
#include "utils/SocketShouldAbortCallback.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace
{

// The cheapest callback: measures the cost of asking, not of answering.
class NeverAbort : public SocketShouldAbortCallback
{
public:
	bool shouldAbort() override { return false; }
};

} // namespace

// Bytes per second of MySocket::write on one thread into MySocket::readTo on another, over
// loopback, 64 MB per iteration; the argument says whether an abort callback is passed.
static void BM_MySocketLoopback64MB(benchmark::State& state)
{
	const size_t n = 64 * 1024 * 1024;
	const bool with_abort = state.range(0) != 0;
	std::vector<unsigned char> out(n, 0x5A), in(n);

	MySocket listener;
	listener.bindAndListen(0);
	MySocket client(IPAddress(std::string("127.0.0.1")), listener.getThisEndPort());
	MySocket server;
	listener.acceptConnection(server, nullptr);
	NeverAbort writer_abort, reader_abort;

	for(auto _ : state)
	{
		std::thread writer([&] { client.write(out.data(), n, with_abort ? &writer_abort : nullptr); });
		server.readTo(in.data(), n, with_abort ? &reader_abort : nullptr);
		writer.join();
		benchmark::DoNotOptimize(in.data());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MySocketLoopback64MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
