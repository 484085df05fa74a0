/*
 * Turns sample indices into evenly spread points, and random draws into shuffles and jittered
 * sets. Each radical inverse forms a 32-bit integer from the bits of n, XORs in the scramble and
 * scales by 2^-32, which a double holds exactly.
 */
#include "spectral/SamplingUtils.h"

#include "utils/MTwister.h"

#include <cstdint>
#include <utility>

namespace
{
constexpr double two_pow_minus_32 = 1.0 / 4294967296.0;

// Swaps halves, then bytes, nibbles, bit pairs and single bits: 1 becomes 0x80000000, which scales
// to 0.5.
uint32_t reverseBits(uint32_t n)
{
	n = (n << 16) | (n >> 16);
	n = ((n & 0x00ff00ffu) << 8) | ((n & 0xff00ff00u) >> 8);
	n = ((n & 0x0f0f0f0fu) << 4) | ((n & 0xf0f0f0f0u) >> 4);
	n = ((n & 0x33333333u) << 2) | ((n & 0xccccccccu) >> 2);
	n = ((n & 0x55555555u) << 1) | ((n & 0xaaaaaaaau) >> 1);
	return n;
}
} // namespace

double SamplingUtils::vanDerCorputRadicalInverse(unsigned int n, unsigned int scramble)
{
	return (double)(reverseBits(n) ^ scramble) * two_pow_minus_32;
}

double SamplingUtils::sobolRadicalInverse(unsigned int n, unsigned int scramble)
{
	uint32_t r = scramble;
	// v is the matrix column for the current bit of n: 0x80000000, 0xC0000000, 0xA0000000 and so
	// on. Unscrambled, n = 2 gives 0.75 and n = 3 gives 0.25.
	for(uint32_t v = 0x80000000u; n != 0; n >>= 1, v ^= v >> 1)
		if(n & 1)
			r ^= v;
	return (double)r * two_pow_minus_32;
}

double SamplingUtils::lpRadicalInverse(unsigned int n, unsigned int scramble)
{
	uint32_t r = scramble;
	// OR in place of XOR fills the columns with ones from the top, so an unscrambled n = 4 gives
	// 0.875.
	for(uint32_t v = 0x80000000u; n != 0; n >>= 1, v |= v >> 1)
		if(n & 1)
			r ^= v;
	return (double)r * two_pow_minus_32;
}

void SamplingUtils::lowDiscrepSample(unsigned int n, const unsigned int scramble[2], Vec2<float>& out)
{
	out.x = (float)vanDerCorputRadicalInverse(n, scramble[0]);
	out.y = (float)sobolRadicalInverse(n, scramble[1]);
}

void SamplingUtils::shuffleSamples(std::vector<Vec2<float>>& v, MTwister& rng, unsigned int column, unsigned int stride,
                                   unsigned int n)
{
	// The n > 1 test stops n = 0, where n - 1 wraps. Column 1 with stride 3 and n = 4 touches only
	// elements 1, 4, 7 and 10.
	for(unsigned int k = n - 1; n > 1 && k >= 1; --k)
	{
		const unsigned int j = (unsigned int)(rng.genrand_int32() % (k + 1));
		std::swap(v[column + stride * k], v[column + stride * j]);
	}
}

void SamplingUtils::genStratifiedSamples(int n, std::vector<Vec2<float>>& v, MTwister& rng)
{
	v.resize((size_t)n * n, Vec2<float>(0, 0));
	const float r = 1.0f / (float)n;
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			const float d = rng.unitRandom();
			const float e = rng.unitRandom();
			// x follows the outer index i: for n = 4, i = 1 and e = 0.5 give x = 0.375.
			v[(size_t)i * n + j] = Vec2<float>((float)((i + e) * (double)r), (float)((j + d) * (double)r));
		}
}

void SamplingUtils::genStratifiedSamples(int n, std::vector<float>& v, MTwister& rng)
{
	v.resize(n);
	const float r = 1.0f / (float)n;
	for(int i = 0; i < n; ++i)
		v[i] = (float)((i + rng.unitRandom()) * (double)r);
}
