/*
 * Draws random unit vectors into a pool at construction and later picks from it. Filling and
 * picking advance the same rng_state, so results depend on the order of calls.
 */
#include "utils/SphereUnitVecPool.h"

#include <cassert>
#include <cmath>

SphereUnitVecPool::SphereUnitVecPool(int n)
    : rng_state{0x330E, 0xABCD, 0x1234}
{
	vectors.reserve(n > 0 ? n : 0);
	for(int i = 0; i < n; ++i)
		vectors.push_back(randomVec());
}

uint32_t SphereUnitVecPool::step()
{
	uint64_t x = (uint64_t)rng_state[0] | ((uint64_t)rng_state[1] << 16) | ((uint64_t)rng_state[2] << 32);
	x = (0x5DEECE66Dull * x + 0xB) & 0xFFFFFFFFFFFFull;
	rng_state[0] = (uint16_t)x;
	rng_state[1] = (uint16_t)(x >> 16);
	rng_state[2] = (uint16_t)(x >> 32);
	return (uint32_t)(x >> 16);
}

float SphereUnitVecPool::randomUnit()
{
	// The conversion to float rounds to 24 significant bits, so a step of 0xFFFFFFFF becomes 2^32
	// and yields exactly 1.
	return (float)step() * 0x1p-32f;
}

Vec3<float> SphereUnitVecPool::randomVec()
{
	for(;;)
	{
		const float u1 = 2.0f * randomUnit() - 1.0f;
		const float u2 = 2.0f * randomUnit() - 1.0f;
		const float u3 = 2.0f * randomUnit() - 1.0f;
		// Points outside the unit ball are redrawn, since keeping the cube's corners would favour
		// their directions.
		const float sum = u1 * u1 + u2 * u2 + u3 * u3;
		// A zero sum has no direction.
		if(sum > 0.0f && sum <= 1.0f)
		{
			const float len = std::sqrt(sum);
			return Vec3<float>(u3 / len, u2 / len, u1 / len);
		}
	}
}

const Vec3<float>& SphereUnitVecPool::getVec()
{
	assert(!vectors.empty());
	return vectors[step() % (uint32_t)vectors.size()];
}
