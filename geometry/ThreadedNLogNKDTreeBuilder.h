#pragma once

#include "geometry/AABBox.h"
#include "geometry/KDTreeNode.h"
#include "utils/Vector.h"

#include <cstdint>
#include <vector>

class PrintOutput;

namespace qz
{

class KDTree;

namespace ThreadedBuilder
{

// An unfinished multi-threaded form of NLogNKDTreeBuilder: build only computes the triangle boxes and leaves
// the nodes and leaf geometry untouched. The tree build does not use it.
class ThreadedNLogNKDTreeBuilder
{
public:
	void build(PrintOutput& print_output, bool verbose, KDTree& tree, const AABBox& root_box,
	           std::vector<KDTreeNode>& nodes, qz::Vector<uint32_t, 8>& leaf_geom);

	const qz::Vector<AABBox, 16>& getTriBoxes() const { return tri_boxes; }

private:
	void doBuild() {}

	qz::Vector<AABBox, 16> tri_boxes;
};

} // namespace ThreadedBuilder

} // namespace qz
