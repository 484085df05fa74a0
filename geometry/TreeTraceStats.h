#pragma once

#include <cstdint>

// Compile-time switch of the kd-tree's trace counters (num_traces and the per-trace averages that
// printTraceStats prints). Off by default: the queries then contain no counting code at all. Configure with
// -DTAVRIN_TREE_TRACE_STATS=ON to count; counting builds add each query's counts to the tree's counters
// with relaxed atomic additions, so concurrent queries stay safe.
#ifndef TAVRIN_TREE_TRACE_STATS
#define TAVRIN_TREE_TRACE_STATS 0
#endif

namespace qz
{

constexpr bool TREE_TRACE_STATS = TAVRIN_TREE_TRACE_STATS != 0;

// The counts of one query, added to the tree's counters when it ends.
class TraceCounts
{
public:
	uint64_t root_hits = 0;
	uint64_t nodes = 0;
	uint64_t leaves = 0;
	uint64_t tris_considered = 0;
	uint64_t tris_tested = 0;
};

} // namespace qz
