#pragma once

#include "geometry/AABBox.h"
#include "geometry/KDTreeNode.h"
#include "utils/Vector.h"

#include <cstdint>
#include <vector>

class PrintOutput;

namespace qz
{

class KDTree;

// The earlier surface-area-heuristic kd-tree builder: the same cost model, rules and node encoding as
// NLogNKDTreeBuilder, so it builds the same tree, but it keeps per depth only the triangles of the node and
// sorts their bounds at every node (O(N log N) per node). Kept for comparison; the tree build does not use it.
class OldKDTreeBuilder
{
public:
	class TriInfo
	{
	public:
		uint32_t tri_index;
		float lower[3];
		float upper[3];
	};
	class SortedBoundInfo
	{
	public:
		float lower;
		float upper;
	};

	// The contract of NLogNKDTreeBuilder::build.
	void build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
	           std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom);

private:
	void doBuild(PrintOutput& print_output, bool verbose, KDTree& tree, unsigned int node_index, unsigned int depth,
	             unsigned int max_depth, const AABBox& node_box, std::vector<std::vector<TriInfo>>& tris,
	             std::vector<SortedBoundInfo>& lower, std::vector<SortedBoundInfo>& upper,
	             std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom);
};

class SortedBoundInfoLowerPred
{
public:
	bool operator()(const OldKDTreeBuilder::SortedBoundInfo& a, const OldKDTreeBuilder::SortedBoundInfo& b) const
	{
		return a.lower < b.lower;
	}
};

class SortedBoundInfoUpperPred
{
public:
	bool operator()(const OldKDTreeBuilder::SortedBoundInfo& a, const OldKDTreeBuilder::SortedBoundInfo& b) const
	{
		return a.upper < b.upper;
	}
};

} // namespace qz
