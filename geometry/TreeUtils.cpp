#include "geometry/TreeUtils.h"

#include "geometry/RayMesh.h"
#include "utils/PrintOutput.h"

#include <smmintrin.h>

namespace qz
{

void TreeUtils::buildRootAABB(const RayMesh& mesh, AABBox& box_out, PrintOutput& print_output, bool verbose)
{
	if(verbose)
		print_output.print("\tCalcing root AABB.");
	const std::vector<RayMeshVertex>& verts = mesh.vertices;
	const qz::Vector<RayMeshTriangle, 16>& tris = mesh.triangles;
	const Vec3<float>& p = verts[tris[0].vertex_indices[0]].pos;
	__m128 lo = _mm_set_ps(1.0f, p.z, p.y, p.x);
	__m128 hi = lo;
	for(unsigned int t = 0; t < tris.size(); ++t)
		for(int i = 0; i < 3; ++i)
		{
			const Vec3<float>& q = verts[tris[t].vertex_indices[i]].pos;
			const __m128 v = _mm_set_ps(1.0f, q.z, q.y, q.x);
			lo = _mm_min_ps(lo, v);
			hi = _mm_max_ps(hi, v);
		}
	box_out.min.v = lo;
	box_out.max.v = hi;
	if(verbose)
	{
		print_output.print("\t\tDone.");
		print_output.print("\t\tRoot AABB min: " + box_out.min.toString());
		print_output.print("\t\tRoot AABB max: " + box_out.max.toString());
	}
}

float TreeUtils::getTreeSpecificMinT(const AABBox& /*box*/)
{
	return 0.0f;
}

} // namespace qz
