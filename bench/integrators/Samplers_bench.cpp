// Samples per second per thread of each sampler on a small closed room lit by an emitting sphere, and the
// parallel efficiency from 1 to 8 threads (one scene, one sampler per thread, as the render threads run).
#include "tests/integrators/TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <benchmark/benchmark.h>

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
	HYBRID
};

struct Room
{
	Room()
	    : mb(64, 64, 1, 64, 64)
	{
		scene.addClosedBox(2.0f, diffuse(0.6f, 0.0f));
		scene.addSphere(0.3f, Vec3<float>(0.0f, 1.2f, 1.2f), diffuse(0.0f, 20.0f));
		scene.addSphere(0.5f, Vec3<float>(0.5f, 1.0f, -1.0f), diffuse(0.8f, 0.0f));
		scene.build(Vec3<float>(0, -1.5f, 0));
	}
	Scene scene;
	MasterBuffer mb;
};

Room& room()
{
	static Room r;
	return r;
}

std::unique_ptr<PathSampler> makeSampler(Kind kind, ThreadContext& ctx, MTwister& rng, RendererSettings& settings)
{
	Room& r = room();
	settings.bidirectional = kind == PT_BIDI || kind == MLT_BIDI || kind == HYBRID;
	if(kind == PT_UNI || kind == PT_BIDI)
		return std::make_unique<PathTraceRenderer>(ctx, *r.scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
		                                           settings, r.mb, 0.0, 1.0);
	if(kind == HYBRID)
		return std::make_unique<HybridRenderer>(ctx, *r.scene.world, rng, full_film, settings, r.mb, 0.0, 1.0);
	return std::make_unique<MetropolisRenderer>(ctx, *r.scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
	                                            settings, r.mb, 0.0, 1.0);
}

// Per thread: its own context, generator, settings and sampler (built before timing starts).
void BM_Sampler(benchmark::State& state)
{
	const Kind kind = (Kind)state.range(0);
	const int threads = (int)state.range(1);
	std::vector<std::unique_ptr<ThreadContext>> contexts;
	std::vector<std::unique_ptr<MTwister>> rngs;
	std::vector<std::unique_ptr<RendererSettings>> settings;
	std::vector<std::unique_ptr<PathSampler>> samplers;
	for(int t = 0; t < threads; ++t)
	{
		contexts.push_back(std::make_unique<ThreadContext>());
		rngs.push_back(std::make_unique<MTwister>(100 + t));
		settings.push_back(std::make_unique<RendererSettings>());
		samplers.push_back(makeSampler(kind, *contexts.back(), *rngs.back(), *settings.back()));
	}
	const int per_thread = 2000;
	for(auto _ : state)
	{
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
	}
	state.SetItemsProcessed(state.iterations() * per_thread * threads);
	state.counters["samples_per_s_per_thread"] =
	    benchmark::Counter((double)state.iterations() * per_thread, benchmark::Counter::kIsRate);
	samplers.clear();
}
} // namespace

BENCHMARK(BM_Sampler)
    ->ArgNames({"sampler", "threads"})
    ->ArgsProduct({{PT_UNI, PT_BIDI, MLT_UNI, MLT_BIDI, HYBRID}, {1}})
    ->ArgsProduct({{PT_UNI, PT_BIDI}, {2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
