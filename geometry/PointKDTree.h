#pragma once

#include "utils/Vec3.h"

#include <cstdint>
#include <ostream>
#include <vector>

class ThreadContext;

// Balanced kd-tree over a fixed set of points, built once and then queried from any number of threads.
// Queries return indices into the constructor's point list and use the caller's ThreadContext scratch
// vector (at least 64 entries) as their node stack. Construction throws Tavrin::Exception for an empty
// list or a tree deeper than 64 levels.
class PointKDTree
{
public:
	static const uint32_t NULL_NODE_INDEX = 0xFFFFFFFF;

	struct PointKDTreeNode
	{
		uint32_t left;
		uint32_t right;
		Vec3<float> point;
		uint32_t point_index;
		uint32_t split_axis;
		float split_value;
	};

	struct AxisPoint
	{
		float value;
		uint32_t point_index;
	};
	struct LowerPred
	{
		bool operator()(const AxisPoint& a, const AxisPoint& b) const { return a.value < b.value; }
	};

	struct LayerInfo
	{
		std::vector<AxisPoint> lists[3];
	};

	explicit PointKDTree(const std::vector<Vec3<float>>& points);
	~PointKDTree();

	void build(const std::vector<Vec3<float>>& points);

	// Input index of the stored point nearest to query. A query that is not finite returns the root's point.
	uint32_t getNearestPoint(const Vec3<float>& query, ThreadContext& context) const;

	// Doubles a radius from start_radius until at least n stored points lie within it (each counted once);
	// then returns the distance to the farthest of them and sets count_out to their number. Gives up when the
	// radius reaches max_radius: returns that last radius with count_out = 0 (start_radius when
	// max_radius <= start_radius).
	float getNearestNPointsRadius(ThreadContext& context, int n, const Vec3<float>& query, float start_radius,
	                              float max_radius, int& count_out) const;

	// Diagnostics.
	void printTree(std::ostream& out, uint32_t node, uint32_t depth) const;
	uint32_t getNearestPointDebug(const std::vector<Vec3<float>>& points, const Vec3<float>& query,
	                              ThreadContext& context) const;
	static void checkLayerLists(const std::vector<Vec3<float>>& points, LayerInfo& layer);

	const std::vector<PointKDTreeNode>& getNodes() const { return nodes; }

private:
	void doBuild(const std::vector<Vec3<float>>& points, int depth, int max_depth);

	std::vector<LayerInfo> layers;
	std::vector<PointKDTreeNode> nodes;
};
