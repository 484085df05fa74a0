#include "FilmComparison.h"
#include "SamplerFilm.h"
#include "TestScenes.h"

#include "graphics/MasterBuffer.h"
#include "graphics/SampleBuffer.h"
#include "integrators/BatchedBidirPathTracer.h"
#include "integrators/BidirPathTracerMachine.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/RayBatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <vector>

namespace
{

using testscenes::Scene;
using namespace testscenes;

// Traces slots one by one through the world, as the batched tracer fills its results.
class WorldTracer final : public BatchedRayTracer
{
public:
	explicit WorldTracer(const World& w)
	    : world(w)
	{
	}
	void init(const std::vector<ObjectInterface*>&, PrintOutput&, int) override {}
	RayArrays allocRayBatch(int n) override
	{
		return RayArrays(new BatchedRayTracerRay[n], new BatchedRayTracerResult[n]);
	}
	void freeRayBatch(RayArrays a) override
	{
		delete[] a.first;
		delete[] a.second;
	}
	void shutdown() override {}
	void traceRays(int n, const BatchedRayTracerRay* rays, BatchedRayTracerResult* results) override
	{
		for(int i = 0; i < n; ++i)
		{
			const BatchedRayTracerRay& r = rays[i];
			Ray ray;
			World::makeRay(Vec4f(r.origin[0], r.origin[1], r.origin[2], 1), Vec4f(r.dir[0], r.dir[1], r.dir[2], 0),
			               ray);
			FullHitInfo hit;
			const double d = world.traceRay(ray, r.time, context, nullptr, 0xFFFFFFFF, hit);
			BatchedRayTracerResult& out = results[i];
			out = BatchedRayTracerResult{0, 0, -1.0f, 0, 0, {0, 0, 0}};
			if(hit.hit_object)
				out =
				    BatchedRayTracerResult{hit.hit_object->getObjectIndex(), hit.hit_info.sub_elem_index,    (float)d,
				                           hit.hit_info.sub_elem_coords.x,   hit.hit_info.sub_elem_coords.y, {0, 0, 0}};
		}
	}
	const World& world;
	ThreadContext context;
};

// One machine over a small batch of its own, traced between passes.
struct Bench
{
	explicit Bench(Scene& s, unsigned int slots_)
	    : scene(s)
	    , tracer(*s.world)
	    , batch(1, &tracer, slots_)
	    , rng(11)
	    , sobol(0xFFFFFFFFu, 32, rng)
	    , master(32, 32, s.world->getNumLayers(), 32, 32)
	    , samples(2048, master, s.settings.splat_filter.getPointer())
	    , scatter(s.world->getMaxNumScatterSamplesRequired(), 0.0f)
	    , rect(Vec2<double>(0, 0), Vec2<double>(1, 1))
	    , slots(slots_)
	{
	}

	unsigned int step(unsigned int capacity)
	{
		out.clear();
		const unsigned int r = machine.step(0, samples, scatter, 1.0f, sobol, rng, *scene.world, rect, scene.context,
		                                    scene.settings, batch.getBatch(0), 0, out, capacity);
		for(unsigned int j = 0; j < slots; ++j)
			batch.getBatch(0).rays[j] = j < out.size() ? out[j] : BatchedRayTracerRay::dummy();
		tracer.traceRays((int)slots, batch.getBatch(0).rays, batch.getBatch(0).results);
		return r;
	}

	Scene& scene;
	WorldTracer tracer;
	RayBatch batch;
	MTwister rng;
	SobolSequence sobol;
	MasterBuffer master;
	SampleBuffer samples;
	std::vector<float> scatter;
	Rect2<double> rect;
	unsigned int slots;
	BidirPathTracerMachine machine;
	qz::Vector<BatchedRayTracerRay, 16> out;
};

TEST(BidirPathTracerMachine, AdvancesBothSubpathsAndWritesEveryConnection)
{
	Scene s;
	testscenes::cornellBox(s);
	Bench b(s, 256);
	unsigned int finished = 0, long_light = 0;
	for(int pass = 0; pass < 3000 && finished < 100; ++pass)
	{
		const int before = b.machine.getState();
		b.step(256);
		if(before == 1 && b.out.size() > 2)
		{
			// The pass that ended a path: its connections, then the next path's two rays.
			const unsigned int E = b.machine.lastPathEyeVerts(), L = b.machine.lastPathLightVerts();
			ASSERT_GE(E, 2u);
			ASSERT_EQ(b.out.size(), (E - 1) * L + 2);
			long_light += L >= 2;
			++finished;
		}
		else if(b.machine.getState() == 1 && before == 1)
		{
			ASSERT_LE(b.out.size(), 2u);
		}
	}
	EXPECT_EQ(finished, 100u);
	EXPECT_GT(long_light, 10u);
	EXPECT_GT(b.machine.numStrategiesEvaluated(), 0u);
	EXPECT_EQ(b.machine.numStrategiesEvaluatedWithLightVertices(), 0u);
}

TEST(BidirPathTracerMachine, StartWaitsForRoomAndDeferredRaysGoFirst)
{
	// Bright walls and a small light in a corner: the first vertices do not end the path.
	Scene s;
	s.addClosedBox(1.0f, testscenes::diffuse(0.95f, 0.0f));
	s.addSphere(0.05f, Vec3<float>(0.9f, 0.9f, 0.9f), testscenes::diffuse(0.0f, 50.0f));
	s.build();
	Bench b(s, 8);
	EXPECT_EQ(b.step(1), 0u);
	EXPECT_EQ(b.machine.getState(), 0);
	EXPECT_TRUE(b.out.empty());

	EXPECT_EQ(b.step(8), 0u); // a path counts when it ends
	ASSERT_EQ(b.machine.getState(), 1);
	ASSERT_EQ(b.out.size(), 2u);

	// No room for two: the rays built are held back.
	b.out.clear();
	const unsigned int eye_before = b.machine.numEyeVerts();
	b.step(1);
	EXPECT_TRUE(b.out.empty());
	const unsigned int eye_after = b.machine.numEyeVerts();
	EXPECT_EQ(eye_after, eye_before + 1);
	// With room they are written, before any vertex is built.
	b.step(8);
	EXPECT_GE(b.out.size(), 1u);
	EXPECT_EQ(b.machine.numEyeVerts(), eye_after);
}

// A closed room of black walls emitting radiance L: every camera path ends on the first wall it meets, and the
// full eye path, which no connection can make (the lens is a delta vertex), has weight 1. So the film value per
// path is the unidirectional builder's.
TEST(BidirPathTracerMachine, EyePathOnAnEmitterMatchesTheUnidirectionalEstimate)
{
	Scene s;
	s.addClosedBox(1.0f, testscenes::diffuse(0.0f, 2.0f));
	s.build();
	const unsigned int n = 4000;

	MTwister rng(3);
	MLTPathTracer uni(s.context, *s.world, rng, PathSampler::ILLUMINATION_ALL,
	                  Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), s.settings, 0, 1);
	const testscenes::Estimate ref = testscenes::meanY(uni, rng, n, false);

	Bench b(s, 16);
	unsigned int paths = 0;
	double sum = 0;
	while(paths < n)
	{
		paths += b.step(16);
		for(unsigned int i = 0; i < b.samples.num_samples; ++i)
			sum += b.samples.samples[i].Y;
		b.samples.clear();
	}
	const double mean = sum / paths;
	EXPECT_NEAR(mean, ref.mean, 5 * ref.se + 1e-3 * ref.mean) << "reference " << ref.mean;
	EXPECT_EQ(b.machine.numStrategiesEvaluatedWithLightVertices(), 0u);
}

// A closed box of black walls emitting radiance 1, filled (when sigma_s > 0) with fog that scatters without
// absorbing: the radiance is 1 everywhere inside.
void fogFurnace(Scene& s, float sigma_s)
{
	s.addClosedBox(1.0f, testscenes::diffuse(0.0f, 1.0f));
	if(sigma_s > 0)
		s.fillWithMedium(2.0f, 0.0f, sigma_s);
	s.build();
}

// The unidirectional builder's mean Y per path in the empty furnace.
testscenes::Estimate emptyFurnaceY()
{
	Scene empty;
	fogFurnace(empty, 0.0f);
	MTwister rng(3);
	MLTPathTracer uni(empty.context, *empty.world, rng, PathSampler::ILLUMINATION_ALL,
	                  Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), empty.settings, 0, 1);
	return testscenes::meanY(uni, rng, 4000, false);
}

// Closed boxes of black walls emitting radiance 1, empty or filled with fog that scatters without absorbing: the
// radiance is 1 everywhere inside, so the machine's mean per counted sample must read the unidirectional
// builder's empty box. The fog cases give paths of many vertices, every one of which the eye walk reaches.
TEST(BidirPathTracerMachine, FurnacesReadTheEmptyBox)
{
	const testscenes::Estimate ref = emptyFurnaceY();
	ASSERT_GT(ref.mean, 0);

	for(const float sigma_s : {0.0f, 1.0f, 4.0f})
	{
		Scene s;
		fogFurnace(s, sigma_s);
		Bench b(s, 64);
		const unsigned int n = 6000;
		unsigned int counted = 0;
		double sum = 0, sum2 = 0;
		while(counted < n)
		{
			counted += b.step(64);
			// A pass ends at most one path, which splats one sample.
			double y = 0;
			for(unsigned int i = 0; i < b.samples.num_samples; ++i)
				y += b.samples.samples[i].Y;
			b.samples.clear();
			sum += y;
			sum2 += y * y;
		}
		const double mean = sum / counted;
		const double se = std::sqrt(std::max(0.0, sum2 / counted - mean * mean) / counted);
		const double sigma = std::hypot(se, ref.se);
		EXPECT_NEAR(mean / ref.mean, 1.0, 0.01 + 3 * sigma / ref.mean)
		    << "sigma_s " << sigma_s << ": " << mean << " against " << ref.mean << ", sigma " << sigma;
	}
}

// max_depth bounds the subpaths as the bidirectional builder bounds them: the eye subpath reaches the light at
// the longest joined path's last vertex (sensor, lens, max_depth + 1 more, the light), the light subpath joins
// the lens at the latest; in a closed white room some subpaths reach those lengths.
TEST(BidirPathTracerMachine, MaxDepthBoundsBothSubpaths)
{
	for(int max_depth : {0, 1, 3})
	{
		Scene s;
		s.settings.max_depth = max_depth;
		s.addClosedBox(1.0f, testscenes::diffuse(0.95f, 0.0f));
		s.addCeilingLight(0.3f, Vec3<float>(0, 0.2f, 0.99f), 12.0f);
		s.build();
		Bench b(s, 256);
		unsigned int finished = 0, longest_eye = 0, longest_light = 0;
		for(int pass = 0; pass < 20000 && finished < 500; ++pass)
		{
			const int before = b.machine.getState();
			b.step(256);
			if(before == 1 && b.out.size() > 2)
			{
				// The pass that ended a path (its connections, then the next path's two rays).
				longest_eye = std::max(longest_eye, b.machine.lastPathEyeVerts());
				longest_light = std::max(longest_light, b.machine.lastPathLightVerts());
				++finished;
			}
			b.samples.clear();
		}
		ASSERT_EQ(finished, 500u) << "max_depth " << max_depth;
		EXPECT_EQ(longest_eye, (unsigned int)max_depth + 4) << "max_depth " << max_depth;
		EXPECT_EQ(longest_light, (unsigned int)max_depth + 2) << "max_depth " << max_depth;
	}
}

// It leaves its statistics to a derived class: nothing can build it as it is.
static_assert(std::is_abstract_v<BatchedBidirPathTracer>);

class TestBidirSampler final : public BatchedBidirPathTracer
{
public:
	using BatchedBidirPathTracer::BatchedBidirPathTracer;
	std::string getStats(double, double) const override { return std::string(); }
	void resetStats() override {}
};

TEST(BatchedBidirPathTracer, FillsItsSlotsAndAlternatesBatches)
{
	Scene s;
	testscenes::cornellBox(s);
	WorldTracer tracer(*s.world);
	RayBatch batch(2, &tracer, 64);
	MasterBuffer master(32, 32, s.world->getNumLayers(), 32, 32);
	MTwister rng(5);
	const unsigned int first = 20, count = 30;
	TestBidirSampler sampler(1, first, count, 2, s.context, *s.world, rng,
	                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), master, s.settings, &batch,
	                         &tracer);
	EXPECT_EQ(sampler.getNumMachines(), 10u);
	for(unsigned int c = 0; c < 2; ++c)
		for(unsigned int j = 0; j < 64; ++j)
			batch.getBatch(c).rays[j] = BatchedRayTracerRay::dummy();

	unsigned int total = 0;
	for(int pass = 0; pass < 40; ++pass)
	{
		const unsigned int c = sampler.getCurrentBatch();
		total += sampler.run(1.0);
		EXPECT_EQ(sampler.getCurrentBatch(), 1 - c);
		SingleBatch& sb = batch.getBatch(c);
		const unsigned int written = (unsigned int)sampler.getOutputRays().size();
		ASSERT_LE(written, count);
		for(unsigned int j = 0; j < 64; ++j)
		{
			const BatchedRayTracerRay& r = sb.rays[j];
			if(j < first || j >= first + count)
			{
				ASSERT_EQ(r.origin[0], -666.0f) << "slot " << j << " outside the range was written";
			}
			else if(j >= first + written)
			{
				ASSERT_EQ(r.origin[0], 666.0f);
			}
		}
		tracer.traceRays(64, sb.rays, sb.results);
	}
	// Paths count as they end: in 40 passes every machine has ended at least one.
	EXPECT_GE(total, 20u);
}

// A run of a few passes in a fog furnace, where most paths are still in flight when it stops: the film must hold
// the whole light of every sample counted into it once the sampler is gone (the run counts paths as they end,
// the destructor finishes the rest and counts them).
TEST(BatchedBidirPathTracer, AShortRunLeavesTheFurnaceValueOnTheFilm)
{
	const testscenes::Estimate ref = emptyFurnaceY();

	Scene s;
	fogFurnace(s, 4.0f);
	const unsigned int count = 12000;
	WorldTracer tracer(*s.world);
	RayBatch batch(1, &tracer, count);
	MasterBuffer film(32, 32, s.world->getNumLayers(), 32, 32);
	MTwister rng(9);
	{
		TestBidirSampler sampler(0, 0, count, 1, s.context, *s.world, rng,
		                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), film, s.settings, &batch,
		                         &tracer);
		for(int pass = 0; pass < 6; ++pass)
		{
			SingleBatch& sb = batch.getBatch(sampler.getCurrentBatch());
			film.addStats(sampler.run(1.0));
			tracer.traceRays((int)count, sb.rays, sb.results);
		}
	}
	// Two batches of 4000 machines each: every one has started a path.
	ASSERT_GE(film.getNumSamples(), 8000.0);
	double y = 0;
	for(const Image& layer : film.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			y += layer.getData()[i].g;
	const double mean = y / film.getNumSamples();
	// Per-path noise is about a third of the mean here: 3 sigma is under 1.2 %.
	EXPECT_NEAR(mean / ref.mean, 1.0, 0.02) << mean << " against " << ref.mean << " over " << film.getNumSamples();
}

// Renders the scene through the sampler (one producer over a batch of its own, traced between passes) until
// at least n samples are counted; the film's count once the sampler has finished its paths.
FilmRenderer batchedBidirFilm(SceneBuilder build, unsigned int n)
{
	return [=](unsigned int seed, MasterBuffer& film)
	{
		Scene s;
		build(s);
		const unsigned int count = 3000;
		WorldTracer tracer(*s.world);
		RayBatch batch(1, &tracer, count);
		MTwister rng(seed * 7919u + 5u);
		{
			TestBidirSampler sampler(0, 0, count, 1, s.context, *s.world, rng,
			                         Rect2<double>(Vec2<double>(0, 0), Vec2<double>(1, 1)), film, s.settings, &batch,
			                         &tracer);
			while(film.getNumSamples() < n)
			{
				SingleBatch& sb = batch.getBatch(sampler.getCurrentBatch());
				film.addStats(sampler.run(1.0));
				tracer.traceRays((int)count, sb.rays, sb.results);
			}
		}
		return film.getNumSamples();
	};
}

void fogBoxScene(Scene& s)
{
	testscenes::fogBox(s);
}

// Heavy (release stage): the sampler's film against the path-trace sampler's, pixel by pixel over 8 seeds a
// side, on the Cornell box and the fog box.
TEST(BatchedBidirPathTracer, AgreementWithThePathTracerPerPixel)
{
	const struct
	{
		const char* name;
		SceneBuilder build;
	} scenes[] = {{"Cornell box", testscenes::cornellBox}, {"fog box", fogBoxScene}};
	for(const auto& sc : scenes)
	{
		const FilmStats a = filmStats(batchedBidirFilm(sc.build, 600000), 16, 16, seedRange(1, 8), 4);
		const FilmStats b = filmStats(samplerFilm(sc.build, PT, false, 120000), 16, 16, seedRange(101, 8), 4);
		const FilmComparison c = compareFilms(a, b);
		std::cout << sc.name << ": " << c.report << std::endl;
		EXPECT_TRUE(c.pass) << sc.name;
		EXPECT_GT(b.total, 0) << sc.name;
	}
}

} // namespace
