/*
 * Builds a bounding volume hierarchy top-down and reports it node by node through the caller's
 * callbacks. build sorts the object indices by box centroid once per axis; doBuild then prices
 * splits by sweeping those lists, partitions all three and recurses into both halves. At each
 * node, positions [left, right) of the three lists hold the same set of objects, each list sorted
 * along its own axis. The scratch arrays are members shared by the whole recursion, so one builder
 * can run only one build at a time.
 */
#include "geometry/generic/BVHBuilder.h"

#include "geometry/RadixSort.h"

#include <algorithm>
#include <limits>

namespace
{

const unsigned int radix_sort_threshold = 320;
const int max_depth = 59;

float coord(const Vec3<float>& v, int axis)
{
	return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

class CentroidLess
{
public:
	CentroidLess(int axis_, const std::vector<Vec3<float>>& centroids_)
	    : axis(axis_)
	    , centroids(centroids_)
	{
	}
	bool operator()(uint32_t a, uint32_t b) const { return coord(centroids[a], axis) < coord(centroids[b], axis); }

private:
	int axis;
	const std::vector<Vec3<float>>& centroids;
};

void enlarge(qz::AABBox& box, const qz::AABBox& other)
{
	for(int i = 0; i < 3; ++i)
	{
		box.min[i] = std::min(box.min[i], other.min[i]);
		box.max[i] = std::max(box.max[i], other.max[i]);
	}
}

// Inverted infinite bounds, so the first enlarge replaces them with that box's own; w stays 1
// because enlarge touches lanes 0 to 2 only.
qz::AABBox emptyBox()
{
	const float inf = std::numeric_limits<float>::infinity();
	return qz::AABBox(Vec4f(inf, inf, inf, 1), Vec4f(-inf, -inf, -inf, 1));
}

} // namespace

BVHBuilder::BVHBuilder(int leaf_num_object_threshold_, float intersection_cost_)
    : leaf_num_object_threshold(leaf_num_object_threshold_)
    , intersection_cost(intersection_cost_)
{
}

BVHBuilder::~BVHBuilder() {}

void BVHBuilder::build(const qz::AABBox* boxes_, int num, PrintOutput& /*print_output*/, bool /*verbose*/,
                       BVHBuilderCallBacks& callbacks)
{
	if(num <= 0)
		return;
	boxes = boxes_;
	const size_t n = (size_t)num;
	centroids.resize(n);
	for(size_t i = 0; i < n; ++i)
		centroids[i] =
		    Vec3<float>(0.5f * (boxes[i].min[0] + boxes[i].max[0]), 0.5f * (boxes[i].min[1] + boxes[i].max[1]),
		                0.5f * (boxes[i].min[2] + boxes[i].max[2]));
	temp_left.resize(n);
	temp_right.resize(n);
	upper_bounds.resize(n);

	for(int a = 0; a < 3; ++a)
	{
		std::vector<uint32_t>& list = sorted_indices[a];
		list.resize(n);
		for(size_t i = 0; i < n; ++i)
			list[i] = (uint32_t)i;
		if(n >= radix_sort_threshold)
		{
			std::vector<uint32_t> temp(n);
			qz::radixSortByFloatKey(list.data(), temp.data(), n,
			                        [this, a](uint32_t t) { return coord(centroids[t], a); });
		}
		else
			std::sort(list.begin(), list.end(), CentroidLess(a, centroids));
	}

	qz::AABBox root_box = boxes[0];
	for(size_t i = 1; i < n; ++i)
		enlarge(root_box, boxes[i]);

	const uint32_t root = callbacks.createNode();
	doBuild(root_box, root, 0, num, 0, 0, false, callbacks);
}

void BVHBuilder::markLeaf(uint32_t node, int left, int right, int depth, uint32_t parent, bool is_left, int& counter,
                          BVHBuilderCallBacks& callbacks)
{
	callbacks.markLeafNode(node, sorted_indices, left, right, parent, is_left);
	// build does not reset these totals, so a second build with the same builder adds to the first
	// one's.
	++counter;
	leaf_depth_sum += depth;
	max_leaf_depth = std::max(max_leaf_depth, depth);
}

void BVHBuilder::doBuild(const qz::AABBox& box, uint32_t node, int left, int right, int depth, uint32_t parent,
                         bool is_left, BVHBuilderCallBacks& callbacks)
{
	const int m = right - left;
	if(m <= leaf_num_object_threshold || depth > max_depth)
	{
		markLeaf(node, left, right, depth, parent, is_left,
		         depth > max_depth ? num_maxdepth_leaves : num_under_thresh_leaves, callbacks);
		return;
	}

	const float e[3] = {box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]};
	// A box of zero area makes this infinite; the costs then become 0 * inf = NaN, which fails the
	// comparison with best_cost, and the node ends as a leaf.
	const float inv = 1 / (2 * (e[0] * e[1] + e[0] * e[2] + e[1] * e[2]));
	float best_cost = (float)m * intersection_cost;
	int best_axis = -1;
	float best_split = 0;
	for(int a = 0; a < 3; ++a)
	{
		const int b = a == 0 ? 1 : 0;
		const int c = a == 2 ? 1 : 2;
		const float P = 2 * (e[b] + e[c]);
		const float C = 2 * e[b] * e[c];
		const std::vector<uint32_t>& list = sorted_indices[a];

		// This pass stores the running upper bound at each position; the backward pass below keeps
		// the lower bound of the rest, so each boundary is priced in constant time.
		float upper = -std::numeric_limits<float>::infinity();
		for(int k = 0; k < m; ++k)
		{
			upper = std::max(upper, boxes[list[left + k]].max[a]);
			upper_bounds[k] = upper;
		}
		float r = std::numeric_limits<float>::infinity();
		for(int i = right - 2; i >= left; --i)
		{
			r = std::min(r, boxes[list[i + 1]].min[a]);
			const float ci = coord(centroids[list[i]], a);
			// Equal centroids cannot be parted, since the partition below compares by value, so
			// after the sweep's first boundary those between equals are skipped.
			if(i != right - 2 && ci == coord(centroids[list[i + 1]], a))
				continue;
			const float L = (float)(i - left + 1);
			const float R = (float)(right - 1 - i);
			// Surface areas of the node's box cut down along this axis, keeping its full
			// cross-section. For a 2 x 1 x 1 box split on x into halves of two objects each, P =
			// 4, C = 2, SL = SR = 6 and inv = 0.1; with intersection cost 1 the split costs 3.4
			// against 4 for a leaf.
			const float SL = (upper_bounds[i - left] - box.min[a]) * P + C;
			const float SR = (box.max[a] - r) * P + C;
			const float cost = ((L * SL + R * SR) * inv) * intersection_cost + 1;
			if(cost < best_cost)
			{
				best_cost = cost;
				best_axis = a;
				best_split = ci;
			}
		}
	}
	if(best_axis < 0)
	{
		markLeaf(node, left, right, depth, parent, is_left, num_cheaper_nosplit_leaves, callbacks);
		return;
	}

	int num_left = 0;
	for(int a = 0; a < 3; ++a)
	{
		// The partition keeps the relative order, so both halves stay sorted and no level has to
		// sort again.
		std::vector<uint32_t>& list = sorted_indices[a];
		int nl = 0, nr = 0;
		for(int i = left; i < right; ++i)
		{
			const uint32_t t = list[i];
			if(coord(centroids[t], best_axis) <= best_split)
				temp_left[nl++] = t;
			else
				temp_right[nr++] = t;
		}
		// The counts are the same on each axis, so the first one decides, before any list is
		// overwritten. Everything lands on the left when best_split is the largest centroid.
		if(a == 0 && (nl == 0 || nl == m))
		{
			markLeaf(node, left, right, depth, parent, is_left, num_could_not_split_leaves, callbacks);
			return;
		}
		std::copy(temp_left.begin(), temp_left.begin() + nl, list.begin() + left);
		std::copy(temp_right.begin(), temp_right.begin() + nr, list.begin() + left + nl);
		num_left = nl;
	}
	const int mid = left + num_left;

	qz::AABBox left_box = emptyBox();
	qz::AABBox right_box = emptyBox();
	for(int i = left; i < mid; ++i)
		enlarge(left_box, boxes[sorted_indices[0][i]]);
	for(int i = mid; i < right; ++i)
		enlarge(right_box, boxes[sorted_indices[0][i]]);

	// Both children are created before either subtree is built, because markInteriorNode needs
	// their indices and must precede their own reports.
	const uint32_t left_node = callbacks.createNode();
	const uint32_t right_node = callbacks.createNode();
	callbacks.markInteriorNode(node, left_node, right_node, left_box, right_box, parent, is_left);
	doBuild(left_box, left_node, left, mid, depth + 1, node, true, callbacks);
	doBuild(right_box, right_node, mid, right, depth + 1, node, false, callbacks);
}
