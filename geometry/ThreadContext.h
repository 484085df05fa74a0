#pragma once

#include "geometry/ObjectTreePerThreadData.h"
#include "geometry/TriTreePerThreadData.h"
#include "lang/state/VMState.h"
#include "utils/StopQuery.h"

#include <cstdint>
#include <memory>
#include <vector>

// Per-thread scratch state of a render or build thread, passed by reference to every render-time call
// (ray queries, material and shader evaluation). Owned and used by one thread only; never copied.
// Tracing and shading allocate nothing per call: their working storage is allocated here once.
class ThreadContext
{
public:
	ThreadContext();
	~ThreadContext();

	ThreadContext(const ThreadContext&) = delete;
	ThreadContext& operator=(const ThreadContext&) = delete;

	qz::ObjectTreePerThreadData& getObjectTreeData() { return *object_tree_data; }
	qz::TriTreePerThreadData& getTriTreeData() { return *tri_tree_data; }

	std::vector<uint32_t> scratch;                                 // 64 entries: the point kd-tree's traversal stack
	Lang::VMState vm_state;                                        // the shading language's evaluation state
	std::unique_ptr<qz::ObjectTreePerThreadData> object_tree_data; // non-null for the context's whole life
	std::unique_ptr<qz::TriTreePerThreadData> tri_tree_data;       // non-null for the context's whole life
	const StopQuery* stop_request = nullptr; // asked between preparation passes on a build thread; not owned
};
