/*
 * Answers ray queries against a built hierarchy. The three queries share one traversal,
 * BVHImpl::traceRay, and differ in the policy class passed to it, which decides what a hit in a
 * leaf does and whether the walk ends there. They read the nodes, leaf indices and intersect
 * triangles that build() fills, so build() must have run first, and they take their traversal
 * stack from the caller's ThreadContext.
 */
#include "geometry/BVH.h"

#include "geometry/BVHImpl.h"
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "utils/SSE.h"

#include <cstdint>

namespace qz
{

BVH::BVH(RayMesh* mesh_)
    : mesh(mesh_)
    , tri_aabbs(nullptr)
    , num_maxdepth_leaves(0)
    , num_under_thresh_leaves(0)
    , num_cheaper_nosplit_leaves(0)
    , num_could_not_split_leaves(0)
    , num_leaves(0)
    , max_num_tris_per_leaf(0)
    , leaf_depth_sum(0)
    , max_leaf_depth(0)
    , tree_specific_min_t(0.0f)
{
	root_aabb.min = Vec4f(0, 0, 0, 0);
	root_aabb.max = Vec4f(0, 0, 0, 0);
}

BVH::~BVH()
{
	// A completed build() has already freed and nulled this array, so a block remains only after a
	// build that threw.
	SSE::alignedFree(tri_aabbs);
}

unsigned int BVH::numTris() const
{
	return (unsigned int)mesh->triangles.size();
}

const Vec3<float>& BVH::triVertPos(unsigned int tri, unsigned int i) const
{
	return mesh->vertices[mesh->triangles[tri].vertex_indices[i]].pos;
}

size_t BVH::memoryUsage() const
{
	return (size_t)nodes.size() * sizeof(BVHNode) + leafgeom.size() * sizeof(uint32_t) +
	       intersect_tris.size() * sizeof(MollerTrumboreTri);
}

double BVH::traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
                     unsigned int ignore_tri, HitInfo& hit_out) const
{
	return BVHImpl::traceRay<TraceRayFunctions>(*this, ray, (float)max_t, context, context.getTriTreeData(), object,
	                                            ignore_tri, hit_out);
}

bool BVH::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
                           unsigned int ignore_tri) const
{
	HitInfo unused;
	// The traversal returns 1 once a hit is accepted and -1 otherwise, so the sign is the answer.
	return BVHImpl::traceRay<DoesFiniteRayHitFunctions>(*this, ray, max_t, context, context.getTriTreeData(), object,
	                                                    ignore_tri, unused) >= 0.0f;
}

void BVH::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                     std::vector<DistanceHitInfo>& hits_out) const
{
	hits_out.clear();
	// The largest finite float leaves the distance unlimited, and this policy does not read
	// ignore_tri.
	BVHImpl::traceRay<GetAllHitsFunctions>(*this, ray, 3.4028235e38f, context, context.getTriTreeData(), object,
	                                       0xFFFFFFFFu, hits_out);
}

} // namespace qz
