#pragma once

#include "geometry/AABBox.h"

class PrintOutput;
class RayMesh;

namespace qz
{

// Helpers shared by the triangle trees.
class TreeUtils
{
public:
	// Box of every vertex used by a triangle of the mesh (w = 1). The mesh must have a triangle.
	static void buildRootAABB(const RayMesh& mesh, AABBox& box_out, PrintOutput& print_output, bool verbose);

	// 0 for every box; stored by the trees, read by no query.
	static float getTreeSpecificMinT(const AABBox& box);
};

} // namespace qz
