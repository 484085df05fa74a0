#include "utils/ThreadSafeQueue.h"

#include <benchmark/benchmark.h>

#include <thread>

// Round trips per second between two threads: the caller sends a message, an echo thread
// returns it through a second queue. -1 ends the echo thread.
static void BM_ThreadSafeQueuePingPong(benchmark::State& state)
{
	ThreadSafeQueue<int> to_echo, from_echo;
	std::thread echo(
	    [&]
	    {
		    int x = 0;
		    while(true)
		    {
			    to_echo.dequeue(x);
			    if(x < 0)
				    return;
			    from_echo.enqueue(x + 1);
		    }
	    });

	int x = 0;
	for(auto _ : state)
	{
		to_echo.enqueue(x);
		from_echo.dequeue(x);
	}
	to_echo.enqueue(-1);
	echo.join();
	benchmark::DoNotOptimize(x);
	state.SetItemsProcessed(state.iterations() * 2); // messages, both directions
}
BENCHMARK(BM_ThreadSafeQueuePingPong)->UseRealTime();

// Messages per second streamed one way from a producer to a consumer.
static void BM_ThreadSafeQueueStream(benchmark::State& state)
{
	const int batch = 1024;
	ThreadSafeQueue<int> q;
	for(auto _ : state)
	{
		std::thread producer(
		    [&]
		    {
			    for(int i = 0; i < batch; ++i)
				    q.enqueue(i);
		    });
		int x = 0;
		for(int i = 0; i < batch; ++i)
			q.dequeue(x);
		producer.join();
		benchmark::DoNotOptimize(x);
	}
	state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ThreadSafeQueueStream)->UseRealTime();
