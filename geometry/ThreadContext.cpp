#include "geometry/ThreadContext.h"

ThreadContext::ThreadContext()
    : tri_tree_data(std::make_unique<qz::TriTreePerThreadData>())
{
	scratch.resize(64, 0);
}

ThreadContext::~ThreadContext() = default;
