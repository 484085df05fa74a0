/*
 * Measures three inner steps of spectral rendering: turning wavelength samples into XYZ,
 * generating a 32-dimensional Sobol point, and reading a path's sample vector. Each benchmark
 * seeds its own generator with the same value, so runs repeat the same input. Results pass through
 * DoNotOptimize, since otherwise the compiler could drop the work.
 */
#include "spectral/SampleServer.h"
#include "spectral/SampleServerWrapper.h"
#include "spectral/SingleFreq.h"
#include "spectral/SobolSequence.h"
#include "spectral/SpectralVector.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <vector>

// One path contribution: 8 wavelengths and their radiance values to CIE XYZ.
static void BM_SpectralVectorToXYZ(benchmark::State& state)
{
	MTwister rng(1);
	// Must stay a power of two: the mask n - 1 = 1023 wraps the index from 1023 back to 0 without
	// a division.
	const int n = 1024;
	std::vector<SpectralVector> wavelengths(n), values(n);
	for(int s = 0; s < n; ++s)
		for(int i = 0; i < 8; ++i)
		{
			wavelengths[s][i] = 400.f + 300.f * rng.unitRandom();
			values[s][i] = rng.unitRandom();
		}
	int s = 0;
	for(auto _ : state)
	{
		const SpectralVector& wl = wavelengths[s];
		const SpectralVector& v = values[s];
		Vec3<float> xyz(0, 0, 0);
		for(int i = 0; i < 8; ++i)
			xyz = xyz + SingleFreq::getXYZ_CIE_2DegForWavelen(wl[i]) * (v[i] * 0.142857149f);
		benchmark::DoNotOptimize(xyz);
		s = (s + 1) & (n - 1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpectralVectorToXYZ);

static void BM_SobolPoint32Dims(benchmark::State& state)
{
	MTwister rng(1);
	SobolSequence seq(0xFFFFFFFFu, 32, rng);
	float point[32];
	for(auto _ : state)
	{
		seq.evalPoints(point);
		benchmark::DoNotOptimize(point);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SobolPoint32Dims);

// One path's primary sample vector: 32 Sobol dimensions, then 48 reads of which 16 are drawn on
// demand, as a path tracer's builder consumes them.
static void BM_SampleServerVector(benchmark::State& state)
{
	MTwister rng(1);
	SobolSequence seq(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	for(auto _ : state)
	{
		// Refills the server for each path before a new wrapper starts reading it.
		seq.initSamples(server, false, 0);
		SampleServerWrapper w(server, rng, 0, 1);
		float sum = 0;
		// Each call takes two values, so 24 calls make the 48 reads: the first 16 pairs use up the
		// 32 Sobol values and the last 8 are drawn from the generator.
		for(int i = 0; i < 24; ++i)
			sum += w.nextSamplePair().x;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleServerVector);
