#include "graphics/PerlinNoise.h"

#include "utils/MTwister.h"

int PerlinNoise::p[512];

void PerlinNoise::init()
{
	// A fixed shuffle of 0..255 (Fisher-Yates from a seeded generator), repeated once so that
	// p[i + 1] and p[p[i] + j] never need wrapping.
	int perm[256];
	for(int i = 0; i < 256; ++i)
		perm[i] = i;
	MTwister rng(20240611);
	for(int i = 255; i > 0; --i)
	{
		const int j = (int)(rng.genrand_int32() % (uint64_t)(i + 1));
		const int t = perm[i];
		perm[i] = perm[j];
		perm[j] = t;
	}
	for(int i = 0; i < 256; ++i)
		p[i] = p[i + 256] = perm[i];
}
