#pragma once

#include "geometry/TriTreePerThreadData.h"

#include <cstdint>
#include <vector>

// Per-thread context of a render or build thread, used by one thread only. Every ray query takes the
// calling thread's context and uses only its scratch structures.
class ThreadContext
{
public:
	ThreadContext()
	    : scratch(64)
	    , tri_tree_data(new qz::TriTreePerThreadData())
	{
	}
	~ThreadContext() { delete tri_tree_data; }

	ThreadContext(const ThreadContext&) = delete;
	ThreadContext& operator=(const ThreadContext&) = delete;

	qz::TriTreePerThreadData& getTriTreeData() { return *tri_tree_data; }

	std::vector<uint32_t> scratch; // 64 entries: the point kd-tree's traversal stack
	qz::TriTreePerThreadData* tri_tree_data;
};
