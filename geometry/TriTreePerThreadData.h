#pragma once

#include <cstdint>
#include <vector>

namespace qz
{

// One entry of the kd-tree traversal stack: a node still to visit and the ray interval inside it.
class StackFrame
{
public:
	uint32_t node;
	float t_min;
	float t_max;
};

// Sixteen triangle indices, all 0xFFFFFFFF after construction; one cache line (64-byte aligned).
class TriHash
{
public:
	TriHash()
	{
		for(int i = 0; i < 16; ++i)
			tris[i] = 0xFFFFFFFFu;
	}
	uint32_t tris[16];
};

// Per-thread scratch of the triangle-tree queries: the traversal stacks, so queries allocate nothing.
// Both trees limit their depth so that at most 63 entries are ever live; a deeper tree needs a larger stack.
class TriTreePerThreadData
{
public:
	TriTreePerThreadData();
	~TriTreePerThreadData();

	TriTreePerThreadData(const TriTreePerThreadData&) = delete;
	TriTreePerThreadData& operator=(const TriTreePerThreadData&) = delete;

	StackFrame* kd_stack; // 64 entries, 16-byte aligned
	uint32_t kd_stack_size;
	std::vector<uint32_t> bvh_stack; // 64 node indices
	TriHash* tri_hash;
};

// A new default-constructed instance, owned by the caller.
TriTreePerThreadData* allocPerThreadData();

} // namespace qz
