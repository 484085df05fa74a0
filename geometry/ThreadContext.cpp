/*
 * Allocates one thread's tree traversal data and scratch entries up front and releases them on
 * destruction.
 */
#include "geometry/ThreadContext.h"

ThreadContext::ThreadContext()
    : object_tree_data(std::make_unique<qz::ObjectTreePerThreadData>())
    , tri_tree_data(std::make_unique<qz::TriTreePerThreadData>())
{
	scratch.resize(64, 0);
}

ThreadContext::~ThreadContext()
{
	object_tree_data.reset();
	tri_tree_data.reset();
}
