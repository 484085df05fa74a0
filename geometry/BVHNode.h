#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace qz
{

// One BVH node: the boxes of both children as three SSE rows (left min, left max, right min, right max
// per axis), then the leaf flags (bit 0 left, bit 1 right), the two child fields (node index, or first
// leaf entry for a leaf) and the leaf group counts. Exactly one 64-byte cache line.
class alignas(64) BVHNode
{
public:
	__m128 x;
	__m128 y;
	__m128 z;
	uint32_t flags;
	uint32_t left;
	uint32_t right;
	uint16_t right_num_groups;
	uint16_t left_num_groups;
};

static_assert(sizeof(BVHNode) == 64, "BVHNode must be one cache line");

} // namespace qz
