/*
 * Turns a triangle list into a flat kd-tree node array and a leaf index array by recursive
 * splitting. build measures the triangle bounds once; doBuild then picks a plane, filters the
 * triangles into the next depth's list and recurses left before right. The bound arrays are
 * scratch shared by the whole recursion, so a node finishes with them before it descends. The
 * caller's node array must already hold entries 0 and 1, since the root is written at 1 and its
 * left child is appended at 2.
 */
#include "geometry/OldKDTreeBuilder.h"

#include "geometry/KDSplitSearch.h"
#include "geometry/KDTree.h"
#include "geometry/TreeExcep.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>

namespace qz
{

void OldKDTreeBuilder::build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
                             std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom)
{
	const unsigned int max_depth = tree.calcMaxDepth();
	const unsigned int n = tree.numTris();
	// One list per depth is enough because siblings are built one after the other; the forced leaf
	// at max_depth keeps depth + 1 in range.
	std::vector<std::vector<TriInfo>> tris(max_depth + 1);
	tris[0].resize(n);
	for(unsigned int j = 0; j < n; ++j)
	{
		TriInfo& t = tris[0][j];
		t.tri_index = j;
		const Vec3<float>& v0 = tree.triVertPos(j, 0);
		const Vec3<float>& v1 = tree.triVertPos(j, 1);
		const Vec3<float>& v2 = tree.triVertPos(j, 2);
		const float xs[3][3] = {{v0.x, v1.x, v2.x}, {v0.y, v1.y, v2.y}, {v0.z, v1.z, v2.z}};
		for(int a = 0; a < 3; ++a)
		{
			t.lower[a] = std::min(std::min(xs[a][0], xs[a][1]), xs[a][2]);
			t.upper[a] = std::max(std::max(xs[a][0], xs[a][1]), xs[a][2]);
		}
	}
	std::vector<SortedBoundInfo> lower(n), upper(n);
	doBuild(print_output, verbose, tree, 1, 0, max_depth, root_box, tris, lower, upper, nodes, leaf_geom);
}

void OldKDTreeBuilder::doBuild(PrintOutput& print_output, bool verbose, KDTree& tree, unsigned int node_index,
                               unsigned int depth, unsigned int max_depth, const AABBox& node_box,
                               std::vector<std::vector<TriInfo>>& tris, std::vector<SortedBoundInfo>& lower,
                               std::vector<SortedBoundInfo>& upper, std::vector<KDTreeNode>& nodes,
                               qz::Vector<uint32_t, 8>& leaf_geom)
{
	const std::vector<TriInfo>& node_tris = tris[depth];
	const unsigned int N = (unsigned int)node_tris.size();

	if(depth == 5)
	{
		if(verbose)
			print_output.print("\t" + toString(tree.numnodesbuilt) + "/" + "32" + " nodes at depth 5 built.");
		tree.numnodesbuilt++;
	}

	// A leaf lists its triangles by ascending lower x bound, ties by triangle index, as the current builder.
	auto makeLeaf = [&]()
	{
		if((uint64_t)leaf_geom.size() + N >= KDTree::MAX_NUM_LEAF_GEOM)
			throw TreeExcep("kd-tree too large: more than 2^31 leaf geometry entries.");
		// Filtering keeps the index order set up in build, so a stable sort on x alone settles
		// ties by index.
		std::vector<TriInfo> ordered(node_tris);
		std::stable_sort(ordered.begin(), ordered.end(),
		                 [](const TriInfo& x, const TriInfo& y) { return x.lower[0] < y.lower[0]; });
		nodes[node_index] = KDTreeNode::makeLeaf(N, (uint32_t)leaf_geom.size());
		for(const TriInfo& t : ordered)
			leaf_geom.push_back(t.tri_index);
	};

	const float extent[3] = {node_box.max.e[0] - node_box.min.e[0], node_box.max.e[1] - node_box.min.e[1],
	                         node_box.max.e[2] - node_box.min.e[2]};
	const float SA = 2.0f * (extent[0] * extent[1] + extent[0] * extent[2] + extent[1] * extent[2]);
	if(N <= 1 || depth >= max_depth || SA == 0.0f)
	{
		makeLeaf();
		if(depth >= max_depth)
			tree.num_maxdepth_leafs++;
		else
			tree.num_under_thresh_leafs++;
		return;
	}

	KDSplitSearch search(N, SA);

	for(int a = 0; a < 3; ++a)
	{
		const float ea = extent[a];
		if(ea == 0.0f)
			continue;
		const int b = a == 0 ? 1 : 0;
		const int c = a == 2 ? 1 : 2;
		const float box_min = node_box.min.e[a];
		const float box_max = node_box.max.e[a];

		for(unsigned int k = 0; k < N; ++k)
		{
			lower[k].lower = upper[k].lower = node_tris[k].lower[a];
			lower[k].upper = upper[k].upper = node_tris[k].upper[a];
		}
		std::sort(lower.begin(), lower.begin() + N, SortedBoundInfoLowerPred());
		std::sort(upper.begin(), upper.begin() + N, SortedBoundInfoUpperPred());

		search.beginAxis(a, box_min, box_max, extent[b], extent[c]);
		search.offerEmptyMargins(lower[0].lower, upper[N - 1].upper, ea);

		float prev = -3.4028235e38f;
		unsigned int upper_cursor = 0;
		for(unsigned int k = 0; k < N; ++k)
		{
			const float H = lower[k].lower;
			const bool same_as_prev = H == prev;
			prev = H;
			// Triangle bounds are passed down unclipped, so a candidate can lie outside the box.
			// Of equal bounds only the first is used, where k is the number of triangles starting
			// below H.
			if(same_as_prev || !(H >= box_min && H <= box_max))
				continue;
			while(upper_cursor < N && upper[upper_cursor].upper <= H)
				upper_cursor++;
			unsigned int p = 0;
			for(unsigned int j = k; j < N && lower[j].lower == H; ++j)
				if(lower[j].upper == H)
					p++;
			// With intervals [0,2], [1,3] and [2,2], H = 2 gives k = 2 on the left, 3 - 2 = 1 on
			// the right and p = 1 in the plane.
			search.offer(H, k, N - upper_cursor, p);
		}
		unsigned int lower_cursor = 0;
		for(unsigned int m = 0; m < N; ++m)
		{
			// Here the last of equal bounds is used, so that N - m - 1 counts just the triangles
			// ending beyond I.
			if(m + 1 < N && upper[m + 1].upper == upper[m].upper)
				continue;
			const float I = upper[m].upper;
			if(!(I >= box_min && I <= box_max))
				continue;
			while(lower_cursor < N && lower[lower_cursor].lower < I)
				lower_cursor++;
			unsigned int p = 0;
			for(int j = (int)m; j >= 0 && upper[j].upper == I; --j)
				if(upper[j].lower == I)
					p++;
			search.offer(I, lower_cursor, N - m - 1, p);
		}
	}

	// A large enough empty margin overrides the cost result; triangles flat on the plane then go
	// to the occupied side.
	if(search.empty_frac > 0.4f)
	{
		search.best_axis = search.empty_axis;
		search.best_split = search.empty_split;
		search.planar_left = !search.empty_side_low;
		search.best_left = search.empty_side_low ? 0 : N;
		search.best_right = search.empty_side_low ? N : 0;
		tree.num_empty_space_cutoffs++;
	}
	if(search.best_axis < 0)
	{
		makeLeaf();
		tree.num_cheaper_no_split_leafs++;
		return;
	}
	// Both children would receive the full list, so splitting would only repeat this node one
	// level deeper.
	if(search.best_left == N && search.best_right == N)
	{
		makeLeaf();
		tree.num_inseparable_tri_leafs++;
		return;
	}

	const unsigned int a = (unsigned int)search.best_axis;
	const float s = search.best_split;
	AABBox left_box = node_box;
	AABBox right_box = node_box;
	left_box.max.e[a] = s;
	right_box.min.e[a] = s;

	std::vector<TriInfo>& child = tris[depth + 1];
	child.clear();
	// Strict comparisons keep a triangle that merely touches the plane on one side: at s = 2,
	// [0,2] goes left, [1,3] goes both ways and [2,2] follows planar_left.
	for(const TriInfo& t : node_tris)
		if(t.lower[a] < s || (t.lower[a] == s && t.upper[a] == s && search.planar_left))
			child.push_back(t);
	if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
		throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
	// The left child must land at node_index + 1, so its slot is appended before anything else
	// grows the array.
	nodes.push_back(KDTreeNode());
	const size_t num_left = child.size();
	doBuild(print_output, verbose, tree, node_index + 1, depth + 1, max_depth, left_box, tris, lower, upper, nodes,
	        leaf_geom);

	child.clear();
	for(const TriInfo& t : node_tris)
		if(t.upper[a] > s || (t.lower[a] == s && t.upper[a] == s && !search.planar_left))
			child.push_back(t);
	const size_t num_right = child.size();
	if(num_right > 0)
	{
		if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
			throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
		// The right index is known only once the whole left subtree has been appended.
		const uint32_t R = (uint32_t)nodes.size();
		nodes.push_back(KDTreeNode());
		nodes[node_index] = KDTreeNode::makeInterior(s, a, R);
		doBuild(print_output, verbose, tree, R, depth + 1, max_depth, right_box, tris, lower, upper, nodes, leaf_geom);
	}
	else
		nodes[node_index] = KDTreeNode::makeInterior(s, a, 0);

	// Straddling triangles count twice, so a sum below N proves a loss, as with NaN bounds on the
	// split axis, which fail both filters.
	if(num_left + num_right < N)
		print_output.print("UHOH, lost a tri.");
}

} // namespace qz
