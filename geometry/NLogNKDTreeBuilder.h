#pragma once

#include "geometry/AABBox.h"
#include "geometry/BuildList.h"
#include "geometry/KDTreeNode.h"
#include "utils/Vector.h"

#include <cstdint>
#include <vector>

class PrintOutput;

namespace qz
{

class KDTree;

// Surface-area-heuristic kd-tree builder in O(N log N): per axis the triangles' lower and upper box bounds
// are sorted once at the root; children's lists are ordered filters of their parent's, one set of lists
// per depth. Triangles straddling a split go to both children.
// Inside an OpenMP parallel region the two subtrees of a large node are built at once, each into arrays of
// its own that are then appended in order: the tree is the same, node for node, as a build on one thread.
class NLogNKDTreeBuilder
{
public:
	class LowerBound
	{
	public:
		float bound;
		uint32_t tri;
	};
	class UpperBound
	{
	public:
		float bound;
		uint32_t tri;
	};

	// The six sorted lists of the node being processed at one depth, in build storage: the lists of the
	// parallel subtrees go back to the system as soon as they are done with.
	// Pooled lists are those reused node after node by one thread.
	class LayerInfo
	{
	public:
		explicit LayerInfo(bool pooled = false)
		    : lower{BuildList<LowerBound>(pooled), BuildList<LowerBound>(pooled), BuildList<LowerBound>(pooled)}
		    , upper{BuildList<UpperBound>(pooled), BuildList<UpperBound>(pooled), BuildList<UpperBound>(pooled)}
		{
		}
		BuildList<LowerBound> lower[3];
		BuildList<UpperBound> upper[3];
	};

	NLogNKDTreeBuilder();
	~NLogNKDTreeBuilder();

	// Fills nodes from node 1 on and appends to leaf_geom; expects nodes to hold node 0 and the root slot
	// and leaf_geom to be empty. Throws TreeExcep when the tree would exceed the node encoding.
	void build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
	           std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom);

	// Builds the subtree rooted at the existing node node_index from the lists of layer depth.
	void doBuild(PrintOutput& print_output, bool verbose, KDTree& tree, unsigned int node_index, unsigned int depth,
	             unsigned int max_depth, const AABBox& node_box, std::vector<KDTreeNode>& nodes,
	             qz::Vector<uint32_t, 8>& leaf_geom);

	// Nodes above this depth with at least this many triangles build their two subtrees as parallel tasks.
	static constexpr unsigned int PARALLEL_MIN_TRIS = 4096;
	static constexpr unsigned int PARALLEL_MAX_DEPTH = 5;

private:
	class Subtree;
	// Fills the lower and upper lists of axis a from the triangle boxes and sorts them.
	void fillAndSortAxis(LayerInfo& layer, unsigned int a, unsigned int n);
	void buildNode(Subtree& task, unsigned int node_index, unsigned int depth, const AABBox& node_box);
	void makeLeaf(unsigned int node_index, const LayerInfo& layer, BuildList<KDTreeNode>& nodes,
	              BuildList<uint32_t>& leaf_geom);

	PrintOutput* print_output;
	bool verbose;
	KDTree* tree;
	unsigned int max_depth;
	std::vector<LayerInfo> layers;
	qz::Vector<AABBox, 16> tri_boxes;
};

class LowerPred
{
public:
	bool operator()(const NLogNKDTreeBuilder::LowerBound& a, const NLogNKDTreeBuilder::LowerBound& b) const
	{
		return a.bound < b.bound;
	}
};

class UpperPred
{
public:
	bool operator()(const NLogNKDTreeBuilder::UpperBound& a, const NLogNKDTreeBuilder::UpperBound& b) const
	{
		return a.bound < b.bound;
	}
};

} // namespace qz
