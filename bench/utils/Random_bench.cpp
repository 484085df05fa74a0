#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

// ns per draw; the 624-word regeneration is amortised over 624 draws.
static void BM_MTwisterGenrandInt32(benchmark::State& state)
{
	MTwister rng(5489);
	for(auto _ : state)
		benchmark::DoNotOptimize(rng.genrand_int32());
}
BENCHMARK(BM_MTwisterGenrandInt32);

static void BM_MTwisterUnitRandom(benchmark::State& state)
{
	MTwister rng(5489);
	for(auto _ : state)
		benchmark::DoNotOptimize(rng.unitRandom());
}
BENCHMARK(BM_MTwisterUnitRandom);

// The standard library's MT19937, for comparison.
static void BM_StdMt19937(benchmark::State& state)
{
	std::mt19937 rng(5489);
	for(auto _ : state)
		benchmark::DoNotOptimize(rng());
}
BENCHMARK(BM_StdMt19937);
