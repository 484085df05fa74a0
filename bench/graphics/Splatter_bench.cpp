/*
 * Times each splatter on the same batch of random samples, drawn once from a fixed seed. The layer
 * is cleared before the loop and not between batches, so clearing is not part of the figure.
 */
#include "graphics/FastSubpixelSplatter.h"
#include "graphics/GaussianSplatter.h"
#include "graphics/Image.h"
#include "graphics/MitchellNetravaliSplatter.h"
#include "graphics/NaiveSplatter.h"
#include "graphics/RadialSplatter.h"
#include "graphics/Sample.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// Splats per second of each splatter: batches of 2048 random samples into a 1024 x 768 layer.
template <class SplatterType>
static void BM_Splat(benchmark::State& state, SplatterType* raw)
{
	// BENCHMARK_CAPTURE evaluates its arguments on each call of the function, so every call
	// receives a new splatter and must own and free it.
	std::unique_ptr<SplatterType> splatter(raw);
	std::vector<Image> layers(1, Image(1024, 768));
	layers[0].zero();
	MTwister rng(1);
	std::vector<Sample> samples(2048);
	for(Sample& s : samples)
	{
		s.X = rng.unitRandom();
		s.Y = rng.unitRandom();
		s.Z = rng.unitRandom();
		s.x = rng.unitRandom();
		s.y = rng.unitRandom();
		s.layer = 0;
	}
	for(auto _ : state)
	{
		splatter->splatSamples(samples.data(), samples.size(), layers);
		// Makes the compiler treat memory as observed, so the pixel writes are not optimised away.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)samples.size());
}

BENCHMARK_CAPTURE(BM_Splat, Naive, new NaiveSplatter());
BENCHMARK_CAPTURE(BM_Splat, FastSubpixel, new FastSubpixelSplatter());
BENCHMARK_CAPTURE(BM_Splat, Gaussian, new GaussianSplatter());
BENCHMARK_CAPTURE(BM_Splat, Radial, new RadialSplatter());
BENCHMARK_CAPTURE(BM_Splat, MitchellNetravali, new MitchellNetravaliSplatter(0.6f, 0.2f));
