// Agreement between the integrators on a small closed room lit by a small emitting sphere (heavy tests).
// Builders: per film region, mean and standard error over independent paths; samplers: the film they leave.
#include "SamplerFilm.h"
#include "TestScenes.h"

#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MLTPathTracer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "integrators/PathTraceRenderer.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));
const int bins = 4;

// Every run uses the same room and only the bidirectional setting differs, so the estimates
// compared are of the same light.
void buildRoom(Scene& scene, bool bidirectional)
{
	scene.settings.bidirectional = bidirectional;
	scene.addClosedBox(2.0f, diffuse(0.6f, 0.0f));
	scene.addSphere(0.3f, Vec3<float>(0.0f, 1.2f, 1.2f), diffuse(0.0f, 20.0f));
	scene.addSphere(0.5f, Vec3<float>(0.5f, 1.0f, -1.0f), diffuse(0.8f, 0.0f));
	scene.build(Vec3<float>(0, -1.5f, 0));
}

// Regions are stored row by row, at by * bins + bx. total_se is measured on whole paths because
// splats of one path can fall in several regions, so the regional errors are not independent.
struct BinnedEstimate
{
	double mean[bins * bins];
	double se[bins * bins];
	double total;
	double total_se;
};

BinnedEstimate binnedY(bool bidirectional, unsigned int n, unsigned int seed)
{
	Scene scene;
	buildRoom(scene, bidirectional);
	MTwister rng(seed);
	std::unique_ptr<PathBuilder> builder;
	if(bidirectional)
		builder = std::make_unique<MultiBidirectionalPathTracer>(
		    scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film, scene.settings, 0.0, 1.0);
	else
		builder = std::make_unique<MLTPathTracer>(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL,
		                                          full_film, scene.settings, 0.0, 1.0);
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	double sum[bins * bins] = {}, sum2[bins * bins] = {}, per_path[bins * bins];
	double tsum = 0, tsum2 = 0;
	for(unsigned int i = 0; i < n; ++i)
	{
		sobol.initSamples(server, bidirectional, 0);
		// Splats of one path are summed before squaring, since they are not independent: two
		// splats of 1 in a region must add 4 to sum2, not 2.
		std::fill(per_path, per_path + bins * bins, 0.0);
		double t = 0;
		// A path that fails to build adds zero but still counts in n; leaving it out of the
		// divisor would make the mean too high.
		if(builder->buildPathForSamples(server, splats))
			for(const ContributionSplat& s : splats)
			{
				// A splat at exactly x = 1 would give column 4, so it is put in column 3, the
				// last.
				const int bx = std::min(bins - 1, (int)(s.x * bins)), by = std::min(bins - 1, (int)(s.y * bins));
				per_path[by * bins + bx] += s.Y;
				t += s.Y;
			}
		for(int b = 0; b < bins * bins; ++b)
		{
			sum[b] += per_path[b];
			sum2[b] += per_path[b] * per_path[b];
		}
		tsum += t;
		tsum2 += t * t;
	}
	BinnedEstimate e;
	for(int b = 0; b < bins * bins; ++b)
	{
		e.mean[b] = sum[b] / n;
		// Rounding can make the variance slightly negative when the values hardly vary, and sqrt
		// would then return NaN. For two paths of 0 and 2 the result is sqrt((2 - 1) / 2), about
		// 0.71.
		e.se[b] = std::sqrt(std::max(0.0, sum2[b] / n - e.mean[b] * e.mean[b]) / n);
	}
	e.total = tsum / n;
	e.total_se = std::sqrt(std::max(0.0, tsum2 / n - e.total * e.total) / n);
	return e;
}

double filmY(const MasterBuffer& mb)
{
	// Green is the channel that holds Y, and the sum runs over all layers.
	double sum = 0;
	for(const Image& layer : mb.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			sum += layer.getData()[i].g;
	return sum;
}

// Film total per sample of a sampler run for n samples.
double samplerFilmPerSample(SamplerKind kind, bool bidirectional, unsigned int n, unsigned int seed)
{
	Scene scene;
	buildRoom(scene, bidirectional);
	MasterBuffer mb(8, 8, 1, 8, 8);
	MTwister rng(seed);
	{
		// The inner block destroys the sampler before filmY reads mb, so anything its destructor
		// adds to the film is counted.
		std::unique_ptr<PathSampler> sampler = makeSampler(kind, scene, rng, mb);
		for(unsigned int i = 0; i < n; ++i)
			sampler->run(1.0);
	}
	return filmY(mb) / n;
}
} // namespace

TEST(Agreement, BidiVsUniPerRegion)
{
	const BinnedEstimate uni = binnedY(false, 400000, 11);
	const BinnedEstimate bidi = binnedY(true, 200000, 12);
	// The seeds differ, so the two errors combine by hypot. The ratio may be off by 1 percent plus
	// three combined standard errors.
	EXPECT_NEAR(bidi.total / uni.total, 1.0, 0.01 + 3 * std::hypot(bidi.total_se, uni.total_se) / uni.total);
	for(int b = 0; b < bins * bins; ++b)
	{
		const double sigma = std::hypot(uni.se[b], bidi.se[b]);
		// The larger allowance applies: a region with mean 2 and sigma 0.001 may differ by 0.02,
		// not 0.003.
		EXPECT_NEAR(bidi.mean[b], uni.mean[b], std::max(3 * sigma, 0.01 * uni.mean[b])) << "region " << b;
	}
}

TEST(Agreement, MLTvsPT)
{
	for(const bool bidi : {false, true})
	{
		const unsigned int n = bidi ? 100000 : 300000;
		const double pt = samplerFilmPerSample(PT, bidi, n, 21);
		const double mlt = samplerFilmPerSample(MLT, bidi, n, 22);
		// Neighbouring samples of a Metropolis chain are correlated, so an error computed as in
		// binnedY would not fit; the limit is a fixed 3 percent.
		EXPECT_NEAR(mlt / pt, 1.0, 0.03) << "bidirectional " << bidi;
	}
}

TEST(Agreement, HybridVsPT)
{
	for(const bool bidi : {false, true})
	{
		const unsigned int n = bidi ? 100000 : 300000;
		const double pt = samplerFilmPerSample(PT, bidi, n, 31);
		const double hybrid = samplerFilmPerSample(HYBRID, bidi, n, 32);
		// Only film totals are compared, so light landing in the wrong pixel would not show here.
		EXPECT_NEAR(hybrid / pt, 1.0, 0.03) << "bidirectional " << bidi;
	}
}
