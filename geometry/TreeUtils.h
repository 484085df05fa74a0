#pragma once

#include "geometry/AABBox.h"
#include "geometry/Ray.h"

#include <limits>
#include <smmintrin.h>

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

	// Asks the system to back the 2 MB pages that [data, data + bytes) touches with huge pages, at once for
	// pages already written: the traversal's random reads then miss the address translation cache far less.
	// Only a hint; nothing changes where the system declines.
	static void adviseHugePages(const void* data, size_t bytes);

	// 0 for every box; stored by the trees, read by no query.
	static float getTreeSpecificMinT(const AABBox& box);

	// The reciprocal direction of the slab tests and the kd-tree descent: recip_unit_dir, with +inf in every
	// lane whose direction component is +0 or -0 (whatever the caller stored there). The one rule for rays
	// parallel to a plane: the plane's distance is +-inf off the plane and 0 * inf = NaN in it, and the trees
	// read a NaN plane distance as no constraint, so a ray lying in a box face or split plane counts as inside
	// the closed box (both sides of the plane).
	static inline __m128 slabReciprocal(const Ray& ray)
	{
		const __m128 zero = _mm_cmpeq_ps(ray.unit_dir.v, _mm_setzero_ps());
		return _mm_blendv_ps(ray.recip_unit_dir.v, _mm_set1_ps(std::numeric_limits<float>::infinity()), zero);
	}
};

} // namespace qz
