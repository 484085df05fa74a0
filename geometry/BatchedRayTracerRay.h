#pragma once

#include <cstddef>
#include <cstring>

// One ray slot of a batch, 32 bytes: world-space origin, the time at which moving objects are placed, and
// the unit direction with a fourth component that chooses the query: 0 asks for the nearest hit at any
// distance, a positive limit for the nearest hit nearer than it (a ray whose nearest hit lies at or beyond
// the limit misses), a negative one -L for whether anything is hit nearer than L (an occlusion query: its
// hit is reported as object 0, sub-element 0, distance 0, u = v = 0). A slot that carries no ray holds the
// dummy ray.
struct BatchedRayTracerRay
{
	float origin[3];
	float time;
	float dir[4];

	static BatchedRayTracerRay dummy()
	{
		return BatchedRayTracerRay{{-666.0f, -666.0f, -666.0f}, -1.0f, {1.0f, 0.0f, 0.0f, 0.0f}};
	}
	// All 32 bytes those of the dummy ray.
	bool isDummy() const
	{
		const BatchedRayTracerRay d = dummy();
		return std::memcmp(this, &d, sizeof(d)) == 0;
	}
};

static_assert(sizeof(BatchedRayTracerRay) == 32, "a ray slot is 32 bytes");
static_assert(offsetof(BatchedRayTracerRay, origin) == 0, "ray slot layout");
static_assert(offsetof(BatchedRayTracerRay, time) == 12, "ray slot layout");
static_assert(offsetof(BatchedRayTracerRay, dir) == 16, "ray slot layout");
