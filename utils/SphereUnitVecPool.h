#pragma once

#include "utils/Vec3.h"

#include <cstdint>
#include <vector>

// A pool of random unit vectors, drawn with a 48-bit linear congruential generator from a fixed seed.
class SphereUnitVecPool
{
public:
	// Fills the pool with n vectors from randomVec.
	explicit SphereUnitVecPool(int n);

	// A number in [0, 1] (1 included).
	float randomUnit();
	// A uniformly distributed unit vector.
	Vec3<float> randomVec();
	// A pool entry chosen by one generator step. The pool must not be empty.
	const Vec3<float>& getVec();

private:
	// One step of X = (0x5DEECE66D X + 0xB) mod 2^48; the top 32 bits of the new X.
	uint32_t step();

	std::vector<Vec3<float>> vectors;
	uint16_t rng_state[3]; // least significant word first
};
