/*
 * Allocates and frees the walk stack.
 */
#include "geometry/ObjectTreePerThreadData.h"

#include "utils/SSE.h"

namespace qz
{

ObjectTreePerThreadData::ObjectTreePerThreadData()
    : stack(static_cast<StackFrame*>(SSE::alignedMalloc(sizeof(StackFrame) * 256, 16)))
    , stack_capacity(256)
    , stamp(0)
{
	// The destructor does not run when a constructor throws, so the stack is freed here.
	try
	{
		hits.reserve(20);
	}
	catch(...)
	{
		SSE::alignedFree(stack);
		throw;
	}
}

ObjectTreePerThreadData::~ObjectTreePerThreadData()
{
	SSE::alignedFree(stack);
}

} // namespace qz
