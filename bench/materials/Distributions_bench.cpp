#include "spectral/AdaptiveDistribution2D.h"
#include "spectral/Distribution2.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Distribution2::sample on a 1024 x 512 table of smooth weights with a bright spot.
static void BM_Distribution2Sample(benchmark::State& state)
{
	const size_t w = 1024, h = 512;
	Array2d<double> weights(w, h);
	for(size_t y = 0; y < h; ++y)
		for(size_t x = 0; x < w; ++x)
		{
			const double dx = (double)x / w - 0.3, dy = (double)y / h - 0.6;
			weights.elem(x, y) = 0.1 + std::exp(-(dx * dx + dy * dy) * 200.0);
		}
	const Distribution2 d("bench", weights);
	MTwister rng(1);
	std::vector<Vec2<float>> u(4096);
	for(Vec2<float>& s : u)
		s = Vec2<float>(rng.unitRandom(), rng.unitRandom());
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(d.sample(u[i]));
		i = (i + 1) & 4095;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Distribution2Sample);

// The environment map's case: a 4096 x 2048 table, threshold 0, with black regions (a black lower half and
// black bands) beside a varying sky.
static void BM_AdaptiveDistribution2DBuild(benchmark::State& state)
{
	const size_t w = 4096, h = 2048;
	Array2d<float> weights(w, h);
	MTwister rng(2);
	for(size_t y = 0; y < h; ++y)
		for(size_t x = 0; x < w; ++x)
		{
			const bool black = y >= h / 2 || (x / 256) % 4 == 1;
			weights.elem(x, y) = black ? 0.f : 0.5f + 0.5f * rng.unitRandom();
		}
	for(auto _ : state)
	{
		std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
		AdaptiveDistribution2D d(weights, 0.f, 0, buckets);
		benchmark::DoNotOptimize(d.getFirstBuckets().data());
	}
}
BENCHMARK(BM_AdaptiveDistribution2DBuild)->Unit(benchmark::kMillisecond);
