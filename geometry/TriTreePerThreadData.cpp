/*
 * Allocates and frees the per-thread traversal scratch, whose two aligned blocks are released by
 * hand.
 */
#include "geometry/TriTreePerThreadData.h"

#include "utils/SSE.h"

#include <new>

namespace qz
{

TriTreePerThreadData::TriTreePerThreadData()
    : kd_stack(nullptr)
    , kd_stack_size(64)
    , bvh_stack(64, 0)
    , tri_hash(nullptr)
{
	kd_stack = static_cast<StackFrame*>(SSE::alignedMalloc(sizeof(StackFrame) * kd_stack_size, 16));
	try
	{
		tri_hash = new(SSE::alignedMalloc(sizeof(TriHash), 64)) TriHash();
	}
	catch(...)
	{
		// The destructor does not run for a constructor that throws, so the first block has to be
		// freed here.
		SSE::alignedFree(kd_stack);
		throw;
	}
}

TriTreePerThreadData::~TriTreePerThreadData()
{
	SSE::alignedFree(kd_stack);
	SSE::alignedFree(tri_hash);
}

TriTreePerThreadData* allocPerThreadData()
{
	return new TriTreePerThreadData();
}

} // namespace qz
