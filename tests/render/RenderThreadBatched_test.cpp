// Batched render threads through the manager: refusing what cannot run, start/stop cycles (the producers and
// the tracer thread never wait on each other forever), and pictures that agree with the path-trace sampler.
#include "tests/integrators/FilmComparison.h"
#include "tests/integrators/TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/PathTraceRenderer.h"
#include "integrators/RayBatch.h"
#include "render/RenderThreadManager.h"
#include "render/TavrinDriverExcep.h"
#include "utils/Lock.h"
#include "utils/Mutex.h"
#include "utils/PlatformUtils.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <omp.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

class LockedPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override
	{
		Lock lock(mutex);
		lines.push_back(text);
	}
	void printStr(const std::string& text) override { print(text); }
	bool contains(const std::string& text)
	{
		Lock lock(mutex);
		for(const std::string& l : lines)
			if(l.find(text) != std::string::npos)
				return true;
		return false;
	}

private:
	Mutex mutex;
	std::vector<std::string> lines;
};

double samplesIn(MasterBuffer& film)
{
	Lock lock(film.getMutex());
	return film.getNumSamples();
}

// Renders with the manager's batched threads until the film holds n samples; returns its count.
double renderBatched(const Scene& scene, unsigned int threads, unsigned int batch_slots, double n, MasterBuffer& film,
                     unsigned int seed)
{
	LockedPrintOutput out;
	RendererSettings settings = scene.settings;
	settings.batched = true;
	{
		RenderThreadManager manager(batch_slots);
		manager.spawnThreads(*scene.world, threads, full_film, seed, settings, film, out);
		while(samplesIn(film) < n)
			PlatformUtils::Sleep(1);
	}
	return samplesIn(film);
}

} // namespace

TEST(BatchedRenderThreadManager, GpuAndZeroThreadsAreRefusedAndStartNoThreads)
{
	Scene scene;
	cornellBox(scene);
	scene.settings.batched = true;
	MasterBuffer film(4, 4, 1, 4, 4);
	const struct
	{
		bool gpu;
		unsigned int threads;
		std::string error;
	} cases[] = {
	    {true, 2,
	     "ERROR initialising batched ray tracer: Error initialising batched GPU ray tracer: build does not support "
	     "OpenCL or CUDA"},
	    {false, 0, "ERROR initialising batched ray tracer: batched rendering needs at least one render thread."},
	};
	for(const auto& c : cases)
	{
		scene.settings.gpu = c.gpu;
		LockedPrintOutput out;
		RenderThreadManager manager(64);
		try
		{
			manager.spawnThreads(*scene.world, c.threads, full_film, 1, scene.settings, film, out);
			ADD_FAILURE() << "no exception for " << c.error;
		}
		catch(const TavrinDriverExcep& e)
		{
			EXPECT_EQ(e.what(), c.error);
		}
		EXPECT_EQ(manager.getRayBatch(), nullptr);
		EXPECT_EQ(manager.getNumThreads(), 0u);
		EXPECT_FALSE(out.contains("Starting render thread"));
		EXPECT_EQ(out.contains("Using single-level kernel."), c.gpu);
	}
	EXPECT_EQ(samplesIn(film), 0.0);
}

// The batched tracing runs on the render threads: the tracer takes one helper per render thread, whatever
// the OpenMP limit says.
TEST(BatchedTracerTeam, IsTheRenderThreadsWhateverTheOpenMPLimit)
{
	Scene scene;
	cornellBox(scene);
	RendererSettings settings = scene.settings;
	settings.batched = true;
	MasterBuffer film(8, 8, 1, 8, 8);
	const int omp_threads = omp_get_max_threads();
	for(const auto& c : {std::pair<int, unsigned int>(4, 2), std::pair<int, unsigned int>(1, 3)})
	{
		omp_set_num_threads(c.first);
		LockedPrintOutput out;
		RenderThreadManager manager(256);
		manager.spawnThreads(*scene.world, c.second, full_film, 1, settings, film, out);
		const auto* tracer = dynamic_cast<const CPUBatchedRayTracer*>(manager.getBatchedRayTracer());
		ASSERT_NE(tracer, nullptr);
		EXPECT_EQ(tracer->getNumHelpers(), (int)c.second);
	}
	omp_set_num_threads(omp_threads);
}

TEST(BatchedRenderThreadManagerThread, HundredStartStopCyclesWithEightThreadsEnd)
{
	Scene scene;
	cornellBox(scene);
	RendererSettings settings = scene.settings;
	settings.batched = true;
	MasterBuffer film(8, 8, 1, 8, 8);
	for(int cycle = 0; cycle < 100; ++cycle)
	{
		LockedPrintOutput out;
		RenderThreadManager manager(256);
		manager.spawnThreads(*scene.world, 8, full_film, (unsigned int)cycle, settings, film, out);
		ASSERT_NE(manager.getRayBatch(), nullptr);
		// Some cycles end at once, others after the batches went round.
		PlatformUtils::Sleep(cycle % 4);
	}
	// A render that runs long enough to trace takes samples.
	EXPECT_GT(renderBatched(scene, 8, 256, 1000, film, 7), 0.0);
}

// A halt at a sample count: the batched threads start no path the halt does not need and end there, so the film
// holds the halt's count and at most one batch of paths more (not the two batches in flight, nor what a poll's
// delay adds).
TEST(BatchedRenderThreadManagerThread, SamplesPerPixelHaltIsKeptWithinOneBatch)
{
	Scene scene;
	cornellBox(scene);
	RendererSettings settings = scene.settings;
	settings.batched = true;
	const unsigned int slots = 2048; // 1024 paths a batch
	const double limit = 3000;
	for(const unsigned int threads : {1u, 3u})
	{
		SCOPED_TRACE(threads);
		MasterBuffer film(16, 16, 1, 16, 16);
		film.setSampleLimit(limit);
		LockedPrintOutput out;
		{
			RenderThreadManager manager(slots);
			manager.spawnThreads(*scene.world, threads, full_film, 5, settings, film, out);
			// At least 5 minutes: only a render that never reaches the count gets to the end.
			for(int i = 0; i < 300000 && samplesIn(film) < limit; ++i)
				PlatformUtils::Sleep(1);
		}
		EXPECT_GE(samplesIn(film), limit);
		EXPECT_LE(samplesIn(film), limit + slots / 2);
	}
}

TEST(BatchedRenderThreadManagerThread, ThreadRangesOfThreeThreadsAreConsecutive)
{
	unsigned int next = 0;
	for(unsigned int i = 0; i < 3; ++i)
	{
		unsigned int first = 0, count = 0;
		RayBatch::slotRange(RayBatch::NUM_SLOTS, 3, i, first, count);
		EXPECT_EQ(first, next);
		EXPECT_EQ(count, i < 2 ? 524288u / 3 + 1 : 524288u - 2 * (524288u / 3 + 1));
		next = first + count;
	}
	EXPECT_EQ(next, 524288u);
}

// The batched threads' picture equals the path-trace sampler's within noise, for one, two and eight threads. The
// fog box takes 16 seeds a side: with 8, its pixels' variances are estimated too poorly for the allowance (the
// path tracer against itself read 7 of 256 pixels beyond 3 sigma, 9 allowed; with 16, 1 of 256, 6 allowed).
TEST(BatchedRenderThreadsAgreement, MatchesThePathTracerWithOneTwoAndEightThreads)
{
	using Builder = void (*)(Scene&);
	const struct
	{
		const char* name;
		Builder build;
		unsigned int seeds;
	} scenes[] = {{"Cornell box", cornellBox, 8},
	              {"glass sphere", [](Scene& s) { glassSphere(s); }, 8},
	              {"fog box", [](Scene& s) { fogBox(s); }, 16}};
	const unsigned int size = 16;
	const unsigned int n = 80000;
	for(const auto& sc : scenes)
	{
		const FilmStats pt = filmStats(
		    [&](unsigned int seed, MasterBuffer& film)
		    {
			    Scene scene;
			    sc.build(scene);
			    MTwister rng(seed * 7919u);
			    {
				    PathTraceRenderer sampler(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
				                              full_film, scene.settings, film, 0.0, 1.0);
				    for(unsigned int i = 0; i < n; ++i)
					    sampler.run(1.0);
			    }
			    return (double)n;
		    },
		    size, size, seedRange(1, sc.seeds), 4);
		for(unsigned int threads : {1u, 2u, 8u})
		{
			const FilmStats batched = filmStats(
			    [&](unsigned int seed, MasterBuffer& film)
			    {
				    Scene scene;
				    sc.build(scene);
				    return renderBatched(scene, threads, 256, n, film, seed * 131u);
			    },
			    size, size, seedRange(101, sc.seeds), 2);
			const FilmComparison c = compareFilms(batched, pt);
			EXPECT_TRUE(c.pass) << sc.name << ", " << threads << " threads: " << c.report;
			EXPECT_GT(batched.total, 0) << sc.name;
		}
	}
}
