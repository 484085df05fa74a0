// The batched path tracer: the producer pass (first passes, dummy slots, giving up on commands), the machine's
// failure paths, and its estimator on furnace and absorbing-medium scenes against the path-trace sampler.
#include "MachineSteps.h"
#include "TestScenes.h"

#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "integrators/BatchedPathTracer.h"
#include "integrators/BatchedTracerThread.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/PathTraceRenderer.h"
#include "integrators/PathTracerMachine.h"
#include "integrators/RayBatch.h"
#include "materials/BasicMedium.h"
#include "materials/NullMaterial.h"
#include "materials/Specular.h"
#include "materials/UniformPhaseFunction.h"
#include "spectral/SobolSequence.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/PlatformUtils.h"
#include "utils/ThreadManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

std::vector<ObjectInterface*> objectsOf(const World& world)
{
	return std::vector<ObjectInterface*>(world.objects.begin(), world.objects.end());
}

bool isDummy(const BatchedRayTracerRay& r)
{
	return r.origin[0] == -666.0f && r.origin[1] == -666.0f && r.origin[2] == -666.0f && r.time == -1.0f &&
	       r.dir[0] == 1.0f && r.dir[1] == 0.0f && r.dir[2] == 0.0f && r.dir[3] == 0.0f;
}

// Renders with `threads` producers on their own threads, a tracer thread and a batch of `capacity` slots until
// at least n samples were taken; returns the film's count (the passes' samples and the paths the samplers
// finish when they end).
double renderBatched(const Scene& scene, unsigned int threads, unsigned int capacity, double n, MasterBuffer& film,
                     unsigned int seed)
{
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	tracer.init(objectsOf(*scene.world), out, -1);
	std::atomic<double> total{0};
	{
		RayBatch batch((int)threads, &tracer, capacity);
		ThreadManager tracer_thread;
		tracer_thread.addThread(new BatchedTracerThread(&tracer, &batch, (int)threads));
		std::atomic<bool> stop{false};
		std::vector<std::thread> producers;
		for(unsigned int i = 0; i < threads; ++i)
			producers.emplace_back(
			    [&, i]
			    {
				    ThreadContext context;
				    MTwister rng(seed * 1000 + i);
				    unsigned int first = 0, count = 0;
				    RayBatch::slotRange(capacity, threads, i, first, count);
				    BatchedPathTracer sampler((int)i, (int)first, (int)count, (int)threads, context, *scene.world, rng,
				                              full_film, film, scene.settings, &batch);
				    while(!stop.load())
				    {
					    const unsigned int k = sampler.run(1.0);
					    film.addStats(k);
					    total.fetch_add(k);
				    }
			    });
		while(total.load() < n)
			PlatformUtils::Sleep(1);
		stop.store(true);
		// Ending the tracer releases producers waiting for a batch that will not be traced.
		tracer_thread.killThreadsBlocking();
		for(std::thread& t : producers)
			t.join();
	}
	tracer.shutdown();
	return film.getNumSamples();
}

double renderPT(const Scene& scene, unsigned int n, MasterBuffer& film, unsigned int seed)
{
	ThreadContext context;
	MTwister rng(seed);
	{
		PathTraceRenderer pt(context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings, film,
		                     0.0, 1.0);
		for(unsigned int i = 0; i < n; ++i)
			pt.run(1.0);
	}
	film.addStats(n);
	return n;
}

// Mean Y per sample over the whole film.
double meanY(const MasterBuffer& film, double count)
{
	double y = 0;
	for(const Image& layer : film.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			y += layer.getData()[i].g;
	return y / count;
}

void furnace(Scene& s, float rho, float le)
{
	s.addClosedBox(2.0f, diffuse(rho, le));
	s.build();
}

// The fog box with an invisible (null) ball in the middle: shadow rays and paths, also right after a scatter in
// the fog, pass through its surface.
void fogBoxWithNullBall(Scene& s)
{
	s.addClosedBox(1.0f, diffuse(0.6f, 0.0f));
	s.addCeilingLight(0.3f, Vec3<float>(0, 0.2f, 0.99f), 12.0f);
	s.fillWithMedium(3.0f, 0.1f, 1.5f);
	s.addSphere(0.5f, Vec3<float>(0, 0.2f, 0), Reference<Material>(new NullMaterial()));
	s.build(roomCamera());
}

// The Cornell box, with a null-material box around its middle when null_box: shadow rays cross its surface.
void cornellWithNullBox(Scene& s, bool null_box)
{
	addCornellWalls(s);
	s.addCeilingLight(0.25f, Vec3<float>(0, 0.2f, 0.99f), 15.0f);
	s.addSphere(0.35f, Vec3<float>(-0.4f, 0.4f, -0.65f), diffuse(0.8f, 0.0f));
	if(null_box)
		s.addClosedBox(0.5f, Reference<Material>(new NullMaterial()));
	s.build(roomCamera());
}

// A lit diffuse floor seen through an absorbing medium that fills everything.
void absorbingPlane(Scene& s)
{
	s.fillWithMedium(20.0f, 0.5f, 0.0f);
	quadLightOverPlane(s, 0.7f, 0.5f, 2.0f, 10.0f);
}
} // namespace

TEST(BatchedPathTracer, FirstTwoPassesDoNotWaitAndAWaitingPassGivesUpOnCommands)
{
	Scene scene;
	cornellBox(scene);
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	tracer.init(objectsOf(*scene.world), out, -1);
	{
		MasterBuffer film(8, 8, 1, 8, 8);
		RayBatch batch(1, &tracer, 16);
		ThreadSafeQueue<ThreadMessage*> commands;
		MTwister rng(1);
		// Slots 2..8 of the batch: three machines, the seventh slot always the dummy ray.
		BatchedPathTracer sampler(0, 2, 7, 1, scene.context, *scene.world, rng, full_film, film, scene.settings,
		                          &batch);
		sampler.setCommandQueue(&commands);
		EXPECT_EQ(sampler.getNumMachines(), 3);
		for(unsigned int b = 0; b < 2; ++b)
		{
			EXPECT_EQ(sampler.run(1.0), 0u); // one camera ray per machine, no wait; none has ended yet
			EXPECT_EQ(sampler.getCurrentBatch(), 1 - b);
			const SingleBatch& B = batch.getBatch(b);
			EXPECT_EQ(B.traced.load(), 0);
			for(unsigned int k = 0; k < 3; ++k)
			{
				const BatchedRayTracerRay& camera_ray = B.rays[2 + 2 * k];
				EXPECT_FALSE(isDummy(camera_ray));
				EXPECT_NEAR(camera_ray.origin[1], -0.9f, 0.01f);
				EXPECT_TRUE(isDummy(B.rays[3 + 2 * k]));
			}
			EXPECT_TRUE(isDummy(B.rays[8]));
		}
		// Batch 0 has not been traced: with a command waiting the pass returns 0 on the same batch.
		KillThreadMessage kill;
		commands.enqueue(&kill);
		EXPECT_EQ(sampler.run(1.0), 0u);
		EXPECT_EQ(sampler.getCurrentBatch(), 0u);
		ThreadMessage* m = nullptr;
		commands.dequeue(m);

		ThreadManager tracer_thread;
		tracer_thread.addThread(new BatchedTracerThread(&tracer, &batch, 1));
		sampler.run(1.0);
		EXPECT_EQ(sampler.getCurrentBatch(), 1u);
		tracer_thread.killThreadsBlocking();
		EXPECT_EQ(sampler.run(1.0), 0u); // the tracer has ended
	}
	tracer.shutdown();
}

TEST(BatchedPathTracer, RangesTooSmallForAMachineOnlyWriteDummies)
{
	Scene scene;
	cornellBox(scene);
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	tracer.init(objectsOf(*scene.world), out, -1);
	{
		MasterBuffer film(8, 8, 1, 8, 8);
		RayBatch batch(2, &tracer, 4);
		MTwister rng(1);
		BatchedPathTracer none(0, 0, 0, 2, scene.context, *scene.world, rng, full_film, film, scene.settings, &batch);
		BatchedPathTracer one(1, 3, 1, 2, scene.context, *scene.world, rng, full_film, film, scene.settings, &batch);
		batch.getBatch(0).rays[3] = BatchedRayTracerRay{{1, 2, 3}, 0.5f, {0, 0, 1, 0}};
		EXPECT_EQ(none.run(1.0), 0u);
		EXPECT_EQ(one.run(1.0), 0u);
		EXPECT_EQ(one.getNumMachines(), 0);
		EXPECT_TRUE(isDummy(batch.getBatch(0).rays[3]));
		SingleBatch::Message m;
		EXPECT_TRUE(batch.getBatch(0).tracer_queue.dequeueWithTimeout(0, m));
		EXPECT_TRUE(batch.getBatch(0).tracer_queue.dequeueWithTimeout(0, m));
		EXPECT_EQ(m.code, SingleBatch::WRITTEN);
	}
	tracer.shutdown();
}

TEST(PathTracerMachine, AMissEndsThePathAndAWrongObjectIndexExits)
{
	Scene scene;
	cornellBox(scene);
	MasterBuffer film(4, 4, 1, 4, 4);
	SampleBuffer buffer(2048, film);
	const MachineContext kit(scene, buffer, false);
	const PathTracerMachine::Context& c = kit.c;
	BatchedRayTracerRay rays[2], out[2];
	BatchedRayTracerResult results[2];
	PathTracerMachine machine;
	uint32_t n = 0;
	double ta = 1, tb = 1;
	// A started path is not yet a sample: it counts when it ends.
	EXPECT_EQ(machine.step(c, rays, results, 0, out, n, ta, tb), 0u);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(ta, 0.0);
	EXPECT_EQ(tb, 0.0);
	EXPECT_TRUE(machine.isContinuationPending());

	// The camera ray left the scene: nothing is splatted and the next camera path starts in the same step.
	rays[0] = out[0];
	results[0] = BatchedRayTracerResult{0, 0, -1.0f, 0, 0, {0, 0, 0}};
	n = 0;
	EXPECT_EQ(machine.step(c, rays, results, 0, out, n, ta, tb), 1u);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(buffer.num_samples, 0u);

	rays[0] = out[0];
	results[0] = BatchedRayTracerResult{9999, 0, 1.0f, 0, 0, {0, 0, 0}};
	EXPECT_EXIT(
	    {
		    uint32_t k = 0;
		    machine.step(c, rays, results, 0, out, k, ta, tb);
	    },
	    ::testing::ExitedWithCode(1), "hitinfo.hitobject->getObjectIndex\\(\\) != prev_results.object_index");
}

// An emitting wall that also reflects (rho 0.5, Le 1) has the radiance of a black wall emitting 2: the emission
// MIS weight must not reach the continuing path.
TEST(BatchedPathTracer, FurnaceReflectingEmitterMatchesPureEmitter)
{
	Scene reflecting, pure;
	furnace(reflecting, 0.5f, 1.0f);
	furnace(pure, 0.0f, 2.0f);
	MasterBuffer film_a(8, 8, 1, 8, 8), film_b(8, 8, 1, 8, 8);
	const double a = meanY(film_a, renderBatched(reflecting, 2, 64, 60000, film_a, 1));
	const double b = meanY(film_b, renderBatched(pure, 1, 64, 20000, film_b, 2));
	EXPECT_GT(b, 0);
	EXPECT_NEAR(a / b, 1.0, 0.02);
}

// At a short max_depth the light sample at the last vertex finds all the light there (the path stops before the
// direction it samples), as in the path-trace sampler: (rho 0.5, Le 1) reads Le (1 + ... + rho^(max_depth + 1)).
TEST(BatchedPathTracer, ShortMaxDepthMatchesThePathTracer)
{
	for(const int max_depth : {0, 1})
	{
		Scene scene;
		scene.settings.max_depth = max_depth;
		furnace(scene, 0.5f, 1.0f);
		MasterBuffer film_a(8, 8, 1, 8, 8), film_b(8, 8, 1, 8, 8);
		const double a = meanY(film_a, renderBatched(scene, 2, 64, 40000, film_a, 11 + max_depth));
		const double b = meanY(film_b, renderPT(scene, 40000, film_b, 13 + max_depth));
		EXPECT_GT(b, 0);
		EXPECT_NEAR(a / b, 1.0, 0.02) << "max_depth " << max_depth;
	}
}

// Direct light seen through an absorbing medium is attenuated on both segments, as in the path-trace sampler.
TEST(BatchedPathTracer, DirectLightThroughAnAbsorbingMediumMatchesThePathTracer)
{
	Scene scene;
	absorbingPlane(scene);
	MasterBuffer film_a(8, 8, 1, 8, 8), film_b(8, 8, 1, 8, 8);
	const double a = meanY(film_a, renderBatched(scene, 2, 64, 80000, film_a, 3));
	const double b = meanY(film_b, renderPT(scene, 80000, film_b, 4));
	EXPECT_GT(b, 0);
	EXPECT_NEAR(a / b, 1.0, 0.03);
}

// A closed emitting box filled with a dense fog whose scattering varies strongly with wavelength reads the
// emission, as the empty box does.
TEST(BatchedPathTracer, ChromaticFogInAClosedEmitterLosesNoLight)
{
	Scene empty, fog;
	furnace(empty, 0.0f, 1.0f);
	fog.addClosedBox(2.0f, diffuse(0.0f, 1.0f));
	fog.enclose(4.0f, waterFog(rgbVolume(0.6f, 2.0f, 6.0f)));
	fog.build();
	MasterBuffer film_a(8, 8, 1, 8, 8), film_b(8, 8, 1, 8, 8);
	const double a = meanY(film_a, renderBatched(fog, 2, 64, 20000, film_a, 7));
	const double b = meanY(film_b, renderBatched(empty, 1, 64, 4000, film_b, 8));
	EXPECT_GT(b, 0);
	EXPECT_NEAR(a / b, 1.0, 0.03);
}

// Eight passes of a sampler over 256 machines, the batches traced here in place of the tracer thread; counts the
// slots written with occlusion queries (negative limit) and with bounded nearest-hit queries (positive limit);
// returns the samples the passes finished.
unsigned int countShadowSlots(Scene& scene, int& occlusion, int& bounded)
{
	TracerOver t(*scene.world);
	MasterBuffer film(8, 8, 1, 8, 8);
	RayBatch batch(1, &t.tracer, 512);
	MTwister rng(1);
	unsigned int finished = 0;
	occlusion = bounded = 0;
	{
		BatchedPathTracer sampler(0, 0, 512, 1, scene.context, *scene.world, rng, full_film, film, scene.settings,
		                          &batch);
		for(unsigned int pass = 0; pass < 8; ++pass)
		{
			SingleBatch& B = batch.getBatch(pass & 1);
			if(pass >= 2)
			{
				SingleBatch::Message m;
				EXPECT_TRUE(B.tracer_queue.dequeueWithTimeout(0, m));
				for(unsigned int i = 0; i < 512; ++i)
					CPUBatchedRayTracer::traceRay(t.tracer.getTree(), scene.context, B.rays[i], B.results[i]);
				B.traced.store(1);
				B.producer_queues[0]->enqueue(SingleBatch::Message{SingleBatch::TRACED});
			}
			finished += sampler.run(1.0);
			for(unsigned int i = 0; i < 512; ++i)
			{
				occlusion += B.rays[i].dir[3] < 0;
				bounded += B.rays[i].dir[3] > 0;
			}
		}
		batch.stop();
	}
	return finished;
}

// Shadow rays ask occlusion queries exactly where the world has no surface that lets rays through, bounded
// nearest-hit queries elsewhere; no other ray is bounded.
TEST(BatchedPathTracer, ShadowSlotsAskOcclusionQueriesOnlyWhereNoSurfaceLetsRaysThrough)
{
	for(const bool null_box : {false, true})
	{
		SCOPED_TRACE(null_box ? "null box" : "no null surface");
		Scene scene;
		cornellWithNullBox(scene, null_box);
		EXPECT_EQ(scene.world->anyPotentiallyNullMaterial(), null_box);
		int occlusion = 0, bounded = 0;
		countShadowSlots(scene, occlusion, bounded);
		EXPECT_GT(null_box ? bounded : occlusion, 100);
		EXPECT_EQ(null_box ? occlusion : bounded, 0);
	}
}

// A light sample that can add nothing needs no shadow ray. On the floor that the camera sees, every light point
// lies behind the diffuse floor (a light below it), or shows the floor its back (a light above it facing up).
TEST(BatchedPathTracer, ALightSampleThatCanAddNothingGetsNoShadowRay)
{
	for(const bool above : {false, true})
	{
		SCOPED_TRACE(above ? "light above, facing up" : "light below the floor");
		Scene scene;
		scene.addFloor(10.0f, diffuse(0.5f, 0.0f));
		if(above)
			scene.addQuad(Vec3<float>(-0.5f, -0.5f, 2), Vec3<float>(0.5f, -0.5f, 2), Vec3<float>(0.5f, 0.5f, 2),
			              Vec3<float>(-0.5f, 0.5f, 2), diffuse(0.0f, 10.0f));
		else
			scene.addCeilingLight(0.5f, Vec3<float>(0, 0, -1), 10.0f);
		scene.build(Vec3<float>(0, -5, 1));
		int occlusion = 0, bounded = 0;
		EXPECT_GT(countShadowSlots(scene, occlusion, bounded), 500u);
		EXPECT_EQ(occlusion, 0);
		EXPECT_EQ(bounded, 0);
	}
}

// Occlusion queries for shadow rays change nothing: with and without them the machines splat the same samples,
// bit for bit, also where shadow rays cross a null box (which the trees pass).
TEST(PathTracerMachine, OcclusionShadowsGiveTheSamplesOfNearestHitShadows)
{
	for(const bool null_box : {false, true})
	{
		SCOPED_TRACE(null_box ? "null box" : "no null surface");
		Scene scene;
		cornellWithNullBox(scene, null_box);
		const TracerOver t(*scene.world);
		MasterBuffer film(4, 4, 1, 4, 4);
		std::vector<std::unique_ptr<SampleBuffer>> splats;
		for(const bool occlusion : {false, true})
		{
			splats.push_back(std::make_unique<SampleBuffer>(65536, film));
			const MachineContext kit(scene, *splats.back(), occlusion);
			stepMachines(kit.c, t.tracer.getTree(), 64, 40);
		}
		const SampleBuffer &a = *splats[0], &b = *splats[1];
		ASSERT_GT(a.num_samples, 200u);
		ASSERT_EQ(a.num_samples, b.num_samples);
		int differ = 0;
		for(unsigned int i = 0; i < a.num_samples; ++i)
			differ += a.samples[i].X != b.samples[i].X || a.samples[i].Y != b.samples[i].Y ||
			          a.samples[i].Z != b.samples[i].Z || a.samples[i].x != b.samples[i].x ||
			          a.samples[i].y != b.samples[i].y;
		EXPECT_EQ(differ, 0);
		for(std::unique_ptr<SampleBuffer>& buffer : splats)
			buffer->clear();
	}
}

// A path's light reaches the film as one sample when the path ends, also when its last ray in flight is a shadow
// ray: in a furnace, where every path gathers light, the machines splat once per finished path.
TEST(PathTracerMachine, EveryFinishedPathSplatsOnce)
{
	Scene scene;
	furnace(scene, 0.5f, 1.0f);
	const TracerOver t(*scene.world);
	MasterBuffer film(4, 4, 1, 4, 4);
	SampleBuffer buffer(65536, film);
	const MachineContext kit(scene, buffer, true);
	const unsigned int finished = stepMachines(kit.c, t.tracer.getTree(), 64, 60);
	EXPECT_GT(finished, 200u);
	EXPECT_EQ(buffer.num_samples, finished);
	buffer.clear();
}

// A medium vertex stays the last scattering vertex when the path then passes through a null surface; shadow rays
// blocked by a null surface go on from it.
TEST(BatchedPathTracer, NullSurfacesInFogMatchThePathTracer)
{
	Scene scene;
	fogBoxWithNullBall(scene);
	MasterBuffer film_a(8, 8, 1, 8, 8), film_b(8, 8, 1, 8, 8);
	const double a = meanY(film_a, renderBatched(scene, 2, 64, 100000, film_a, 5));
	const double b = meanY(film_b, renderPT(scene, 100000, film_b, 6));
	EXPECT_GT(b, 0);
	EXPECT_NEAR(a / b, 1.0, 0.03);
}

// The film counts a sample with the whole light of its path. At the default batch size one producer keeps
// 262144 paths in flight: counted when they start, they darken the picture by their share of the samples; only
// counted when they end, the light they gathered so far brightens it. The sampler finishes them when it ends.
// In the pure emitter a path ends at its first hit; in the reflecting one (rho 0.5, Le 1, the same radiance 2)
// most of a path's light is gathered before it ends.
TEST(BatchedPathTracer, HeavyDefaultBatchCountsEveryPathWithAllItsLight)
{
	Scene pure, reflecting, reference;
	furnace(pure, 0.0f, 2.0f);
	furnace(reflecting, 0.5f, 1.0f);
	furnace(reference, 0.0f, 2.0f);
	MasterBuffer film_ref(8, 8, 1, 8, 8);
	const double b = meanY(film_ref, renderPT(reference, 20000, film_ref, 8));
	EXPECT_GT(b, 0);
	for(Scene* s : {&pure, &reflecting})
	{
		MasterBuffer film(8, 8, 1, 8, 8);
		const double a = meanY(film, renderBatched(*s, 1, RayBatch::NUM_SLOTS, 1500000, film, 7));
		EXPECT_NEAR(a / b, 1.0, 0.005) << (s == &pure ? "pure emitter" : "reflecting emitter");
	}
}

// Shadow rays toward a light kilometres from the origin reach it as at the scale of a room: the light point's
// rounding (about 1 mm there) must not read as the light occluding itself. Noise from four seeds a side.
TEST(BatchedPathTracer, DirectLightAtKilometresMatchesRoomScale)
{
	double sum[2] = {0, 0}, sum2[2] = {0, 0};
	const unsigned int seeds = 4;
	for(int k = 0; k < 2; ++k)
	{
		Scene scene;
		scene.settings.max_depth = 1;
		sphereLightOverFloor(scene, k == 0 ? 1.0f : 6000.0f);
		for(unsigned int i = 0; i < seeds; ++i)
		{
			MasterBuffer film(8, 8, 1, 8, 8);
			const double y = meanY(film, renderBatched(scene, 2, 64, 50000, film, 20 + 10 * k + i));
			sum[k] += y;
			sum2[k] += y * y;
		}
	}
	double mean[2], var[2];
	for(int k = 0; k < 2; ++k)
	{
		mean[k] = sum[k] / seeds;
		var[k] = std::max(0.0, sum2[k] / seeds - mean[k] * mean[k]) / (seeds - 1);
	}
	ASSERT_GT(mean[0], 0);
	const double ratio = mean[1] / mean[0];
	const double sigma = std::sqrt(var[1] + ratio * ratio * var[0]) / mean[0];
	std::cout << "kilometres over room scale " << ratio << " +- " << sigma << std::endl;
	EXPECT_LT(std::fabs(ratio - 1), 3 * sigma + 0.005) << ratio << " +- " << sigma;
}
