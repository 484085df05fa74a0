// The batched path: rays per second of the CPU batched ray tracer over whole 524288-slot batches (Cornell box;
// the Stanford bunny when the shared corpus is present), and samples per second of the batched sampler against
// the path-trace sampler on the Cornell box with the same numbers of render threads (1 to 8).
#include "tests/integrators/TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "integrators/BatchedPathTracer.h"
#include "integrators/BatchedTracerThread.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/PathTraceRenderer.h"
#include "integrators/RayBatch.h"
#include "scene/FormatDecoderPLY.h"
#include "utils/PlatformUtils.h"
#include "utils/ThreadManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace testscenes;

namespace
{
// The whole picture in normalised coordinates, passed to both samplers so that they cover the same
// area.
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

std::vector<ObjectInterface*> objectsOf(const World& world)
{
	return std::vector<ObjectInterface*>(world.objects.begin(), world.objects.end());
}

Scene& cornell()
{
	// Built on first use and kept until exit, so the benchmarks share one scene. The check takes
	// no lock, so call this before starting render threads, as BM_SamplerThreads does.
	static std::unique_ptr<Scene> s;
	if(!s)
	{
		s = std::make_unique<Scene>();
		cornellBox(*s);
	}
	return *s;
}

const std::string bunny_path = std::string(TAVRIN_SHARED_DIR) + "/corpus/models/stanford-bunny/bun_zipper.ply";

// The bunny (scaled to about 1.5 m) on a floor under a light; null without the corpus.
Scene* bunny()
{
	static std::unique_ptr<Scene> s;
	// Without the file s stays null and the check is repeated on the next call; with it the model
	// is loaded once.
	if(!s && std::filesystem::exists(bunny_path))
	{
		s = std::make_unique<Scene>();
		RayMesh* mesh = newAligned<RayMesh>("bunny", false, 0u, 0.0, false, 10.0, false, false, false, false, 1e9);
		FormatDecoderPLY().streamModel(bunny_path, *mesh, 10.0f);
		// Ends the model after the last data has been streamed in and before the mesh joins the
		// scene.
		mesh->endOfModel();
		s->insert(AlignedRef<Geometry, 16>(mesh), frameAt(Vec3<float>(0, 0, 0)), diffuse(0.7f, 0.0f));
		s->addCeilingLight(1.0f, Vec3<float>(0, 0, 4), 10.0f);
		s->build(Vec3<float>(0, -5, 1));
	}
	return s.get();
}

// Rays from o towards random points of the scene's box.
void fillRays(const World& world, const Vec3<float>& o, BatchedRayTracerRay* rays, int n)
{
	qz::AABBox box;
	world.getSceneAABBox(box);
	MTwister rng(1);
	for(int i = 0; i < n; ++i)
	{
		// The target is uniform within the scene's bounding box, so rays head for the scene even
		// when o lies outside it, as it may for the bunny. Neighbouring rays in the array have
		// unrelated directions.
		const Vec4f p(box.min.x + (box.max.x - box.min.x) * rng.unitRandom(),
		              box.min.y + (box.max.y - box.min.y) * rng.unitRandom(),
		              box.min.z + (box.max.z - box.min.z) * rng.unitRandom(), 1.0f);
		const Vec4f d = normalise(Vec4f(p.x - o.x, p.y - o.y, p.z - o.z, 0));
		rays[i] = BatchedRayTracerRay{{o.x, o.y, o.z}, 0.5f, {d.x, d.y, d.z, 0}};
	}
}

void traceBench(benchmark::State& state, const World& world, const Vec3<float>& origin)
{
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	// The tracer is initialised before its arrays are allocated, and the arrays are given back
	// before shutdown. Only the traceRays calls are timed, on the same rays each pass.
	tracer.init(objectsOf(world), out, -1);
	const int n = (int)RayBatch::NUM_SLOTS;
	BatchedRayTracer::RayArrays a = tracer.allocRayBatch(n);
	fillRays(world, origin, a.first, n);
	for(auto _ : state)
		tracer.traceRays(n, a.first, a.second);
	state.counters["rays_per_s"] = benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate);
	tracer.freeRayBatch(a);
	tracer.shutdown();
}

void BM_CPUBatchedTraceCornell(benchmark::State& state)
{
	traceBench(state, *cornell().world, roomCamera());
}

void BM_CPUBatchedTraceBunny(benchmark::State& state)
{
	Scene* s = bunny();
	if(!s)
	{
		// Marks the benchmark as skipped with a message; the function must then return itself, as
		// there is no scene to trace.
		state.SkipWithError("no Stanford bunny in the shared corpus");
		return;
	}
	traceBench(state, *s->world, Vec3<float>(0, -5, 1));
}

// Samples per second: the path-trace sampler (kind 0) or the batched sampler with its tracer thread (kind 1),
// on `threads` render threads; each iteration takes about per_thread samples per thread.
void BM_SamplerThreads(benchmark::State& state)
{
	const bool batched = state.range(0) == 1;
	const unsigned int threads = (unsigned int)state.range(1);
	const Scene& scene = cornell();
	MasterBuffer film(64, 64, 1, 64, 64);
	// The batched share has a fixed part that grows the total with the thread count: 1 thread gets
	// 1,000,000 samples, 8 threads get 650,000 each, 5,200,000 in all. The path-trace sampler does
	// 100,000 per thread.
	const double per_thread = batched ? 400000.0 / threads + 600000.0 : 100000.0;
	double total_samples = 0;
	for(auto _ : state)
	{
		std::atomic<double> total{0};
		if(!batched)
		{
			std::vector<std::thread> pool;
			for(unsigned int t = 0; t < threads; ++t)
				pool.emplace_back(
				    [&, t]
				    {
					    // Each thread has its own context and a generator with its own seed, so
					    // the threads draw different samples; the scene and the film are shared.
					    ThreadContext ctx;
					    MTwister rng(10 + t);
					    PathTraceRenderer pt(ctx, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
					                         scene.settings, film, 0.0, 1.0);
					    for(int i = 0; i < (int)per_thread; ++i)
						    pt.run(1.0);
					    total.fetch_add(per_thread);
				    });
			for(std::thread& t : pool)
				t.join();
		}
		else
		{
			// Setting up the tracer, the batch and the threads happens inside the timed iteration,
			// as does taking them down.
			CPUBatchedRayTracer tracer;
			SilentOutput out;
			tracer.init(objectsOf(*scene.world), out, -1);
			{
				// The batch and the tracer thread hold pointers to the tracer, so this inner block
				// destroys them before tracer.shutdown() is called.
				RayBatch batch((int)threads, &tracer);
				ThreadManager tracer_thread;
				tracer_thread.addThread(new BatchedTracerThread(&tracer, &batch, (int)threads));
				std::atomic<bool> stop{false};
				std::vector<std::thread> pool;
				for(unsigned int t = 0; t < threads; ++t)
					pool.emplace_back(
					    [&, t]
					    {
						    ThreadContext ctx;
						    MTwister rng(10 + t);
						    unsigned int first = 0, count = 0;
						    // Splits the batch's slots among the samplers; thread t works on count
						    // slots starting at first.
						    RayBatch::slotRange(RayBatch::NUM_SLOTS, threads, t, first, count);
						    BatchedPathTracer s((int)t, (int)first, (int)count, (int)threads, ctx, *scene.world, rng,
						                        full_film, film, scene.settings, &batch);
						    while(!stop.load())
							    total.fetch_add(s.run(1.0));
					    });
				// Checks about once a millisecond while the samplers go on, so the total can end
				// above the target. The rate therefore uses the samples really counted, not the
				// target.
				while(total.load() < per_thread * threads)
					PlatformUtils::Sleep(1);
				// The flag is set before the batch is stopped, so a sampler whose run() returns
				// because of batch.stop() finds its loop condition false. The tracer thread is
				// ended only after the samplers have been joined, as they depend on it until then.
				stop.store(true);
				batch.stop();
				for(std::thread& t : pool)
					t.join();
				tracer_thread.killThreadsBlocking();
			}
			tracer.shutdown();
		}
		total_samples += total.load();
	}
	// Divides all samples by the elapsed time, which is wall-clock time because of UseRealTime
	// below. CPU time of the main thread would miss the work of the render threads.
	state.counters["samples_per_s"] = benchmark::Counter(total_samples, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_CPUBatchedTraceCornell)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPUBatchedTraceBunny)->UseRealTime()->Unit(benchmark::kMillisecond);
// Runs both samplers at 1, 2, 4 and 8 threads, eight cases. One iteration each is enough because
// an iteration already takes a large, fixed number of samples.
BENCHMARK(BM_SamplerThreads)
    ->ArgNames({"batched", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
