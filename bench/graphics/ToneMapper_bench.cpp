/*
 * Times each tone mapper on one random film from a fixed seed, reusing the output image between
 * passes and reporting wall-clock time.
 */
#include "graphics/Image.h"
#include "graphics/LinearToneMapper.h"
#include "graphics/ReinhardToneMapper.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <memory>

// Tone mapping of a 1920 x 1080 XYZ film (ms per picture).
template <class Mapper>
static void BM_ToneMap(benchmark::State& state, Mapper* raw)
{
	// The captured new expression runs on each call, so this call owns the mapper.
	std::unique_ptr<Mapper> mapper(raw);
	Image in(1920, 1080);
	MTwister rng(1);
	// Values reach up to 4, so the mappers also meet input well above 1.
	for(size_t i = 0; i < in.numPixels(); ++i)
		in.getPixel(i) = Colour3<float>(rng.unitRandom() * 4, rng.unitRandom() * 4, rng.unitRandom() * 4);
	const Matrix3<float> xyz_to_rgb(3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f,
	                                1.0570f);
	Image out;
	for(auto _ : state)
	{
		mapper->toneMapImage(xyz_to_rgb, in, out);
		benchmark::DoNotOptimize(out.getData());
	}
}

BENCHMARK_CAPTURE(BM_ToneMap, Linear, new LinearToneMapper(1.f))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToneMap, Reinhard, new ReinhardToneMapper(1.f, 1.f, 10.f))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
