/*
 * Measures table lookups in a measured BRDF at random wavelengths and directions. One adaptive
 * distribution is built per incident bucket, and a running count ties them all to a single flat
 * value table. Queries are drawn before the loop, so random generation is not timed.
 */
#include "materials/AdaptiveMeasuredBRDF.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// AdaptiveMeasuredBRDF::evaluate with 9 incident buckets of 64 x 64 smooth tables and 8 wavelength buckets.
static void BM_AdaptiveMeasuredBRDFEvaluate(benchmark::State& state)
{
	const int num_theta = 9, num_wavelengths = 8;
	std::vector<AdaptiveDistribution2D> distributions;
	uint32_t next = 0;
	for(int t = 0; t < num_theta; ++t)
	{
		Array2d<float> w(64, 64);
		for(int y = 0; y < 64; ++y)
			for(int x = 0; x < 64; ++x)
				w.elem(x, y) = 1.f + std::sin(0.2f * x + t) * std::cos(0.3f * y);
		std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
		// Each distribution is given the number of buckets made before it: if the first made 100,
		// the second gets 100.
		distributions.emplace_back(w, 0.02f, (int)next, buckets);
		for(const auto& band : buckets)
			next += (uint32_t)band.size();
	}
	// One value per bucket and wavelength, so this can be sized only after the last distribution
	// is built.
	std::vector<float> values(next * num_wavelengths, 0.1f);
	const AdaptiveMeasuredBRDF brdf(num_theta, num_wavelengths, distributions, values);
	MTwister rng(1);
	std::vector<float> angles(4 * 1024);
	for(float& a : angles)
		a = rng.unitRandom();
	size_t i = 0;
	for(auto _ : state)
	{
		const float* a = &angles[4 * i];
		// Four random numbers make one query: a wavelength from 400 to 700, two angles up to 1.5,
		// just below a right angle, and one over a full turn.
		benchmark::DoNotOptimize(brdf.evaluate(400.f + 300.f * a[0], 1.5f * a[1], 0.f, 1.5f * a[2], 6.2831855f * a[3]));
		i = (i + 1) & 1023;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdaptiveMeasuredBRDFEvaluate);
