// Construction of the BVH: presorted centroid lists per axis, full-sweep surface area split search.
#include "geometry/BVH.h"

#include "geometry/RadixSort.h"
#include "geometry/RayMesh.h"
#include "geometry/TreeExcep.h"
#include "geometry/TreeUtils.h"
#include "utils/Clock.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <limits>
#include <new>

namespace qz
{

namespace
{

const int BVH_LEAF_SIZE_LIMIT = 4;
// Ranges are split only at depths 0 to 62, so a path holds at most 63 interior nodes and fits the
// traversal's 64-entry stack.
const int BVH_MAX_DEPTH = 62;
// Largest count the 16-bit group fields of a node can hold: 65535 groups, or 262140 triangle
// indices in one leaf.
const int BVH_MAX_GROUPS = 65535;
const size_t BVH_RADIX_THRESHOLD = 320;

inline float lane(const Vec4f& v, int a)
{
	return reinterpret_cast<const float*>(&v)[a];
}

inline float coord(const Vec3<float>& v, int a)
{
	return (&v.x)[a];
}

} // namespace

// Orders triangle indices by one centroid coordinate (strict less-than).
class CenterPredicate
{
public:
	CenterPredicate(int axis_, const std::vector<Vec3<float>>& centroids_)
	    : axis(axis_)
	    , centroids(centroids_)
	{
	}
	bool operator()(uint32_t a, uint32_t b) const { return coord(centroids[a], axis) < coord(centroids[b], axis); }

	int axis;
	const std::vector<Vec3<float>>& centroids;
};

// Prepares what doBuild() works on (triangle boxes, their centres, and one index list per axis
// sorted by centre), sets up the entry record and lets doBuild() append the rest. Triangle boxes
// and index lists are released before the intersect triangles are allocated, which lowers peak
// memory. Running out of memory surfaces as TreeExcep.
void BVH::build(PrintOutput& print_output, bool verbose)
{
	try
	{
		const unsigned int n = numTris();
		if(verbose)
			print_output.print("\tBVH::build()");
		TreeUtils::buildRootAABB(*mesh, root_aabb, print_output, verbose);

		SSE::alignedFree(tri_aabbs);
		tri_aabbs = static_cast<AABBox*>(SSE::alignedMalloc(sizeof(AABBox) * std::max(n, 1u), 16));
		std::vector<Vec3<float>> centroids(n);
		for(unsigned int i = 0; i < n; ++i)
		{
			const Vec3<float>& a = triVertPos(i, 0);
			const Vec3<float>& b = triVertPos(i, 1);
			const Vec3<float>& c = triVertPos(i, 2);
			const __m128 va = _mm_set_ps(1.0f, a.z, a.y, a.x);
			const __m128 vb = _mm_set_ps(1.0f, b.z, b.y, b.x);
			const __m128 vc = _mm_set_ps(1.0f, c.z, c.y, c.x);
			tri_aabbs[i].min.v = _mm_min_ps(_mm_min_ps(va, vb), vc);
			tri_aabbs[i].max.v = _mm_max_ps(_mm_max_ps(va, vb), vc);
			alignas(16) float lo[4], hi[4];
			_mm_store_ps(lo, tri_aabbs[i].min.v);
			_mm_store_ps(hi, tri_aabbs[i].max.v);
			// The sort key is the centre of the triangle's box, not the mean of its vertices: x
			// values 0, 0 and 6 give 3, not 2.
			centroids[i] = Vec3<float>(0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), 0.5f * (lo[2] + hi[2]));
		}

		std::vector<std::vector<uint32_t>> lists(3, std::vector<uint32_t>(n));
		std::vector<std::vector<uint32_t>> scratch(2, std::vector<uint32_t>(n));

		if(verbose)
			print_output.print("\tSorting...");
		const double sort_start = getCurTimeRealSec();
		for(int a = 0; a < 3; ++a)
		{
			std::vector<uint32_t>& list = lists[a];
			for(unsigned int i = 0; i < n; ++i)
				list[i] = i;
			if(n >= BVH_RADIX_THRESHOLD)
			{
				std::vector<uint32_t> temp(n);
				radixSortByFloatKey(list.data(), temp.data(), n,
				                    [&centroids, a](uint32_t t) { return coord(centroids[t], a); });
			}
			else
				std::sort(list.begin(), list.end(), CenterPredicate(a, centroids));
		}
		if(verbose)
		{
			const double elapsed = getCurTimeRealSec() - sort_start;
			print_output.print("\t\tDone (" + doubleToString(elapsed, 5) + " s).");
		}

		if(nodes.capacity() < n / 4)
			nodes.reserve(n / 4);
		nodes.resize(1);
		tri_max_bounds.resize(n);

		BVHNode& root = nodes[0];
		root.x = _mm_set_ps(qz::flt_plus_inf, qz::flt_plus_inf, lane(root_aabb.max, 0), lane(root_aabb.min, 0));
		root.y = _mm_set_ps(qz::flt_plus_inf, qz::flt_plus_inf, lane(root_aabb.max, 1), lane(root_aabb.min, 1));
		root.z = _mm_set_ps(qz::flt_plus_inf, qz::flt_plus_inf, lane(root_aabb.max, 2), lane(root_aabb.min, 2));
		// Flag value 2 makes the right child a leaf, here with zero groups. The left link is
		// provisional until doBuild() stores the first real node's index or marks the left side as
		// a leaf.
		root.flags = 2;
		root.left = 0;
		root.right = 0;
		root.right_num_groups = 0;
		root.left_num_groups = 0;

		doBuild(root_aabb, lists, scratch, centroids, 0, (int)n, 0, 0, 0);

		lists.clear();
		scratch.clear();
		centroids.clear();
		SSE::alignedFree(tri_aabbs);
		tri_aabbs = nullptr;
		tri_max_bounds = qz::Vector<float, 4>();

		if(verbose)
			print_output.print("\tAllocating intersect triangles...");
		intersect_tris.reserve(n);
		TreeUtils::adviseHugePages(intersect_tris.data(), (size_t)n * sizeof(MollerTrumboreTri));
		intersect_tris.resize(n);
		// Stored by mesh triangle index, because leafgeom holds those indices and the leaf test
		// uses them to look triangles up directly.
		for(unsigned int i = 0; i < n; ++i)
			intersect_tris[i].set(triVertPos(i, 0), triVertPos(i, 1), triVertPos(i, 2));
		if(verbose)
			print_output.print("\t\tDone.  Intersect_tris mem usage: " +
			                   getNiceByteSize((unsigned long long)n * sizeof(MollerTrumboreTri)));
		tree_specific_min_t = TreeUtils::getTreeSpecificMinT(root_aabb);
		TreeUtils::adviseHugePages(nodes.data(), (size_t)nodes.size() * sizeof(BVHNode));
		TreeUtils::adviseHugePages(leafgeom.data(), leafgeom.size() * sizeof(uint32_t));

		if(verbose)
		{
			print_output.print("\tBuild Stats:");
			print_output.print("\t\tTotal nodes used: " + toString((unsigned int)nodes.size()) + " (" +
			                   getNiceByteSize((unsigned long long)nodes.size() * sizeof(BVHNode)) + ")");
			print_output.print("\t\tTotal nodes capacity: " + toString((unsigned int)nodes.capacity()) + " (" +
			                   getNiceByteSize((unsigned long long)nodes.capacity() * sizeof(BVHNode)) + ")");
			print_output.print("\t\tTotal tri indices used: " + toString((unsigned int)leafgeom.size()) + " (" +
			                   getNiceByteSize((unsigned long long)leafgeom.size() * sizeof(uint32_t)) + ")");
			print_output.print("\t\tNum sub threshold leaves: " + intToString(num_under_thresh_leaves));
			print_output.print("\t\tNum max depth leaves: " + intToString(num_maxdepth_leaves));
			print_output.print("\t\tNum cheaper no-split leaves: " + intToString(num_cheaper_nosplit_leaves));
			print_output.print("\t\tNum could not split leaves: " + intToString(num_could_not_split_leaves));
			// The divisor is at least 1, since even an empty mesh gets one leaf with no groups.
			print_output.print("\t\tMean tris per leaf: " + floatToString((float)n / (float)num_leaves));
			print_output.print("\t\tMax tris per leaf: " + intToString(max_num_tris_per_leaf));
			print_output.print("\t\tMean leaf depth: " + floatToString((float)leaf_depth_sum / (float)num_leaves));
			print_output.print("\t\tMax leaf depth: " + intToString(max_leaf_depth));
			print_output.print("\tFinished building tree.");
		}
	}
	catch(std::bad_alloc& e)
	{
		throw TreeExcep(e.what());
	}
}

// Turns one range of the lists into a leaf or into a node with two child ranges. On entry each
// list holds the same triangles in [left, right), sorted along its own axis; the partition
// preserves this for both children, so nothing is sorted again. Leaf outcomes reach the depth
// statistics at the end, while a split returns before them.
void BVH::doBuild(const AABBox& box, std::vector<std::vector<uint32_t>>& lists,
                  std::vector<std::vector<uint32_t>>& scratch, const std::vector<Vec3<float>>& centroids, int left,
                  int right, int depth, uint32_t parent, uint32_t parent_side)
{
	const int m = right - left;
	if(m <= BVH_LEAF_SIZE_LIMIT || depth > BVH_MAX_DEPTH)
	{
		markLeafNode(parent, parent_side, left, right, lists);
		if(depth > BVH_MAX_DEPTH)
			num_maxdepth_leaves++;
		else
			num_under_thresh_leaves++;
	}
	else
	{
		// Split search over every position of the three sorted lists.
		const float ex = lane(box.max, 0) - lane(box.min, 0);
		const float ey = lane(box.max, 1) - lane(box.min, 1);
		const float ez = lane(box.max, 2) - lane(box.min, 2);
		const float extent[3] = {ex, ey, ez};
		// For a box without surface area this is infinite and the costs become infinite or NaN;
		// neither passes cost < best_cost, so the range becomes a leaf.
		const float inv = 1.0f / (2.0f * (ex * ey + ex * ez + ey * ez));
		// Cost of keeping the range as one leaf, which a split must strictly beat. Eight triangles
		// cost 32 as a leaf, but 4 * (4 * 0.6 + 4 * 0.6) + 1 = 20.2 when split evenly into sides
		// with 0.6 of the parent's area each.
		float best_cost = 4.0f * (float)m;
		int best_axis = -1;
		float best_split = 0.0f;
		float* bound = tri_max_bounds.data();

		for(int a = 0; a < 3; ++a)
		{
			const int b = a == 0 ? 1 : 0;
			const int c = a == 2 ? 1 : 2;
			// A side's area is its length along a times P, plus C. It keeps the parent's full
			// cross-section, so it can exceed the area of the child's tight box: in a unit cube, a
			// side of length 0.5 gives 0.5 * 4 + 2 = 4.
			const float P = 2.0f * (extent[b] + extent[c]);
			const float C = 2.0f * extent[b] * extent[c];
			const uint32_t* list = lists[a].data();
			const float box_min = lane(box.min, a);
			const float box_max = lane(box.max, a);

			float running_max = -std::numeric_limits<float>::infinity();
			// bound[k] becomes the farthest upper face among the first k + 1 triangles, so the
			// sweep below need not rescan the left side. All recursion levels share the array,
			// which works because it is no longer needed once the recursive calls start.
			for(int k = 0; k < m; ++k)
			{
				running_max = std::max(running_max, lane(tri_aabbs[list[left + k]].max, a));
				bound[k] = running_max;
			}

			float r = std::numeric_limits<float>::infinity();
			// Position i puts entries left to i on the left side and the rest on the right.
			// Starting at right - 2 keeps at least one triangle on the right, and r tracks that
			// side's lowest lower face.
			for(int i = right - 2; i >= left; --i)
			{
				r = std::min(r, lane(tri_aabbs[list[i + 1]].min, a));
				const float ci = coord(centroids[list[i]], a);
				// The partition sends equal centres to the same side, so a position tied with the
				// next one would be costed with counts the split cannot produce.
				if(i != right - 2 && ci == coord(centroids[list[i + 1]], a))
					continue;
				const float L = (float)(i - left + 1);
				const float R = (float)(right - 1 - i);
				const float SL = (bound[i - left] - box_min) * P + C;
				const float SR = (box_max - r) * P + C;
				const float cost = ((L * SL + R * SR) * inv) * 4.0f + 1.0f;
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
			markLeafNode(parent, parent_side, left, right, lists);
			num_cheaper_nosplit_leaves++;
		}
		else
		{
			// Stable partition of all three lists by the chosen centroid coordinate.
			int num_left = 0;
			// Every list is divided by the same test on best_axis, so the halves hold the same
			// triangles in each list, and copying in list order keeps each half sorted along its
			// own axis.
			for(int l = 0; l < 3; ++l)
			{
				uint32_t* list = lists[l].data();
				uint32_t* lo = scratch[0].data();
				uint32_t* hi = scratch[1].data();
				int nl = 0, nr = 0;
				for(int i = left; i < right; ++i)
				{
					const uint32_t t = list[i];
					if(coord(centroids[t], best_axis) <= best_split)
						lo[nl++] = t;
					else
						hi[nr++] = t;
				}
				// Decided on the first list before anything is written back, since the others hold
				// the same triangles and would give the same counts.
				if(l == 0 && (nl == 0 || nl == m))
				{
					num_left = nl;
					break;
				}
				std::copy(lo, lo + nl, list + left);
				std::copy(hi, hi + nr, list + left + nl);
				num_left = nl;
			}

			if(num_left == 0 || num_left == m)
			{
				markLeafNode(parent, parent_side, left, right, lists);
				num_could_not_split_leaves++;
			}
			else
			{
				const int mid = left + num_left;
				const uint32_t* xl = lists[0].data();
				// The boxes start inverted so that the first triangle sets both corners; w starts
				// at 1 to match the triangle boxes.
				const __m128 one_w_inf = _mm_set_ps(1.0f, qz::flt_plus_inf, qz::flt_plus_inf, qz::flt_plus_inf);
				const __m128 one_w_minf = _mm_set_ps(1.0f, -qz::flt_plus_inf, -qz::flt_plus_inf, -qz::flt_plus_inf);
				AABBox left_box, right_box;
				left_box.min.v = one_w_inf;
				left_box.max.v = one_w_minf;
				right_box.min.v = one_w_inf;
				right_box.max.v = one_w_minf;
				for(int i = left; i < mid; ++i)
				{
					left_box.min.v = _mm_min_ps(left_box.min.v, tri_aabbs[xl[i]].min.v);
					left_box.max.v = _mm_max_ps(left_box.max.v, tri_aabbs[xl[i]].max.v);
				}
				for(int i = mid; i < right; ++i)
				{
					right_box.min.v = _mm_min_ps(right_box.min.v, tri_aabbs[xl[i]].min.v);
					right_box.max.v = _mm_max_ps(right_box.max.v, tri_aabbs[xl[i]].max.v);
				}

				// Children are linked by index because push_back may move the nodes. The index is
				// taken before the push so that it names the new node.
				const uint32_t node_index = (uint32_t)nodes.size();
				BVHNode new_node;
				new_node.x = _mm_set_ps(lane(right_box.max, 0), lane(right_box.min, 0), lane(left_box.max, 0),
				                        lane(left_box.min, 0));
				new_node.y = _mm_set_ps(lane(right_box.max, 1), lane(right_box.min, 1), lane(left_box.max, 1),
				                        lane(left_box.min, 1));
				new_node.z = _mm_set_ps(lane(right_box.max, 2), lane(right_box.min, 2), lane(left_box.max, 2),
				                        lane(left_box.min, 2));
				new_node.flags = 0;
				new_node.left = 0;
				new_node.right = 0;
				new_node.right_num_groups = 0;
				new_node.left_num_groups = 0;
				nodes.push_back(new_node);
				if(parent_side == 0)
					nodes[parent].left = node_index;
				else
					nodes[parent].right = node_index;

				// The two ranges do not overlap, so building the left child leaves the right
				// child's list entries untouched.
				doBuild(left_box, lists, scratch, centroids, left, mid, depth + 1, node_index, 0);
				doBuild(right_box, lists, scratch, centroids, mid, right, depth + 1, node_index, 1);
				return;
			}
		}
	}
	leaf_depth_sum += depth;
	max_leaf_depth = std::max(max_leaf_depth, depth);
}

// A leaf has no node of its own: its indices are appended to leafgeom, and the parent stores their
// start and group count. Five triangles a to e take two groups, stored as a b c d e e e e. An
// empty range stores zero groups and appends nothing.
void BVH::markLeafNode(uint32_t parent, uint32_t parent_side, int left, int right,
                       const std::vector<std::vector<uint32_t>>& lists)
{
	const int m = std::max(0, right - left);
	const int groups = (m + 3) / 4;
	if(groups > BVH_MAX_GROUPS)
		throw TreeExcep("BVH Build failure, too many triangles in leaf.");

	BVHNode& node = nodes[parent];
	if(parent_side == 1)
	{
		// With this flag set, the link is an offset into leafgeom instead of a node index, so it
		// must be read before the indices are appended.
		node.flags |= 2;
		node.right = (uint32_t)leafgeom.size();
		node.right_num_groups = (uint16_t)groups;
	}
	else
	{
		node.flags |= 1;
		node.left = (uint32_t)leafgeom.size();
		node.left_num_groups = (uint16_t)groups;
	}
	const uint32_t* xl = lists[0].data();
	for(int i = left; i < left + m; ++i)
		leafgeom.push_back(xl[i]);
	for(int i = m; i < 4 * groups; ++i)
		leafgeom.push_back(leafgeom.back());
	max_num_tris_per_leaf = std::max(max_num_tris_per_leaf, m);
	num_leaves++;
}

} // namespace qz
