#pragma once

#include "geometry/DistanceHitInfo.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qz
{

// Traversal state of the object tree for one thread, owned by that thread's ThreadContext: the walk stack,
// the per-object mailbox of query stamps (indexed by object index) and the scratch hit list of the world's
// all-hits queries. A query stamps each object it tests, so an object referenced by several leaves is
// intersected once per query.
class ObjectTreePerThreadData
{
public:
	struct StackFrame
	{
		uint32_t node;
		float t_min;
		float t_max;
	};

	ObjectTreePerThreadData();
	~ObjectTreePerThreadData();

	ObjectTreePerThreadData(const ObjectTreePerThreadData&) = delete;
	ObjectTreePerThreadData& operator=(const ObjectTreePerThreadData&) = delete;

	// Starts a query over objects indexed 0 .. num_objects - 1: grows the mailbox (new entries 0) and
	// advances the stamp. When the stamp wraps to 0 the mailbox is cleared and the stamp restarts at 1, so
	// no stale entry can match.
	void beginQuery(size_t num_objects)
	{
		if(mailbox.size() < num_objects)
			mailbox.resize(num_objects, 0);
		if(++stamp == 0)
		{
			std::fill(mailbox.begin(), mailbox.end(), 0);
			stamp = 1;
		}
	}

	StackFrame* stack;       // stack_capacity entries, 16-byte aligned
	uint32_t stack_capacity; // 256: one entry per tree level at most
	std::vector<int32_t> mailbox;
	std::vector<DistanceHitInfo> hits;
	uint32_t stamp;
};

} // namespace qz
