#pragma once

#include "geometry/AABBox.h"

#include <cstdint>
#include <vector>

// What BVHBuilder reports while it builds: the caller creates the nodes of its own tree and is told which
// are interior nodes and which are leaves. An interior node is reported before either of its children.
class BVHBuilderCallBacks
{
public:
	virtual ~BVHBuilderCallBacks() {}

	// The index of a new node of the caller's tree.
	virtual uint32_t createNode() = 0;
	virtual void markInteriorNode(uint32_t node, uint32_t left_child, uint32_t right_child,
	                              const qz::AABBox& left_child_box, const qz::AABBox& right_child_box, uint32_t parent,
	                              bool is_left_child) = 0;
	// The leaf's boxes are the indices at positions [left, right) of sorted_indices[0].
	virtual void markLeafNode(uint32_t node, const std::vector<uint32_t> (&sorted_indices)[3], int left, int right,
	                          uint32_t parent, bool is_left_child) = 0;
};
