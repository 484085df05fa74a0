/*
 * Builds a kd-tree over 3D points and answers nearest-point and neighbour-radius queries by
 * repeated searches of growing radius. build sorts the points once per axis, and doBuild filters
 * those lists in order so that no level sorts again. Nodes refer to each other by index with node
 * 0 as the root, so a tree must be built before it is queried. Queries leave the tree unchanged
 * but use the scratch stack of the given ThreadContext, so concurrent queries need separate
 * contexts.
 */
#include "geometry/PointKDTree.h"

#include "geometry/ThreadContext.h"
#include "utils/Exception.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace
{

inline float dist2(const Vec3<float>& a, const Vec3<float>& b)
{
	const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
	return dx * dx + dy * dy + dz * dz;
}

} // namespace

PointKDTree::PointKDTree(const std::vector<Vec3<float>>& points)
{
	build(points);
}

PointKDTree::~PointKDTree() {}

void PointKDTree::build(const std::vector<Vec3<float>>& points)
{
	if(points.empty())
		throw Tavrin::Exception("Cannot build a point kd tree over no points.");
	nodes.clear();
	layers.clear();
	// The layers are created up front because doBuild holds references into this vector across its
	// recursion; the deepest permitted node, at depth 63, writes layer 64.
	layers.resize(65);
	for(unsigned a = 0; a < 3; ++a)
	{
		std::vector<AxisPoint>& list = layers[0].lists[a];
		list.resize(points.size());
		for(size_t i = 0; i < points.size(); ++i)
			list[i] = AxisPoint{points[i][a], (uint32_t)i};
		std::sort(list.begin(), list.end(), LowerPred());
	}
	// With ordered coordinates each split leaves both sides non-empty, so N points give N leaves
	// and N - 1 interior nodes, which fit this reservation.
	nodes.reserve(2 * points.size());
	doBuild(points, 0, 64);
}

void PointKDTree::doBuild(const std::vector<Vec3<float>>& points, int depth, int max_depth)
{
	if(depth >= max_depth)
		throw Tavrin::Exception("Reached max depth while building point kd tree.");

	const uint32_t node_index = (uint32_t)nodes.size();
	nodes.push_back(PointKDTreeNode{NULL_NODE_INDEX, NULL_NODE_INDEX, Vec3<float>(0, 0, 0), 0, 0, 0.0f});

	const LayerInfo& L = layers[depth];
	const size_t h = L.lists[0].size();
	if(h == 1)
	{
		nodes[node_index].point_index = L.lists[0][0].point_index;
		nodes[node_index].point = points[L.lists[0][0].point_index];
		return;
	}

	unsigned axis = 0;
	float widest = L.lists[0].back().value - L.lists[0].front().value;
	for(unsigned a = 1; a < 3; ++a)
	{
		const float range = L.lists[a].back().value - L.lists[a].front().value;
		if(range > widest)
		{
			widest = range;
			axis = a;
		}
	}
	const AxisPoint median = L.lists[axis][h / 2];
	const float split_value = median.value;
	nodes[node_index].point_index = median.point_index;
	nodes[node_index].point = points[median.point_index];

	size_t m = 0;
	for(const AxisPoint& p : L.lists[axis])
		if(p.value == split_value)
			++m;
	// Half of the points equal to the median go left, so duplicates still get separated: for 1, 2,
	// 2, 2, 5 the median is 2, m = 3 and e = 1, giving {1, 2} and {2, 2, 5}.
	const size_t e = m / 2;

	// Left: below the split value, plus the first e equal points of list 0.
	std::unordered_set<uint32_t> taken_equal;
	LayerInfo& next = layers[depth + 1];
	for(unsigned a = 0; a < 3; ++a)
		next.lists[a].clear();
	for(const AxisPoint& p : L.lists[0])
	{
		const float c = points[p.point_index][axis];
		if(c < split_value)
			next.lists[0].push_back(p);
		else if(c == split_value && taken_equal.size() < e)
		{
			taken_equal.insert(p.point_index);
			next.lists[0].push_back(p);
		}
	}
	// Lists 1 and 2 follow the choice made from list 0, so all three hold the same points, and
	// filtering in order keeps them sorted.
	for(unsigned a = 1; a < 3; ++a)
		for(const AxisPoint& p : L.lists[a])
		{
			const float c = points[p.point_index][axis];
			if(c < split_value || (c == split_value && taken_equal.count(p.point_index)))
				next.lists[a].push_back(p);
		}
	if(!next.lists[0].empty())
	{
		nodes[node_index].left = (uint32_t)nodes.size();
		doBuild(points, depth + 1, max_depth);
	}

	// Right: above the split value, plus the equal points not taken. layers[depth] is unchanged by the
	// recursion above (it writes deeper layers only).
	for(unsigned a = 0; a < 3; ++a)
		next.lists[a].clear();
	for(unsigned a = 0; a < 3; ++a)
		for(const AxisPoint& p : L.lists[a])
		{
			const float c = points[p.point_index][axis];
			if(c > split_value || (c == split_value && !taken_equal.count(p.point_index)))
				next.lists[a].push_back(p);
		}
	if(!next.lists[0].empty())
	{
		nodes[node_index].right = (uint32_t)nodes.size();
		doBuild(points, depth + 1, max_depth);
	}

	nodes[node_index].split_axis = axis;
	nodes[node_index].split_value = split_value;
}

// The search radius starts at 0.1 and doubles until a pass finds a point. Subtrees beyond r along
// the split axis are skipped, so only a hit within r is known to be nearest: with the closest
// point at 0.5, passes at 0.1, 0.2 and 0.4 find nothing and the one at 0.8 returns it.
uint32_t PointKDTree::getNearestPoint(const Vec3<float>& query, ThreadContext& context) const
{
	uint32_t* const stack = context.scratch.data();
	assert(context.scratch.size() >= 64);
	float best = std::numeric_limits<float>::max();
	float r = 0.1f;
	const PointKDTreeNode* const node_data = nodes.data();
	while(true)
	{
		// A query far beyond float range (or NaN) never comes within a finite radius.
		if(!std::isfinite(r * r))
			return node_data[0].point_index;
		const float r2 = r * r;
		uint32_t result = NULL_NODE_INDEX;
		size_t stack_size = 0;
		stack[stack_size++] = 0;
		while(stack_size > 0)
		{
			uint32_t cur = stack[--stack_size];
			while(cur != NULL_NODE_INDEX)
			{
				const PointKDTreeNode& node = node_data[cur];
				const float d2 = dist2(query, node.point);
				if(d2 < best && d2 < r2)
				{
					best = d2;
					result = node.point_index;
				}
				if(node.left == NULL_NODE_INDEX && node.right == NULL_NODE_INDEX)
					break;
				const float delta = query[node.split_axis] - node.split_value;
				if(delta > r)
					cur = node.right;
				else if(delta < -r)
					cur = node.left;
				else
				{
					// The right side waits while the left is walked. At most one entry per level
					// is pending, so 64 entries cover the build's depth limit.
					stack[stack_size++] = node.right;
					cur = node.left;
				}
			}
		}
		if(result != NULL_NODE_INDEX)
			return result;
		r *= 2;
	}
}

// Once a pass finds at least n points within r, the result is the distance to the farthest of
// them, and count_out may exceed n. When the doubled radius reaches max_radius, that radius is
// returned with count 0: from 1 with a maximum of 5, passes run at 1, 2 and 4, then 8 is returned.
float PointKDTree::getNearestNPointsRadius(ThreadContext& context, int n, const Vec3<float>& query, float start_radius,
                                           float max_radius, int& count_out) const
{
	count_out = 0;
	if(!(max_radius > start_radius))
		return start_radius;
	uint32_t* const stack = context.scratch.data();
	assert(context.scratch.size() >= 64);
	const PointKDTreeNode* const node_data = nodes.data();
	float r = start_radius;
	while(true)
	{
		const float r2 = r * r;
		int count = 0;
		float largest = 0;
		size_t stack_size = 0;
		stack[stack_size++] = 0;
		while(stack_size > 0)
		{
			uint32_t cur = stack[--stack_size];
			while(cur != NULL_NODE_INDEX)
			{
				const PointKDTreeNode& node = node_data[cur];
				if(node.left == NULL_NODE_INDEX && node.right == NULL_NODE_INDEX)
				{
					// Each point sits in exactly one leaf; interior nodes hold second copies of medians.
					const float d2 = dist2(query, node.point);
					if(d2 < r2)
					{
						++count;
						largest = std::max(largest, d2);
					}
					break;
				}
				const float delta = query[node.split_axis] - node.split_value;
				if(delta > r)
					cur = node.right;
				else if(delta < -r)
					cur = node.left;
				else
				{
					stack[stack_size++] = node.right;
					cur = node.left;
				}
			}
		}
		if(count >= n)
		{
			count_out = count;
			return std::sqrt(largest);
		}
		r *= 2;
		if(!(max_radius > r))
			return r;
	}
}

// Prints in preorder, a parent before its children, starting at the given node.
void PointKDTree::printTree(std::ostream& out, uint32_t node, uint32_t depth) const
{
	for(uint32_t i = 0; i < depth; ++i)
		out << "    ";
	out << "node index: " << node << " "
	    << " left: " << nodes[node].left << ", right: " << nodes[node].right << "\n";
	if(nodes[node].left != NULL_NODE_INDEX)
		printTree(out, nodes[node].left, depth + 1);
	if(nodes[node].right != NULL_NODE_INDEX)
		printTree(out, nodes[node].right, depth + 1);
}

// Scans linearly, as a reference without the tree. Among equally near points the lowest index
// wins, while the tree may return another of them.
uint32_t PointKDTree::getNearestPointDebug(const std::vector<Vec3<float>>& points, const Vec3<float>& query,
                                           ThreadContext& /*context*/) const
{
	if(points.empty())
		return NULL_NODE_INDEX;
	uint32_t best_index = 0;
	float best = dist2(query, points[0]);
	for(size_t i = 1; i < points.size(); ++i)
	{
		const float d2 = dist2(query, points[i]);
		if(d2 < best)
		{
			best = d2;
			best_index = (uint32_t)i;
		}
	}
	return best_index;
}

// Asserts that the points in lists 1 and 2 are also in list 0; the reverse is not tested, and with
// NDEBUG nothing is checked.
void PointKDTree::checkLayerLists(const std::vector<Vec3<float>>& /*points*/, LayerInfo& layer)
{
	std::unordered_set<uint32_t> in_first;
	for(const AxisPoint& p : layer.lists[0])
		in_first.insert(p.point_index);
	for(unsigned a = 1; a < 3; ++a)
		for(const AxisPoint& p : layer.lists[a])
		{
			[[maybe_unused]] const bool listed = in_first.count(p.point_index) != 0;
			assert(listed);
		}
}
