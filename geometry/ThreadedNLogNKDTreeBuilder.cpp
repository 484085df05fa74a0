/*
 * Computes one bounding box per triangle of the tree and keeps them in tri_boxes, indexed by
 * triangle.
 */
#include "geometry/ThreadedNLogNKDTreeBuilder.h"

#include "geometry/KDTree.h"

namespace qz
{
namespace ThreadedBuilder
{

void ThreadedNLogNKDTreeBuilder::build(PrintOutput&, bool, KDTree& tree, const AABBox&, std::vector<KDTreeNode>&,
                                       qz::Vector<uint32_t, 8>&)
{
	const unsigned int n = tree.numTris();
	tri_boxes.resize(n);
	for(unsigned int j = 0; j < n; ++j)
	{
		const Vec3<float>& a = tree.triVertPos(j, 0);
		const Vec3<float>& b = tree.triVertPos(j, 1);
		const Vec3<float>& c = tree.triVertPos(j, 2);
		// The intrinsic takes the highest lane first. Setting w to 1 in all three vertices leaves
		// w = 1 in both box corners.
		const __m128 va = _mm_set_ps(1.0f, a.z, a.y, a.x);
		const __m128 vb = _mm_set_ps(1.0f, b.z, b.y, b.x);
		const __m128 vc = _mm_set_ps(1.0f, c.z, c.y, c.x);
		tri_boxes[j].min.v = _mm_min_ps(_mm_min_ps(va, vb), vc);
		tri_boxes[j].max.v = _mm_max_ps(_mm_max_ps(va, vb), vc);
	}
	doBuild();
}

} // namespace ThreadedBuilder
} // namespace qz
