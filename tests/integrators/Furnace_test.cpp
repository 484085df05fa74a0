// Furnace scenes of known radiance: a closed box of diffuse emitting walls around the camera. With albedo rho
// and emission Le the radiance everywhere is Le / (1 - rho), so (rho 0.5, Le 1) must render as (rho 0, Le 2).
#include "TestScenes.h"

#include "integrators/MLTPathTracer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "integrators/RayRadianceEvaluator.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

Estimate furnace(float rho, float le, bool bidirectional, PathSampler::ILLUMINATION_TYPE type, unsigned int n,
                 unsigned int seed, int max_depth = 10000)
{
	Scene scene;
	scene.settings.bidirectional = bidirectional;
	scene.settings.max_depth = max_depth;
	scene.addClosedBox(2.0f, diffuse(rho, le));
	scene.build();
	MTwister rng(seed);
	std::unique_ptr<PathBuilder> builder;
	if(bidirectional)
		builder = std::make_unique<MultiBidirectionalPathTracer>(scene.context, *scene.world, rng, type, full_film,
		                                                         scene.settings, 0.0, 1.0);
	else
		builder = std::make_unique<MLTPathTracer>(scene.context, *scene.world, rng, type, full_film, scene.settings,
		                                          0.0, 1.0);
	return meanY(*builder, rng, n, bidirectional);
}

void expectAgree(const Estimate& a, const Estimate& b, double rel_tol)
{
	const double sigma = std::sqrt(a.se * a.se + b.se * b.se);
	EXPECT_GT(a.mean, 0);
	EXPECT_NEAR(a.mean, b.mean, std::max(3 * sigma, rel_tol * b.mean))
	    << "means " << a.mean << " and " << b.mean << ", sigma " << sigma;
	EXPECT_NEAR(a.mean / b.mean, 1.0, rel_tol + 3 * sigma / b.mean);
}
} // namespace

TEST(Furnace, UniReflectingEmitterMatchesPureEmitter)
{
	const Estimate emit_only = furnace(0.0f, 2.0f, false, PathSampler::ILLUMINATION_ALL, 4000, 1);
	const Estimate reflecting = furnace(0.5f, 1.0f, false, PathSampler::ILLUMINATION_ALL, 40000, 2);
	expectAgree(reflecting, emit_only, 0.01);
}

TEST(Furnace, BidiReflectingEmitterMatchesPureEmitter)
{
	const Estimate emit_only = furnace(0.0f, 2.0f, true, PathSampler::ILLUMINATION_ALL, 4000, 3);
	const Estimate reflecting = furnace(0.5f, 1.0f, true, PathSampler::ILLUMINATION_ALL, 20000, 4);
	expectAgree(reflecting, emit_only, 0.01);
}

TEST(Furnace, BidiMatchesUni)
{
	const Estimate uni = furnace(0.5f, 1.0f, false, PathSampler::ILLUMINATION_ALL, 20000, 5);
	const Estimate bidi = furnace(0.5f, 1.0f, true, PathSampler::ILLUMINATION_ALL, 20000, 6);
	expectAgree(bidi, uni, 0.015);
}

// The direct and indirect parts add up to all the light, for both builders.
TEST(Furnace, DirectPlusIndirectIsAll)
{
	for(const bool bidi : {false, true})
	{
		const Estimate all = furnace(0.5f, 1.0f, bidi, PathSampler::ILLUMINATION_ALL, 20000, 7);
		const Estimate direct = furnace(0.5f, 1.0f, bidi, PathSampler::ILLUMINATION_DIRECT, 20000, 8);
		const Estimate indirect = furnace(0.5f, 1.0f, bidi, PathSampler::ILLUMINATION_INDIRECT, 20000, 9);
		EXPECT_GT(indirect.mean, 0) << "bidirectional " << bidi;
		const Estimate sum{direct.mean + indirect.mean, std::sqrt(direct.se * direct.se + indirect.se * indirect.se),
		                   0};
		expectAgree(sum, all, 0.015);
	}
}

// A path of at most max_depth + 1 scatters (max_depth + 2 segments from the lens) reads
// Le (1 + rho + ... + rho^(max_depth + 1)), in both builders: in the unidirectional one the light sample at the
// last scatter carries the last term alone, as the path stops before the ray it sampled there; in the
// bidirectional one the joined paths stop at max_depth + 4 vertices, the sensor's and the lens's among them.
TEST(Furnace, ShortMaxDepthReadsTheTruncatedSeries)
{
	for(const bool bidi : {false, true})
	{
		const Estimate unit = furnace(0.0f, 1.0f, bidi, PathSampler::ILLUMINATION_ALL, 4000, 31);
		for(const int max_depth : {0, 1, 2})
		{
			const Estimate e =
			    furnace(0.5f, 1.0f, bidi, PathSampler::ILLUMINATION_ALL, 20000, 32 + max_depth, max_depth);
			const double series = 2.0 - std::pow(0.5, max_depth + 1);
			const Estimate expected{unit.mean * series, unit.se * series, 0};
			SCOPED_TRACE((bidi ? "bidirectional, max_depth " : "unidirectional, max_depth ") +
			             std::to_string(max_depth));
			expectAgree(e, expected, 0.01);
		}
	}
}

// The radiance along a ray inside the furnace is Le / (1 - rho) at any wavelength.
TEST(Furnace, RayRadianceEvaluatorGivesTheFurnaceRadiance)
{
	Scene scene;
	scene.settings.bidirectional = false;
	scene.addClosedBox(2.0f, diffuse(0.5f, 1.0f));
	scene.build();
	MTwister rng(17);
	MLTPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings,
	                      0.0, 1.0);
	Ray ray;
	World::makeRay(Vec4f(0.1f, 0.2f, 0.3f, 1), normalise(Vec4f(1, 2, 3, 0)), ray);
	RayRadianceEvaluator evaluator;
	EXPECT_EQ(evaluator.evaluate(*scene.world, scene.context, builder, 550.0f, ray, 0.0, 0.001, 0), 0.0f);
	for(const float wl : {420.0f, 550.0f, 690.0f})
		EXPECT_NEAR(evaluator.evaluate(*scene.world, scene.context, builder, wl, ray, 0.0, 0.0, 40000), 2.0f, 0.06f);
}

// Subpaths longer than the reserved 64 vertices: the vertices' hit records stay valid as the vectors grow. No
// subpath is longer than the longest joined path (max_depth + 4 vertices).
TEST(Furnace, BidiLongPaths)
{
	Scene scene;
	scene.settings.bidirectional = true;
	scene.settings.max_depth = 300;
	scene.addClosedBox(2.0f, diffuse(0.99f, 0.0f));
	scene.addSphere(0.1f, Vec3<float>(0, 1, 0), diffuse(0.0f, 1.0f));
	scene.build();
	MTwister rng(23);
	MultiBidirectionalPathTracer builder(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
	                                     scene.settings, 0.0, 1.0);
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	size_t longest = 0;
	for(int i = 0; i < 80; ++i)
	{
		sobol.initSamples(server, true, 0);
		builder.buildPathForSamples(server, splats);
		longest = std::max(longest, std::max(builder.getNumEyeVerts(), builder.getNumLightVerts()));
		for(const ContributionSplat& s : splats)
			EXPECT_TRUE(std::isfinite(s.Y));
	}
	EXPECT_GT(longest, 64u);
	EXPECT_LE(longest, 300u + 4u);
}

// max_depth 0 traces one ray per path, 1 at most two; the direct part never more than two.
TEST(Furnace, UniDepthLimitsBoundTheRaysTraced)
{
	Scene scene;
	scene.settings.bidirectional = false;
	scene.addClosedBox(2.0f, diffuse(0.9f, 0.0f));
	scene.addSphere(0.2f, Vec3<float>(0, 1, 0), diffuse(0.0f, 1.0f));
	scene.build();
	MTwister rng(29);
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	struct Case
	{
		int max_depth;
		PathSampler::ILLUMINATION_TYPE type;
		unsigned int max_rays;
	};
	for(const Case& c : {Case{0, PathSampler::ILLUMINATION_ALL, 1}, Case{1, PathSampler::ILLUMINATION_ALL, 2},
	                     Case{10000, PathSampler::ILLUMINATION_DIRECT, 2}})
	{
		scene.settings.max_depth = c.max_depth;
		MLTPathTracer builder(scene.context, *scene.world, rng, c.type, full_film, scene.settings, 0.0, 1.0);
		unsigned int most = 0;
		for(int i = 0; i < 500; ++i)
		{
			sobol.initSamples(server, false, 0);
			builder.buildPathForSamples(server, splats);
			most = std::max(most, builder.getLastNumRaysTraced());
		}
		EXPECT_EQ(most, c.max_rays) << "max_depth " << c.max_depth;
	}
}
