#include "geometry/TreeUtils.h"

#include "geometry/RayMesh.h"
#include "utils/PrintOutput.h"

#include <cstdint>
#include <smmintrin.h>
#include <sys/mman.h>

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

void TreeUtils::adviseHugePages(const void* data, size_t bytes)
{
	if(bytes == 0)
		return;
	// The 2 MB pages the range touches, also those it shares with neighbouring allocations: the advice keeps
	// every byte's contents, and the range is one of the tree's large arrays, so the shared pages are few.
	const uintptr_t huge_page = (uintptr_t)2 << 20;
	const uintptr_t begin = (uintptr_t)data & ~(huge_page - 1);
	const uintptr_t end = ((uintptr_t)data + bytes + huge_page - 1) & ~(huge_page - 1);
	madvise((void*)begin, end - begin, MADV_HUGEPAGE);
	// MADV_COLLAPSE (Linux 6.1): the pages already written become huge pages now rather than eventually.
	const int madv_collapse = 25;
	madvise((void*)begin, end - begin, madv_collapse);
}

} // namespace qz
