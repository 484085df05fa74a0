#pragma once

#include "geometry/AABBox.h"
#include "geometry/generic/BVHBuilderCallBacks.h"
#include "utils/Vec3.h"

#include <cstdint>
#include <vector>

class PrintOutput;

// A surface-area-heuristic BVH build over an array of boxes of any kind. Boxes are ordered by centroid per
// axis once; each node is split at the cheapest centroid boundary (cost of a leaf: object count x
// intersection cost; of a split: 1 + intersection cost x the children's area-weighted counts) and reported
// through the callbacks. A node becomes a leaf when it holds at most leaf_num_object_threshold boxes, lies
// deeper than 59, no split is cheaper, or the centroids cannot be separated. Prints nothing.
class BVHBuilder final
{
public:
	BVHBuilder(int leaf_num_object_threshold, float intersection_cost);
	~BVHBuilder();

	BVHBuilder(const BVHBuilder&) = delete;
	BVHBuilder& operator=(const BVHBuilder&) = delete;

	// Builds over boxes[0 .. num); nothing for num <= 0. boxes must stay valid during the call.
	void build(const qz::AABBox* boxes, int num, PrintOutput& print_output, bool verbose,
	           BVHBuilderCallBacks& callbacks);

	int num_maxdepth_leaves = 0;
	int num_under_thresh_leaves = 0;
	int num_cheaper_nosplit_leaves = 0;
	int num_could_not_split_leaves = 0;
	int num_unused_counter_a = 0;
	int num_unused_counter_b = 0;
	int leaf_depth_sum = 0;
	int max_leaf_depth = 0;

private:
	void doBuild(const qz::AABBox& box, uint32_t node, int left, int right, int depth, uint32_t parent, bool is_left,
	             BVHBuilderCallBacks& callbacks);
	void markLeaf(uint32_t node, int left, int right, int depth, uint32_t parent, bool is_left, int& counter,
	              BVHBuilderCallBacks& callbacks);

	const qz::AABBox* boxes = nullptr;
	std::vector<Vec3<float>> centroids;
	std::vector<uint32_t> sorted_indices[3];
	std::vector<uint32_t> temp_left;
	std::vector<uint32_t> temp_right;
	std::vector<float> upper_bounds;
	int leaf_num_object_threshold;
	float intersection_cost;
};
