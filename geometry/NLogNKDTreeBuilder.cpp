#include "geometry/NLogNKDTreeBuilder.h"

#include "geometry/KDSplitSearch.h"
#include "geometry/KDTree.h"
#include "geometry/RadixSort.h"
#include "geometry/TreeExcep.h"
#include "utils/Clock.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>

namespace qz
{

namespace
{

inline float lane(const Vec4f& v, unsigned int a)
{
	return v.e[a];
}

template <class Bound, class Pred>
void sortBounds(qz::Vector<Bound, 4>& list)
{
	if(list.size() > 319)
	{
		std::vector<Bound> scratch(list.size());
		radixSortByFloatKey(list.data(), scratch.data(), list.size(), [](const Bound& b) { return b.bound; });
	}
	else
		std::sort(list.begin(), list.end(), Pred());
}

// Ordered filter of src into dst.
template <class Bound, class Keep>
void filterInto(const qz::Vector<Bound, 4>& src, qz::Vector<Bound, 4>& dst, Keep keep)
{
	dst.clear();
	dst.reserve(src.size());
	for(const Bound& b : src)
		if(keep(b.tri))
			dst.push_back(b);
}

} // namespace

NLogNKDTreeBuilder::NLogNKDTreeBuilder() {}

NLogNKDTreeBuilder::~NLogNKDTreeBuilder() {}

void NLogNKDTreeBuilder::build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
                               std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom)
{
	const unsigned int max_depth = tree.calcMaxDepth();
	double timer_start = getCurTimeRealSec();

	const unsigned int n = tree.numTris();
	tri_boxes.resize(n);
	for(unsigned int j = 0; j < n; ++j)
	{
		const Vec3<float>& a = tree.triVertPos(j, 0);
		const Vec3<float>& b = tree.triVertPos(j, 1);
		const Vec3<float>& c = tree.triVertPos(j, 2);
		const __m128 va = _mm_set_ps(1.0f, a.z, a.y, a.x);
		const __m128 vb = _mm_set_ps(1.0f, b.z, b.y, b.x);
		const __m128 vc = _mm_set_ps(1.0f, c.z, c.y, c.x);
		tri_boxes[j].min.v = _mm_min_ps(_mm_min_ps(va, vb), vc);
		tri_boxes[j].max.v = _mm_max_ps(_mm_max_ps(va, vb), vc);
	}

	layers.resize(max_depth + 1);
	for(unsigned int a = 0; a < 3; ++a)
	{
		layers[0].lower[a].resize(n);
		layers[0].upper[a].resize(n);
		for(unsigned int j = 0; j < n; ++j)
		{
			layers[0].lower[a][j].bound = lane(tri_boxes[j].min, a);
			layers[0].lower[a][j].tri = j;
			layers[0].upper[a][j].bound = lane(tri_boxes[j].max, a);
			layers[0].upper[a][j].tri = j;
		}
	}

	timer_start = getCurTimeRealSec();
	for(unsigned int a = 0; a < 3; ++a)
	{
		sortBounds<LowerBound, LowerPred>(layers[0].lower[a]);
		sortBounds<UpperBound, UpperPred>(layers[0].upper[a]);
	}
	if(verbose)
		print_output.print("\t\tSort took " + doubleToString(getCurTimeRealSec() - timer_start, 5) + " s");

	doBuild(print_output, verbose, tree, 1, 0, max_depth, root_box, nodes, leaf_geom);
}

void NLogNKDTreeBuilder::makeLeaf(unsigned int node_index, const LayerInfo& layer, std::vector<KDTreeNode>& nodes,
                                  qz::Vector<uint32_t, 8>& leaf_geom)
{
	const size_t n = layer.lower[0].size();
	if((uint64_t)leaf_geom.size() + n >= KDTree::MAX_NUM_LEAF_GEOM)
		throw TreeExcep("kd-tree too large: more than 2^31 leaf geometry entries.");
	nodes[node_index] = KDTreeNode::makeLeaf((uint32_t)n, (uint32_t)leaf_geom.size());
	for(const LowerBound& b : layer.lower[0])
		leaf_geom.push_back(b.tri);
}

void NLogNKDTreeBuilder::doBuild(PrintOutput& print_output, bool verbose, KDTree& tree, unsigned int node_index,
                                 unsigned int depth, unsigned int max_depth, const AABBox& node_box,
                                 std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom)
{
	LayerInfo& layer = layers[depth];
	const unsigned int N = (unsigned int)layer.lower[0].size();

	if(depth == 5)
	{
		if(verbose)
			print_output.print("\t" + toString(tree.numnodesbuilt) + "/" + "32" + " nodes at depth 5 built.");
		tree.numnodesbuilt++;
	}

	const float ex = lane(node_box.max, 0) - lane(node_box.min, 0);
	const float ey = lane(node_box.max, 1) - lane(node_box.min, 1);
	const float ez = lane(node_box.max, 2) - lane(node_box.min, 2);
	const float extent[3] = {ex, ey, ez};
	const float SA = 2.0f * (ex * ey + ex * ez + ey * ez);

	if(N <= 1 || depth >= max_depth || SA == 0.0f)
	{
		makeLeaf(node_index, layer, nodes, leaf_geom);
		if(depth >= max_depth)
			tree.num_maxdepth_leafs++;
		else
			tree.num_under_thresh_leafs++;
		return;
	}

	// Split search.
	KDSplitSearch search(N, SA);

	for(int a = 0; a < 3; ++a)
	{
		const float ea = extent[a];
		if(ea == 0.0f)
			continue;
		const int b = a == 0 ? 1 : 0;
		const int c = a == 2 ? 1 : 2;
		const float box_min = lane(node_box.min, a);
		const float box_max = lane(node_box.max, a);
		const LowerBound* lower = layer.lower[a].data();
		const UpperBound* upper = layer.upper[a].data();

		search.beginAxis(a, box_min, box_max, extent[b], extent[c]);
		search.offerEmptyMargins(lower[0].bound, upper[N - 1].bound, ea);

		// Sweep of the lower bounds.
		{
			float prev = -3.4028235e38f;
			unsigned int upper_cursor = 0;
			for(unsigned int k = 0; k < N; ++k)
			{
				const float H = lower[k].bound;
				const bool same_as_prev = H == prev;
				prev = H;
				if(same_as_prev)
					continue;
				if(!(H >= box_min && H <= box_max))
					continue;
				while(upper_cursor < N && upper[upper_cursor].bound <= H)
					upper_cursor++;
				const unsigned int l = k;
				const unsigned int r = N - upper_cursor;
				unsigned int p = 0;
				for(unsigned int j = k; j < N && lower[j].bound == H; ++j)
					if(lane(tri_boxes[lower[j].tri].max, a) == H)
						p++;
				search.offer(H, l, r, p);
			}
		}
		// Sweep of the upper bounds.
		{
			unsigned int lower_cursor = 0;
			for(unsigned int m = 0; m < N; ++m)
			{
				if(m + 1 < N && upper[m + 1].bound == upper[m].bound)
					continue;
				const float I = upper[m].bound;
				if(!(I >= box_min && I <= box_max))
					continue;
				while(lower_cursor < N && lower[lower_cursor].bound < I)
					lower_cursor++;
				const unsigned int l = lower_cursor;
				const unsigned int r = N - m - 1;
				unsigned int p = 0;
				for(int j = (int)m; j >= 0 && upper[j].bound == I; --j)
					if(lane(tri_boxes[upper[j].tri].min, a) == I)
						p++;
				search.offer(I, l, r, p);
			}
		}
	}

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
		makeLeaf(node_index, layer, nodes, leaf_geom);
		tree.num_cheaper_no_split_leafs++;
		return;
	}
	if(search.best_left == N && search.best_right == N)
	{
		makeLeaf(node_index, layer, nodes, leaf_geom);
		tree.num_inseparable_tri_leafs++;
		return;
	}

	// Split.
	const unsigned int a = (unsigned int)search.best_axis;
	const float s = search.best_split;
	AABBox left_box = node_box;
	AABBox right_box = node_box;
	left_box.max.e[a] = s;
	right_box.min.e[a] = s;

	LayerInfo& child = layers[depth + 1];
	const size_t room = std::max(search.best_left, search.best_right);
	for(int i = 0; i < 3; ++i)
	{
		child.lower[i].reserve(room);
		child.upper[i].reserve(room);
	}

	const AABBox* boxes = tri_boxes.data();
	const bool planar_left = search.planar_left;
	auto keepLeft = [boxes, a, s, planar_left](uint32_t tri)
	{
		const float lo = boxes[tri].min.e[a];
		const float hi = boxes[tri].max.e[a];
		return lo < s || (lo == s && hi == s && planar_left);
	};
	auto keepRight = [boxes, a, s, planar_left](uint32_t tri)
	{
		const float lo = boxes[tri].min.e[a];
		const float hi = boxes[tri].max.e[a];
		return hi > s || (lo == s && hi == s && !planar_left);
	};

	for(int i = 0; i < 3; ++i)
	{
		filterInto(layer.lower[i], child.lower[i], keepLeft);
		filterInto(layer.upper[i], child.upper[i], keepLeft);
	}
	if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
		throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
	nodes.push_back(KDTreeNode());
	const size_t num_left = child.lower[0].size();
	doBuild(print_output, verbose, tree, node_index + 1, depth + 1, max_depth, left_box, nodes, leaf_geom);

	for(int i = 0; i < 3; ++i)
	{
		filterInto(layer.lower[i], child.lower[i], keepRight);
		filterInto(layer.upper[i], child.upper[i], keepRight);
	}
	const size_t num_right = child.lower[0].size();
	if(num_right > 0)
	{
		if(nodes.size() >= KDTree::MAX_NUM_NODES - 1)
			throw TreeExcep("kd-tree too large: more than 2^29 nodes.");
		const uint32_t R = (uint32_t)nodes.size();
		nodes.push_back(KDTreeNode());
		nodes[node_index] = KDTreeNode::makeInterior(s, a, R);
		doBuild(print_output, verbose, tree, R, depth + 1, max_depth, right_box, nodes, leaf_geom);
	}
	else
		nodes[node_index] = KDTreeNode::makeInterior(s, a, 0);

	if(num_left + num_right < N)
		print_output.print("UHOH, lost a tri.");
}

} // namespace qz
