// The samplers: film samples reach the film (including those still buffered when a sampler ends), the
// Metropolis small-step move, and a Metropolis start on a scene that carries no light.
#include "TestScenes.h"

#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

double filmY(const MasterBuffer& mb)
{
	double sum = 0;
	for(const Image& layer : mb.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			sum += layer.getData()[i].g;
	return sum;
}

struct FurnaceFixture
{
	explicit FurnaceFixture(bool bidirectional, float rho = 0.0f, float le = 2.0f)
	    : mb(16, 16, 1, 16, 16)
	    , rng(1)
	{
		scene.settings.bidirectional = bidirectional;
		scene.addClosedBox(2.0f, diffuse(rho, le));
		scene.build();
	}
	Scene scene;
	MasterBuffer mb;
	MTwister rng;
};
} // namespace

TEST(PathTraceRenderer, FlushesWhenFullAndAtDestruction)
{
	FurnaceFixture f(false);
	double before_end = 0;
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		// One splat per path in this scene.
		for(int i = 0; i < 2048; ++i)
			EXPECT_EQ(r.run(1.0), 1u);
		EXPECT_EQ(r.getFilmBuffer().num_samples, 2048u);
		EXPECT_EQ(filmY(f.mb), 0.0);
		r.run(1.0);
		EXPECT_EQ(r.getFilmBuffer().num_samples, 1u);
		before_end = filmY(f.mb);
		EXPECT_GT(before_end, 0.0);
		for(int i = 0; i < 500; ++i)
			r.run(1.0);
	}
	// The 501 samples left in the buffer reach the film when the sampler ends.
	const double after = filmY(f.mb);
	EXPECT_NEAR(after / before_end, 2549.0 / 2048.0, 0.05);
}

TEST(PathTraceRenderer, ResetDiscardsBufferedSamples)
{
	FurnaceFixture f(false);
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 100; ++i)
			r.run(1.0);
		r.reset();
		EXPECT_EQ(r.getFilmBuffer().num_samples, 0u);
	}
	EXPECT_EQ(filmY(f.mb), 0.0);
}

TEST(PathTraceRenderer, ForegroundAlphaMarksEverySplat)
{
	FurnaceFixture f(false);
	f.scene.settings.render_foreground_alpha = true;
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 200; ++i)
			r.run(1.0);
		const SampleBuffer& buf = r.getFilmBuffer();
		ASSERT_EQ(buf.num_samples, 200u);
		for(unsigned int i = 0; i < buf.num_samples; ++i)
		{
			EXPECT_EQ(buf.samples[i].X, 1.0f); // the box is foreground
			EXPECT_EQ(buf.samples[i].Y, 0.0f);
		}
	}
}

TEST(Metropolis, MutateWrapsAndBoundsTheOffset)
{
	FurnaceFixture f(false);
	f.scene.settings.max_change = 0.1;
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	const float s1 = 0.1f, s2 = 0.005f;
	for(const float v : {0.0f, 0.02f, 0.5f, 0.97f, 0.99999994f})
		for(const float u : {0.0f, 0.1f, 0.25f, 0.4999f, 0.5f, 0.75f, 0.99999f})
		{
			const float r = m.mutate(v, u);
			EXPECT_GE(r, 0.0f);
			EXPECT_LT(r, 1.0f);
			float offset = r - v;
			if(offset > 0.5f)
				offset -= 1.0f;
			if(offset < -0.5f)
				offset += 1.0f;
			EXPECT_LE(std::fabs(offset), s1 - s2 + 1e-5f) << v << " " << u;
			EXPECT_GE(std::fabs(offset), 0.0f);
			if(u < 0.5f)
				EXPECT_GE(offset, -1e-6f);
			else
				EXPECT_LE(offset, 1e-6f);
		}
	// Largest moves at u = 0 (forwards) and u = 0.5 (backwards).
	EXPECT_NEAR(m.mutate(0.5f, 0.0f), 0.5f + s1 - s2, 1e-6);
	EXPECT_NEAR(m.mutate(0.5f, 0.5f), 0.5f - s1 + s2, 1e-6);
	EXPECT_NEAR(m.mutate(0.98f, 0.0f), 0.98f + s1 - s2 - 1.0f, 1e-6);
}

TEST(Metropolis, WarmUpFillsTheMeanAndLeavesALitCurrentPath)
{
	FurnaceFixture f(false);
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	EXPECT_GT(m.getLargeStepCount(), 400000u);
	EXPECT_GT(m.averagePathI(), 0.0);
	EXPECT_FALSE(m.getCurrentPath().splats.empty());
}

TEST(Metropolis, LargeStepCountStopsAtItsCap)
{
	FurnaceFixture f(false);
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	m.setCounters(10, 10, MetropolisRenderer::max_large_step_count, 123.0);
	RayPath path;
	path.samples.setOwner(&m);
	m.randomlyInitPath(path);
	EXPECT_EQ(m.getLargeStepCount(), MetropolisRenderer::max_large_step_count);
	EXPECT_EQ(m.getLuminanceSum(), 123.0);
	EXPECT_EQ(m.getLastLargeStep(), 11u);
}

// No path carries light: the start returns, and the chain runs without splatting anything.
TEST(Metropolis, DarkSceneDoesNotHangTheStart)
{
	FurnaceFixture f(false, 0.0f, 0.0f);
	{
		MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                     f.scene.settings, f.mb, 0.0, 1.0);
		EXPECT_TRUE(m.getCurrentPath().splats.empty());
		for(int i = 0; i < 1000; ++i)
			EXPECT_EQ(m.run(1.0), 1u);
		EXPECT_EQ(m.getFilmBuffer().num_samples, 0u);
	}
	EXPECT_EQ(filmY(f.mb), 0.0);
}

// The weight still held by the current path reaches the film when the sampler ends.
TEST(Metropolis, PendingWeightAndBufferReachTheFilmAtTheEnd)
{
	FurnaceFixture f(false);
	{
		MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                     f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 200; ++i)
			m.run(1.0);
		EXPECT_EQ(filmY(f.mb), 0.0);
		EXPECT_GT(m.getCurrentWeight(), 0.0);
	}
	EXPECT_GT(filmY(f.mb), 0.0);
}

TEST(HybridRenderer, RunCountsOneSampleAndFeedsTheFilm)
{
	FurnaceFixture f(false, 0.5f, 1.0f);
	{
		HybridRenderer h(f.scene.context, *f.scene.world, f.rng, full_film, f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 300; ++i)
			EXPECT_EQ(h.run(1.0), 1u);
	}
	EXPECT_GT(filmY(f.mb), 0.0);
}
