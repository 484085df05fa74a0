#include "utils/Array2d.h"
#include "utils/InterpolatedTable.h"

#include <benchmark/benchmark.h>

// Per-call cost of InterpolatedTable::getValues: 8 bilinear lookups, as done once per specular scattering event.
// A table of 61 wavelengths by 90 angles, like a tabulated reflectance; the arguments vary per call.
static void BM_InterpolatedTableGetValues(benchmark::State& state)
{
	Array2d<float> values(61, 90);
	for(size_t y = 0; y < values.getHeight(); ++y)
		for(size_t x = 0; x < values.getWidth(); ++x)
			values.elem(x, y) = 0.01f * (float)x + 0.001f * (float)y;
	const InterpolatedTable table(values, 4e-7f, 7e-7f, 0.0f, 1.5707964f);

	float wavelengths[8];
	float out[8];
	float y = 0.0f;
	unsigned int i = 0;
	for(auto _ : state)
	{
		const float base = 400.0f + (float)(i++ & 255) * 1.17f;
		for(int k = 0; k < 8; ++k)
			wavelengths[k] = base + 37.5f * (float)k;
		y += 0.0137f;
		if(y > 1.5707964f)
			y -= 1.5707964f;
		table.getValues(wavelengths, y, out);
		benchmark::DoNotOptimize(out);
	}
}
BENCHMARK(BM_InterpolatedTableGetValues);
