/*
 * Times ImageFilter::convolveImage on random pictures from a fixed seed. The plan and the output
 * image live outside the loop, so anything they keep from one pass is there for the next, and
 * wall-clock time is reported.
 */
#include "graphics/FFTPlan.h"
#include "graphics/Image.h"
#include "graphics/ImageFilter.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

// FFT convolution of a 1024 x 1024 film with the 513 x 513 diffraction filter picture (ms).
static void BM_ConvolveImage(benchmark::State& state)
{
	MTwister rng(1);
	Image in(1024, 1024);
	for(size_t i = 0; i < in.numPixels(); ++i)
		in.getPixel(i) = Colour3<float>(rng.unitRandom(), rng.unitRandom(), rng.unitRandom());
	Image filter(513, 513);
	for(size_t i = 0; i < filter.numPixels(); ++i)
		filter.getPixel(i) = Colour3<float>(rng.unitRandom() * 1e-5f);
	FFTPlan plan;
	Image out;
	for(auto _ : state)
	{
		ImageFilter::convolveImage(in, filter, out, plan);
		benchmark::DoNotOptimize(out.getData());
	}
}

BENCHMARK(BM_ConvolveImage)->Unit(benchmark::kMillisecond)->UseRealTime();
