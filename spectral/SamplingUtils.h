#pragma once

#include "utils/Vec2.h"

#include <vector>

class MTwister;

// Radical inverses, the scrambled (0,2)-sequence, shuffles and stratified sample sets.
class SamplingUtils
{
public:
	// (bits of n reversed) XOR scramble, times 2^-32.
	static double vanDerCorputRadicalInverse(unsigned int n, unsigned int scramble);
	// The radical inverse of the Sobol generator matrix of the second dimension.
	static double sobolRadicalInverse(unsigned int n, unsigned int scramble);
	// The Larcher-Pillichshammer radical inverse.
	static double lpRadicalInverse(unsigned int n, unsigned int scramble);

	// Point n of the (0,2)-sequence scrambled by (scramble[0] for x, scramble[1] for y).
	static void lowDiscrepSample(unsigned int n, const unsigned int scramble[2], Vec2<float>& out);

	// Shuffles the n points at column + stride * k, k = 0..n-1 (Fisher-Yates, from the end).
	static void shuffleSamples(std::vector<Vec2<float>>& v, MTwister& rng, unsigned int column, unsigned int stride,
	                           unsigned int n);

	// n x n jittered points of the unit square, row-major.
	static void genStratifiedSamples(int n, std::vector<Vec2<float>>& v, MTwister& rng);
	// n jittered numbers of [0, 1).
	static void genStratifiedSamples(int n, std::vector<float>& v, MTwister& rng);
};
