#pragma once

#include <cstddef>
#include <cstdint>

// One result slot of a batch, 32 bytes. A miss gives object index 0, sub-element 0, distance -1 and
// u = v = 0; a hit on object 0 differs from a miss only by its distance, and so does the hit of an occlusion
// query (BatchedRayTracerRay), which names no object. Bytes 20-31 are not written.
struct BatchedRayTracerResult
{
	int32_t object_index;
	uint32_t sub_elem_index;
	float distance;
	float u;
	float v;
	uint32_t unused[3];
};

static_assert(sizeof(BatchedRayTracerResult) == 32, "a result slot is 32 bytes");
static_assert(offsetof(BatchedRayTracerResult, object_index) == 0, "result slot layout");
static_assert(offsetof(BatchedRayTracerResult, sub_elem_index) == 4, "result slot layout");
static_assert(offsetof(BatchedRayTracerResult, distance) == 8, "result slot layout");
static_assert(offsetof(BatchedRayTracerResult, u) == 12, "result slot layout");
static_assert(offsetof(BatchedRayTracerResult, v) == 16, "result slot layout");
