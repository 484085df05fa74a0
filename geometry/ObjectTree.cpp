/*
 * Builds a kd-tree over the world boxes of scene objects and answers closest-hit and any-hit ray
 * queries with it. Objects are gathered first; the build then splits them recursively by
 * surface-area cost and stores the nodes depth first, with the leaf contents in arrays that run in
 * step. A query clips the ray to the root box, walks front to back using a stack and a mailbox
 * from the thread's own data, and hands each leaf's objects to the per-object tests. An object
 * inserted after a build is reached by the walks only once the tree is built again. Brute-force
 * queries, statistics and a text dump work on the same data.
 */
#include "geometry/ObjectTree.h"

#include "geometry/ObjectInterface.h"
#include "geometry/ObjectTreePerThreadData.h"
#include "geometry/Ray.h"
#include "geometry/ThreadContext.h"
#include "geometry/Tree.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace qz
{

namespace
{

const float LARGEST_FLOAT = std::numeric_limits<float>::max();

inline bool signBit(float x)
{
	// Unlike x < 0, this is also true for -0.
	return std::signbit(x);
}

// Walks from node down to a leaf along the ray over [t_min, t_max], pushing each far child that the interval
// reaches; t_max shrinks to the part of the interval the leaf covers. right_is_near[a]: the right child is
// the near one on axis a.
inline uint32_t descendToLeaf(const ObjectTreeNode* node_data, uint32_t node, const Ray& ray,
                              const unsigned right_is_near[3], float t_min, float& t_max,
                              ObjectTreePerThreadData::StackFrame* stack, size_t& stack_size)
{
	while(node_data[node].isInterior())
	{
		const ObjectTreeNode& n = node_data[node];
		// The left child lies directly behind its parent, so only the right one is likely to be
		// far away in memory.
		_mm_prefetch(reinterpret_cast<const char*>(&node_data[n.rightChild()]), _MM_HINT_T0);
		const unsigned a = n.axis();
		// With t_min 1, t_max 10 and t_split 4, the far child is pushed with [4, 10] and the walk
		// goes on in the near child with [1, 4]. A split behind the origin gives a negative
		// t_split, below t_min, and selects the far child alone. A NaN, from an origin on the
		// plane with an infinite reciprocal, fails both comparisons, so both children are visited.
		const float t_split = (n.split - ray.start_pos[a]) * ray.recip_unit_dir[a];
		const uint32_t left = node + 1, right = n.rightChild();
		const uint32_t near_child = right_is_near[a] ? right : left;
		const uint32_t far_child = right_is_near[a] ? left : right;
		if(t_split > t_max)
			node = near_child;
		else if(t_min > t_split)
			node = far_child;
		else
		{
			// Each level adds at most one frame, so the stack use is bounded by the depth of the
			// tree.
			stack[stack_size++] = {far_child, t_split, t_max};
			node = near_child;
			t_max = t_split;
		}
	}
	return node;
}

} // namespace

ObjectTree::ObjectTree()
    : max_depth(0)
    , num_no_split_leaves(0)
    , num_max_depth_leaves(0)
    , num_under_threshold_leaves(0)
    , largest_object_index(0)
{
	root_aabb = AABBox(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 0, 1));
	// A single empty leaf as the root lets a query made before any build end as a miss.
	nodes.resize(1);
	nodes[0].num_objects = 0;
	nodes[0].second = 0;
}

ObjectTree::~ObjectTree() {}

void ObjectTree::insertObject(const ObjectInterface* object)
{
	// Only the pointer is kept, so the object must outlive the tree's use of it.
	objects.push_back(object);
	// The queries size the mailbox from this maximum, as object indices need not match positions
	// in this list.
	largest_object_index = std::max(largest_object_index, object->getObjectIndex());
}

void ObjectTree::build(PrintOutput& out)
{
	const size_t n = objects.size();
	out.print("Building Object Tree...");
	out.print("\t" + intToString((int)n) + " objects.");
	nodes.clear();
	nodes.resize(1);
	nodes[0].num_objects = 0;
	nodes[0].second = 0;
	leaf_objects.clear();
	leaf_object_indices.clear();
	leaf_trees.clear();
	num_no_split_leaves = num_max_depth_leaves = num_under_threshold_leaves = 0;
	// The empty root leaf set up above stays in place, so an empty scene still has a node to walk.
	if(n == 0)
		return;

	out.print("\tcalcing root AABB.");
	// Starting from a real box keeps the constructor's box at the origin from being merged into
	// the bounds.
	root_aabb = objects[0]->getWorldAABBox();
	for(size_t i = 1; i < n; ++i)
	{
		const AABBox b = objects[i]->getWorldAABBox();
		root_aabb.min = ::min(root_aabb.min, b.min);
		root_aabb.max = ::max(root_aabb.max, b.max);
	}
	out.print("\tAABB: (" + floatToString(root_aabb.min.x) + ", " + floatToString(root_aabb.min.y) + ", " +
	          floatToString(root_aabb.min.z) + "), (" + floatToString(root_aabb.max.x) + ", " +
	          floatToString(root_aabb.max.y) + ", " + floatToString(root_aabb.max.z) + ")");

	// Twice the base-2 logarithm of n, plus 2, truncated: 1000 objects give 2 * 9.97 + 2 = 21.9,
	// hence 21.
	max_depth = (int)(std::log((double)n) / 0.6931471805599453 * 2 + 2);
	out.print("\tmax tree depth: " + intToString(max_depth));

	nodes.reserve(n);
	out.print("\treserving N nodes: " + intToString((int)n) + "(" + getNiceByteSize(n * sizeof(ObjectTreeNode)) + ")");

	const std::vector<const ObjectInterface*> objects_copy = objects;
	// All recursion levels share these two scratch arrays. That works because a node has finished
	// with them before it recurses, and no child holds more objects than the root.
	std::vector<SortedBoundInfo> lower(n, SortedBoundInfo{0, 0});
	std::vector<SortedBoundInfo> upper(n, SortedBoundInfo{0, 0});
	doBuild(0, objects_copy, 0, max_depth, root_aabb, lower, upper);

	out.print("\ttotal nodes used: " + intToString((int)nodes.size()) + " (" +
	          getNiceByteSize(nodes.size() * sizeof(ObjectTreeNode)) + ")");
	out.print("\ttotal leafgeom size: " + intToString((int)leaf_objects.size()) + " (" +
	          getNiceByteSize(leaf_objects.size() * 8) + ")");
	out.print("Finished building tree.");
}

// Turns the node into a leaf. One entry per object goes into each of the three leaf arrays, so
// that one position describes the same object in all of them; an object that straddles splits is
// entered once for each leaf that holds it.
void ObjectTree::makeLeaf(int node, const std::vector<const ObjectInterface*>& node_objects)
{
	nodes[node].num_objects = (uint32_t)node_objects.size();
	// The low three bits stay clear, and a clear bit 0 marks a leaf: a start of 5 is stored as 40.
	nodes[node].second = (uint32_t)leaf_objects.size() << 3;
	leaf_objects.insert(leaf_objects.end(), node_objects.begin(), node_objects.end());
	for(const ObjectInterface* ob : node_objects)
	{
		leaf_object_indices.push_back(ob->getObjectIndex());
		LeafTree direct;
		// Cleared beforehand because getWorldSpaceTree may leave its argument untouched, as the
		// default implementation does.
		direct.null_test_object = nullptr;
		direct.tree = ob->getWorldSpaceTree(direct.null_test_object);
		direct.box = ob->getWorldAABBox();
		leaf_trees.push_back(direct);
	}
}

// Splits the node at the cheapest candidate plane, or makes it a leaf. It must be called while
// node is the last element of nodes, since the left child has to land at node + 1. Nodes are
// addressed by index throughout because push_back may move the array.
void ObjectTree::doBuild(int node, const std::vector<const ObjectInterface*>& node_objects, int depth, int max_depth_,
                         const AABBox& box, std::vector<SortedBoundInfo>& lower, std::vector<SortedBoundInfo>& upper)
{
	const size_t m = node_objects.size();
	const Vec4f e = box.max - box.min;
	if(m == 0)
	{
		nodes[node].num_objects = 0;
		nodes[node].second = 0;
		return;
	}
	const float area = 2 * (e.x * e.y + e.x * e.z + e.y * e.z);
	// A box of zero area has to stop here, as the costs below are divided by the area.
	if(m <= 2 || depth >= max_depth_ || area == 0)
	{
		makeLeaf(node, node_objects);
		if(depth >= max_depth_)
			++num_max_depth_leaves;
		else
			++num_under_threshold_leaves;
		return;
	}

	// The cost of a leaf is 4 per object, and a split must be cheaper. For 10 objects that is 40;
	// halving a unit cube with 5 objects on each side costs (5 * 4 + 5 * 4) / 6 * 4 + 1 = 27.7 and
	// wins.
	float best_cost = 4.0f * (float)m;
	int best_axis = -1;
	float best_split = -666.0f;
	bool flat_left = true;
	const float inv = 1 / area;
	const float mf = (float)m;

	for(int a = 0; a < 3; ++a)
	{
		if(e[a] == 0)
			continue;
		const int b = a == 0 ? 1 : 0;
		const int c = a == 2 ? 1 : 2;
		// P is the perimeter of the cross-section and C the area of both end faces, so a slab of
		// thickness d has the surface d * P + C.
		const float P = 2 * (e[b] + e[c]);
		const float C = 2 * e[b] * e[c];
		const float box_min = box.min[a], box_max = box.max[a];

		for(size_t i = 0; i < m; ++i)
		{
			// These are the objects' whole boxes, not clipped to the node, so bounds can fall
			// outside it; the candidate loops skip those.
			const AABBox ob = node_objects[i]->getWorldAABBox();
			lower[i] = SortedBoundInfo{ob.min[a], ob.max[a]};
		}
		std::copy(lower.begin(), lower.begin() + m, upper.begin());
		std::sort(lower.begin(), lower.begin() + m, SortedBoundInfoLowerPred());
		std::sort(upper.begin(), upper.begin() + m, SortedBoundInfoUpperPred());

		// Weighs a split at s. Objects lying flat in the plane are in neither count, so they are
		// tried wholly on the left and then wholly on the right, and flat_left records the cheaper
		// side for the partition below. The strict comparison keeps the earliest of equally cheap
		// candidates.
		auto consider = [&](float s, float num_left, float num_right, int flat)
		{
			const float SL = (s - box_min) * P + C;
			const float SR = (box_max - s) * P + C;
			auto cost = [&](float l, float r) { return ((l * SL + r * SR) * inv) * 4 + 1; };
			if(flat == 0)
			{
				const float k = cost(num_left, num_right);
				if(k < best_cost)
				{
					best_cost = k;
					best_axis = a;
					best_split = s;
				}
			}
			else
			{
				const float k_left = cost(num_left + flat, num_right);
				if(k_left < best_cost)
				{
					best_cost = k_left;
					best_axis = a;
					best_split = s;
					flat_left = true;
				}
				const float k_right = cost(num_left, num_right + flat);
				if(k_right < best_cost)
				{
					best_cost = k_right;
					best_axis = a;
					best_split = s;
					flat_left = false;
				}
			}
		};

		// Lower bounds.
		float prev = -LARGEST_FLOAT;
		// The candidates ascend, so the cursor only moves forward and the sweep over the other
		// list stays linear.
		size_t cursor = 0;
		for(size_t i = 0; i < m; ++i)
		{
			const float s = lower[i].lower;
			if(s == prev)
				continue;
			prev = s;
			if(s < box_min || s > box_max)
				continue;
			int flat = 0;
			for(size_t k = i; k < m && lower[k].lower == s; ++k)
				if(lower[k].upper == s)
					++flat;
			while(cursor < m && upper[cursor].upper <= s)
				++cursor;
			// i objects start before s, and those past the cursor end after it. For the extents
			// [0, 2], [1, 3] and [3, 4] at s = 3 this gives 2 on the left and 1 on the right: a
			// box that only touches the plane is not counted twice.
			consider(s, (float)i, mf - (float)cursor, flat);
		}

		// Upper bounds: the last entry of each run of equal values.
		cursor = 0;
		for(size_t j = 0; j < m; ++j)
		{
			const float s = upper[j].upper;
			if(j + 1 < m && upper[j + 1].upper == s)
				continue;
			if(s < box_min || s > box_max)
				continue;
			int flat = 0;
			// Walks back over the run of equal upper bounds that ends at j; testing before the
			// decrement keeps the unsigned index from wrapping at 0.
			for(size_t k = j + 1; k-- > 0 && upper[k].upper == s;)
				if(upper[k].lower == s)
					++flat;
			while(cursor < m && lower[cursor].lower < s)
				++cursor;
			// With the extents [0, 2], [1, 3] and [3, 4] at s = 2, two boxes start before the
			// plane and 3 - 0 - 1 = 2 end after it; the straddling [1, 3] counts on both sides.
			consider(s, (float)cursor, mf - (float)j - 1, flat);
		}
	}

	if(best_axis < 0)
	{
		makeLeaf(node, node_objects);
		++num_no_split_leaves;
		return;
	}

	AABBox left_box = box, right_box = box;
	left_box.max[best_axis] = best_split;
	right_box.min[best_axis] = best_split;

	std::vector<const ObjectInterface*> left, right;
	for(const ObjectInterface* ob : node_objects)
	{
		// The sphere is a surface, so its bounding box says little about where it can be hit; a
		// child whose box lies wholly inside it does not need it.
		if(ob->isEnvSphereGeometry())
		{
			if(doesEnvSphereObjectIntersectAABB(ob, left_box))
				left.push_back(ob);
			if(doesEnvSphereObjectIntersectAABB(ob, right_box))
				right.push_back(ob);
			continue;
		}
		const AABBox b = ob->getWorldAABBox();
		const float lo = b.min[best_axis], hi = b.max[best_axis];
		// These tests must agree with the counts used for the cost. Every box lands on at least
		// one side: one that neither starts before the plane nor ends after it is flat in it and
		// follows flat_left.
		const bool flat_here = lo == best_split && hi == best_split;
		if(lo < best_split || (flat_here && flat_left))
			left.push_back(ob);
		if(hi > best_split || (flat_here && !flat_left))
			right.push_back(ob);
	}

	// Both children would repeat the full list, so splitting would add nodes without separating
	// anything.
	if(left.size() == m && right.size() == m)
	{
		makeLeaf(node, node_objects);
		return;
	}

	// This index equals node + 1, which the walks rely on, as only the right child's index is
	// stored.
	const int left_child = (int)nodes.size();
	nodes.push_back(ObjectTreeNode());
	doBuild(left_child, left, depth + 1, max_depth_, left_box, lower, upper);
	// Known only now, because the whole left subtree lies in between.
	const int right_child = (int)nodes.size();
	nodes.push_back(ObjectTreeNode());
	nodes[node].split = best_split;
	// Bit 0 marks an interior node, bits 1 and 2 hold the axis and the rest the right child: axis
	// 2 with child 10 gives 1 + 4 + 80 = 85.
	nodes[node].second = 1u | ((uint32_t)best_axis << 1) | ((uint32_t)right_child << 3);
	doBuild(right_child, right, depth + 1, max_depth_, right_box, lower, upper);
}

// Intersects the ray with the root box's three slabs. The interval starts at 0, so nothing behind
// the origin is walked, and a ray that just touches the box still counts. The outputs are not
// written when a parallel slab rejects the ray.
bool ObjectTree::clipToRoot(const Ray& ray, float& near_out, float& far_out) const
{
	float near_t = 0;
	float far_t = std::numeric_limits<float>::infinity();
	for(unsigned a = 0; a < 3; ++a)
	{
		const float o = ray.start_pos[a];
		if(ray.unit_dir[a] == 0)
		{
			// In the slab's plane or parallel to it: the whole ray or none of it.
			if(!(o >= root_aabb.min[a] && o <= root_aabb.max[a]))
				return false;
			continue;
		}
		const float t0 = (root_aabb.min[a] - o) * ray.recip_unit_dir[a];
		const float t1 = (root_aabb.max[a] - o) * ray.recip_unit_dir[a];
		// A negative direction reaches the max face first, hence the ordering of the two
		// distances.
		near_t = std::max(near_t, std::min(t0, t1));
		far_t = std::min(far_t, std::max(t0, t1));
	}
	near_out = near_t;
	far_out = far_t;
	return near_t <= far_t;
}

// Finds the closest hit below max_t, or returns -1. hit_object_out must be null on entry, since it
// also serves as the flag that a hit was found.
float ObjectTree::walkTraceRay(const Ray& ray, float max_t, ThreadContext& context, double time,
                               const ObjectInterface* ignore_object, unsigned int ignore_tri,
                               const ObjectInterface*& hit_object_out, HitInfo& hit_out) const
{
	ObjectTreePerThreadData& data = context.getObjectTreeData();
	data.beginQuery((size_t)largest_object_index + 1);
	// Read only after beginQuery, which is told how many slots this tree's indices need.
	const uint32_t stamp = data.stamp;
	int32_t* const mailbox = data.mailbox.data();

	float root_near, root_far;
	if(!clipToRoot(ray, root_near, root_far))
		return -1;
	root_far = std::min(root_far, max_t);
	if(root_near > root_far)
		return -1;

	// The near child per axis: the right one for a negative direction. The sign of the reciprocal decides,
	// so that a -0 component (reciprocal -inf) descends consistently with its split distances.
	unsigned right_is_near[3];
	for(unsigned a = 0; a < 3; ++a)
		right_is_near[a] = signBit(ray.recip_unit_dir[a]) ? 1 : 0;

	ObjectTreePerThreadData::StackFrame* const stack = data.stack;
	size_t stack_size = 0;
	stack[stack_size++] = {0, root_near, root_far};
	// Also the far limit of the search, to which each popped frame is cut.
	float best = max_t;
	const ObjectTreeNode* const node_data = nodes.data();
	const ObjectInterface* const* const leaf_data = leaf_objects.data();
	const int32_t* const leaf_index_data = leaf_object_indices.data();
	const LeafTree* const leaf_tree_data = leaf_trees.data();

	while(stack_size > 0)
	{
		const ObjectTreePerThreadData::StackFrame frame = stack[--stack_size];
		// If the frame starts beyond best, t_max falls below t_min; the descent then pushes
		// nothing, and the walk ends after that one leaf.
		float t_max = std::min(frame.t_max, best);
		const uint32_t node =
		    descendToLeaf(node_data, frame.node, ray, right_is_near, frame.t_min, t_max, stack, stack_size);

		const ObjectTreeNode& leaf = node_data[node];
		const uint32_t start = leaf.leafStart();
		for(uint32_t i = start; i < start + leaf.num_objects; ++i)
		{
			const ObjectInterface* const ob = leaf_data[i];
			const int32_t index = leaf_index_data[i];
			// An object is traced over the whole ray rather than the leaf's part of it, so meeting
			// it again in another leaf could not yield anything new. It also means that a hit may
			// lie beyond the current leaf, where a nearer one can still turn up.
			if((uint32_t)mailbox[index] == stamp)
				continue;
			traceObject(ob, leaf_tree_data[i], ray, context, time, ignore_object, ignore_tri, best, hit_object_out,
			            hit_out);
			mailbox[index] = (int32_t)stamp;
		}

		// No farther leaf can hold a closer hit. Only a real hit ends the walk: with an unbounded root box
		// t_max can be infinite while best still holds its initial value.
		if(hit_object_out && best <= t_max)
			return best;
	}
	return hit_object_out ? best : -1;
}

// Follows the same walk as walkTraceRay but stops at the first hit in any object, so it keeps no
// best distance and does not shorten popped frames.
bool ObjectTree::walkDoesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, double time,
                                      const ObjectInterface* ignore_object, unsigned int ignore_tri) const
{
	ObjectTreePerThreadData& data = context.getObjectTreeData();
	data.beginQuery((size_t)largest_object_index + 1);
	const uint32_t stamp = data.stamp;
	int32_t* const mailbox = data.mailbox.data();

	float root_near, root_far;
	if(!clipToRoot(ray, root_near, root_far))
		return false;
	root_far = std::min(root_far, max_t);
	if(root_near > root_far)
		return false;

	unsigned right_is_near[3];
	for(unsigned a = 0; a < 3; ++a)
		right_is_near[a] = signBit(ray.recip_unit_dir[a]) ? 1 : 0;

	ObjectTreePerThreadData::StackFrame* const stack = data.stack;
	size_t stack_size = 0;
	stack[stack_size++] = {0, root_near, root_far};
	const ObjectTreeNode* const node_data = nodes.data();
	const ObjectInterface* const* const leaf_data = leaf_objects.data();
	const int32_t* const leaf_index_data = leaf_object_indices.data();
	const LeafTree* const leaf_tree_data = leaf_trees.data();

	while(stack_size > 0)
	{
		const ObjectTreePerThreadData::StackFrame frame = stack[--stack_size];
		float t_max = frame.t_max;
		const uint32_t node =
		    descendToLeaf(node_data, frame.node, ray, right_is_near, frame.t_min, t_max, stack, stack_size);

		const ObjectTreeNode& leaf = node_data[node];
		const uint32_t start = leaf.leafStart();
		for(uint32_t i = start; i < start + leaf.num_objects; ++i)
		{
			const ObjectInterface* const ob = leaf_data[i];
			const int32_t index = leaf_index_data[i];
			if((uint32_t)mailbox[index] == stamp)
				continue;
			// Tested against the full max_t, not the leaf's interval: a hit anywhere along the
			// segment settles the answer.
			if(objectDoesFiniteRayHit(ob, leaf_tree_data[i], ray, max_t, context, time, ignore_object, ignore_tri))
				return true;
			mailbox[index] = (int32_t)stamp;
		}
	}
	return false;
}

// Asks each inserted object in turn without using the nodes, so it works before a build too and
// can serve as a reference for the walks.
float ObjectTree::traceRayAgainstAllObjects(const Ray& ray, ThreadContext& context, double time,
                                            const ObjectInterface*& hit_object_out, HitInfo& hit_out) const
{
	hit_object_out = nullptr;
	hit_out = HitInfo(0, Vec2<float>(0, 0));
	float best = LARGEST_FLOAT;
	for(const ObjectInterface* ob : objects)
	{
		HitInfo local_hit;
		const float t = ob->traceRay(ray, 1e9f, time, context, 0xFFFFFFFFu, local_hit);
		// A negative distance is a miss; at equal distances the object inserted first is kept.
		if(t >= 0 && t < best)
		{
			best = t;
			hit_object_out = ob;
			hit_out = local_hit;
		}
	}
	return hit_object_out ? best : -1;
}

bool ObjectTree::allObjectsDoesFiniteRayHitAnything(const Ray& ray, float max_t, ThreadContext& context,
                                                    double time) const
{
	const ObjectInterface* ob;
	HitInfo hit;
	const float d = traceRayAgainstAllObjects(ray, context, time, ob, hit);
	// Comparing the closest hit is enough: if it is not below max_t, no other hit is. A hit
	// exactly at max_t does not count.
	return d >= 0 && d < max_t;
}

// Adds the subtree at node to stats. Start with node 0, depth 0 and zeroed stats, since the counts
// accumulate over the recursion.
void ObjectTree::getTreeStats(ObjectTreeStats& stats, int node, int depth) const
{
	const ObjectTreeNode& n = nodes[node];
	if(n.isInterior())
	{
		++stats.num_interior_nodes;
		getTreeStats(stats, node + 1, depth + 1);
		getTreeStats(stats, (int)n.rightChild(), depth + 1);
	}
	else
	{
		++stats.num_leaf_nodes;
		stats.total_num_leaf_objects += (int)n.num_objects;
		stats.average_leaf_depth += depth;
		stats.max_objects_per_leaf = std::max(stats.max_objects_per_leaf, (int)n.num_objects);
		stats.max_leaf_depth = std::max(stats.max_leaf_depth, depth);
	}
	// The root's call gets here after both subtrees are done, so the sums are complete; until now
	// average_leaf_depth held the sum of the depths. There is at least one leaf, so the divisions
	// are defined.
	if(node == 0)
	{
		stats.total_num_nodes = (int)nodes.size();
		stats.num_objects = (int)objects.size();
		stats.average_leaf_depth /= stats.num_leaf_nodes;
		stats.average_objects_per_leaf = (double)stats.total_num_leaf_objects / stats.num_leaf_nodes;
		stats.max_depth = max_depth;
		stats.total_node_mem = (int)(nodes.size() * sizeof(ObjectTreeNode));
		stats.leaf_object_mem = stats.total_num_leaf_objects * 8;
		stats.object_list_mem = (int)objects.size() * 8;
		stats.num_no_split_leaves = num_no_split_leaves;
		stats.num_max_depth_leaves = num_max_depth_leaves;
		stats.num_under_threshold_leaves = num_under_threshold_leaves;
	}
}

// Prints in order, with the left subtree above its parent and the right one below, so the output
// reads as a tree lying on its side.
void ObjectTree::printTree(int node, int depth, std::ostream& out) const
{
	const ObjectTreeNode& n = nodes[node];
	if(n.isInterior())
	{
		printTree(node + 1, depth + 1, out);
		for(int i = 0; i < depth; ++i)
			out << "  ";
		out << "interior node (split axis: " << n.axis() << ", split val: " << n.split << ")\n";
		printTree((int)n.rightChild(), depth + 1, out);
	}
	else
	{
		for(int i = 0; i < depth; ++i)
			out << "  ";
		out << "leaf node (num leaf tris: " << n.num_objects << ")\n";
	}
}

bool ObjectTree::doesEnvSphereObjectIntersectAABB(const ObjectInterface* object, const AABBox& box)
{
	const float radius = object->getGeometryBoundingRadius();
	for(int i = 0; i < 8; ++i)
	{
		const Vec4f corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
		                   (i & 4) ? box.max.z : box.min.z, 0);
		if(corner.length() >= radius)
			return true;
	}
	return false;
}

bool ObjectTree::intersectableIntersectsAABB(const ObjectInterface* object, const AABBox& box, int, bool)
{
	// Other objects are accepted without a look at the box, so true means only that the object was
	// not ruled out.
	return !object->isEnvSphereGeometry() || doesEnvSphereObjectIntersectAABB(object, box);
}

} // namespace qz
