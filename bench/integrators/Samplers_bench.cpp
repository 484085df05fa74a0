// Samples per second per thread of each sampler on the Cornell box, and its parallel efficiency from 1 to 8
// threads (one scene, one sampler per thread, one film, as the render threads run): the per-thread rate at n
// threads over the per-thread rate at 1 thread ("efficiency"; reported when the 1-thread run of that sampler
// ran first in the same invocation, as the argument order makes it).
#include "tests/integrators/TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

enum Kind
{
	PT_UNI,
	PT_BIDI,
	MLT_UNI,
	MLT_BIDI,
	HYBRID,
	NUM_KINDS
};

struct Box
{
	Box()
	    : mb(64, 64, 1, 64, 64)
	{
		cornellBox(scene);
	}
	Scene scene;
	MasterBuffer mb;
};

Box& box()
{
	static Box b;
	return b;
}

// Per-thread rate of each sampler's 1-thread run, 0 until measured.
double single_thread_rate[NUM_KINDS] = {};

std::unique_ptr<PathSampler> makeSampler(Kind kind, ThreadContext& ctx, MTwister& rng, RendererSettings& settings)
{
	Box& b = box();
	settings.bidirectional = kind == PT_BIDI || kind == MLT_BIDI || kind == HYBRID;
	if(kind == PT_UNI || kind == PT_BIDI)
		return std::make_unique<PathTraceRenderer>(ctx, *b.scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
		                                           settings, b.mb, 0.0, 1.0);
	if(kind == HYBRID)
		return std::make_unique<HybridRenderer>(ctx, *b.scene.world, rng, full_film, settings, b.mb, 0.0, 1.0);
	return std::make_unique<MetropolisRenderer>(ctx, *b.scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
	                                            settings, b.mb, 0.0, 1.0);
}

// Per thread: its own context, generator, settings and sampler (built, warm-up included, before timing).
void BM_Sampler(benchmark::State& state)
{
	const Kind kind = (Kind)state.range(0);
	const int threads = (int)state.range(1);
	box();
	std::vector<std::unique_ptr<ThreadContext>> contexts(threads);
	std::vector<std::unique_ptr<MTwister>> rngs(threads);
	std::vector<std::unique_ptr<RendererSettings>> settings(threads);
	std::vector<std::unique_ptr<PathSampler>> samplers(threads);
	{
		std::vector<std::thread> pool;
		for(int t = 0; t < threads; ++t)
			pool.emplace_back(
			    [&, t]
			    {
				    contexts[t] = std::make_unique<ThreadContext>();
				    rngs[t] = std::make_unique<MTwister>(100 + t);
				    settings[t] = std::make_unique<RendererSettings>();
				    samplers[t] = makeSampler(kind, *contexts[t], *rngs[t], *settings[t]);
			    });
		for(std::thread& th : pool)
			th.join();
	}
	const int per_thread = 2000;
	double seconds = 0;
	for(auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		std::vector<std::thread> pool;
		for(int t = 0; t < threads; ++t)
			pool.emplace_back(
			    [&, t]
			    {
				    for(int i = 0; i < per_thread; ++i)
					    samplers[t]->run(1.0);
			    });
		for(std::thread& th : pool)
			th.join();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	const double rate = seconds > 0 ? (double)state.iterations() * per_thread / seconds : 0.0;
	if(threads == 1)
		single_thread_rate[kind] = rate;
	if(single_thread_rate[kind] > 0)
		state.counters["efficiency"] = rate / single_thread_rate[kind];
	state.SetItemsProcessed(state.iterations() * per_thread * threads);
	state.counters["samples_per_s_per_thread"] =
	    benchmark::Counter((double)state.iterations() * per_thread, benchmark::Counter::kIsRate);
	samplers.clear();
}

} // namespace

BENCHMARK(BM_Sampler)
    ->ArgNames({"sampler", "threads"})
    ->ArgsProduct({{PT_UNI, PT_BIDI, MLT_UNI, MLT_BIDI, HYBRID}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
