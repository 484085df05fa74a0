#pragma once

#include "geometry/BVH.h"
#include "geometry/ObjectInterface.h"
#include "geometry/TreeUtils.h"
#include "geometry/TriTreePerThreadData.h"

#include <smmintrin.h>
#include <vector>

namespace qz
{

// Factor on the far end of every box interval of the traversal: 1 + 2^-20.
constexpr float BOX_FAR_SLACK = 1.0f + 1.0f / 1048576.0f;

// Tests the groups of a leaf four triangles at a time and calls lane(tri, t, u, v) for every lane, in lane
// order, whose hit lies below best_t as it was when its group was tested. A true result of lane ends the leaf
// test with true.
template <class LaneFunc>
__attribute__((always_inline)) inline bool forEachLaneHit(const BVH& bvh, unsigned int leaf_start,
                                                          unsigned int num_groups, const Ray& ray, float min_t,
                                                          const float& best_t, LaneFunc lane)
{
	const uint32_t* idx = bvh.leafgeom.data() + leaf_start;
	const MollerTrumboreTri* tris = bvh.intersect_tris.data();
	for(unsigned int g = 0; g < num_groups; ++g, idx += 4)
	{
		UnionVec4 u, v, t, hit;
		MollerTrumboreTri::intersectTris(&ray, min_t, tris[idx[0]].data, tris[idx[1]].data, tris[idx[2]].data,
		                                 tris[idx[3]].data, &u, &v, &t, &hit);
		const int mask = _mm_movemask_ps(_mm_and_ps(hit.v, _mm_cmplt_ps(t.v, _mm_set1_ps(best_t))));
		if(mask == 0)
			continue;
		for(int k = 0; k < 4; ++k)
			if(((mask >> k) & 1) && lane(idx[k], t.f[k], u.f[k], v.f[k]))
				return true;
	}
	return false;
}

// Leaf test policies of the BVH traversal. testAgainstTriangles returns true to end the traversal.
class TraceRayFunctions
{
public:
	__attribute__((always_inline)) static inline bool
	testAgainstTriangles(const BVH& bvh, unsigned int leaf_start, unsigned int num_groups, const Ray& ray, float min_t,
	                     HitInfo& result, float& best_t, ThreadContext& context, const ObjectInterface* object,
	                     unsigned int /*ignore_tri*/)
	{
		forEachLaneHit(bvh, leaf_start, num_groups, ray, min_t, best_t,
		               [&](uint32_t tri, float t, float u, float v)
		               {
			               // Strictly closer than lanes accepted earlier in the same group.
			               if(t < best_t && (!object || object->isNonNullAtHit(context, ray, t, tri, u, v)))
			               {
				               best_t = t;
				               result.sub_elem_index = tri;
				               result.sub_elem_coords = Vec2<float>(u, v);
			               }
			               return false;
		               });
		return false;
	}
};

class DoesFiniteRayHitFunctions
{
public:
	__attribute__((always_inline)) static inline bool
	testAgainstTriangles(const BVH& bvh, unsigned int leaf_start, unsigned int num_groups, const Ray& ray, float min_t,
	                     HitInfo& /*result*/, float& best_t, ThreadContext& context, const ObjectInterface* object,
	                     unsigned int ignore_tri)
	{
		return forEachLaneHit(bvh, leaf_start, num_groups, ray, min_t, best_t,
		                      [&](uint32_t tri, float t, float u, float v)
		                      {
			                      if(object && !object->isNonNullAtHit(context, ray, t, tri, u, v))
				                      return false;
			                      return tri != ignore_tri;
		                      });
	}
};

class GetAllHitsFunctions
{
public:
	__attribute__((always_inline)) static inline bool
	testAgainstTriangles(const BVH& bvh, unsigned int leaf_start, unsigned int num_groups, const Ray& ray, float min_t,
	                     std::vector<DistanceHitInfo>& result, float& best_t, ThreadContext& context,
	                     const ObjectInterface* object, unsigned int /*ignore_tri*/)
	{
		forEachLaneHit(bvh, leaf_start, num_groups, ray, min_t, best_t,
		               [&](uint32_t tri, float t, float u, float v)
		               {
			               if(object && !object->isNonNullAtHit(context, ray, t, tri, u, v))
				               return false;
			               for(const DistanceHitInfo& h : result)
				               if(h.sub_elem_index == tri)
					               return false;
			               result.push_back(DistanceHitInfo(tri, Vec2<float>(u, v), t));
			               return false;
		               });
		return false;
	}
};

class BVHImpl
{
public:
	// The traversal shared by the three queries. Returns best when it fell below max_t, 1 when a policy
	// ended the traversal, else -1.
	template <class Functions, class Result>
	static inline float traceRay(const BVH& bvh, const Ray& ray, float max_t, ThreadContext& context,
	                             TriTreePerThreadData& thread_data, const ObjectInterface* object,
	                             unsigned int ignore_tri, Result& result)
	{
		const BVHNode* const nodes = bvh.nodes.data();
		const uint32_t* const leaf_tris = bvh.leafgeom.data();
		uint32_t* const stack = thread_data.bvh_stack.data();
		const float min_t = ray.min_t;
		float best = max_t;

		const __m128 o = ray.start_pos.v;
		const __m128 r = TreeUtils::slabReciprocal(ray);
		const __m128 ox = _mm_shuffle_ps(o, o, _MM_SHUFFLE(0, 0, 0, 0));
		const __m128 oy = _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1));
		const __m128 oz = _mm_shuffle_ps(o, o, _MM_SHUFFLE(2, 2, 2, 2));
		const __m128 rx = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0));
		const __m128 ry = _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1));
		const __m128 rz = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2));

		int top = 0;
		stack[0] = 0;
		while(top >= 0)
		{
			uint32_t cur = stack[top--];
			float interval_start = min_t;
			float interval_end = best;
			while(true)
			{
				const BVHNode& node = nodes[cur];
				// Prefetch what the children name: a node record, or a leaf's first triangle indices. The
				// addresses are selected with masks, not branches.
				{
					const uintptr_t left_mask = (uintptr_t)0 - (uintptr_t)(node.flags & 1);
					const uintptr_t right_mask = (uintptr_t)0 - (uintptr_t)((node.flags >> 1) & 1);
					const uintptr_t left_addr = ((uintptr_t)(leaf_tris + node.left) & left_mask) |
					                            ((uintptr_t)(nodes + node.left) & ~left_mask);
					const uintptr_t right_addr = ((uintptr_t)(leaf_tris + node.right) & right_mask) |
					                             ((uintptr_t)(nodes + node.right) & ~right_mask);
					_mm_prefetch((const char*)left_addr, _MM_HINT_T0);
					_mm_prefetch((const char*)right_addr, _MM_HINT_T0);
				}

				// Slab distances (left min, left max, right min, right max) per axis.
				const __m128 tx = _mm_mul_ps(_mm_sub_ps(node.x, ox), rx);
				const __m128 ty = _mm_mul_ps(_mm_sub_ps(node.y, oy), ry);
				const __m128 tz = _mm_mul_ps(_mm_sub_ps(node.z, oz), rz);
				const __m128 sx = _mm_shuffle_ps(tx, tx, _MM_SHUFFLE(2, 3, 0, 1));
				const __m128 sy = _mm_shuffle_ps(ty, ty, _MM_SHUFFLE(2, 3, 0, 1));
				const __m128 sz = _mm_shuffle_ps(tz, tz, _MM_SHUFFLE(2, 3, 0, 1));
				// Lanes 0 and 2: near and far of the left and right child. The far end is also capped by
				// the best distance so far, which only the closest-hit policy lowers. A ray in a face plane
				// has a NaN slab distance (TreeUtils::slabReciprocal); minps/maxps return their second operand
				// when one is NaN, so the operand orders make it drop out: the ray is inside the closed box.
				const __m128 near = _mm_max_ps(
				    _mm_min_ps(sz, tz),
				    _mm_max_ps(_mm_min_ps(sy, ty), _mm_max_ps(_mm_min_ps(sx, tx), _mm_set1_ps(interval_start))));
				// The far end is widened by a few ulps: a ray through a box edge or corner (where the surface of a
				// closed mesh often lies) must not see the box as empty through rounding.
				const __m128 far = _mm_mul_ps(
				    _mm_min_ps(_mm_max_ps(tz, sz),
				               _mm_min_ps(_mm_max_ps(ty, sy),
				                          _mm_min_ps(_mm_max_ps(tx, sx), _mm_set1_ps(std::min(interval_end, best))))),
				    _mm_set1_ps(BOX_FAR_SLACK));
				// Bit 0: left missed, bit 2: right missed.
				const unsigned int missed = (unsigned int)_mm_movemask_ps(_mm_cmpgt_ps(near, far));
				const unsigned int left_hit = (~missed) & 1;
				const unsigned int right_hit = (~missed >> 2) & 1;
				const unsigned int left_leaf = node.flags & 1;
				const unsigned int right_leaf = (node.flags >> 1) & 1;

				// Leaves entered are tested at once, left before right.
				if((left_hit & left_leaf) | (right_hit & right_leaf))
				{
					if((left_hit & left_leaf) &&
					   Functions::testAgainstTriangles(bvh, node.left, node.left_num_groups, ray, min_t, result, best,
					                                   context, object, ignore_tri))
						return 1.0f;
					if((right_hit & right_leaf) &&
					   Functions::testAgainstTriangles(bvh, node.right, node.right_num_groups, ray, min_t, result, best,
					                                   context, object, ignore_tri))
						return 1.0f;
				}

				// Interior children entered: none pops the stack; one is descended into; with two, the nearer
				// (ties and NaN to the left) is descended into and the other pushed. Selected without branches.
				const unsigned int left_int = left_hit & (left_leaf ^ 1);
				const unsigned int right_int = right_hit & (right_leaf ^ 1);
				if((left_int | right_int) == 0)
					break;
				const float near_l = _mm_cvtss_f32(near);
				const float near_r = _mm_cvtss_f32(_mm_movehl_ps(near, near));
				const unsigned int both = left_int & right_int;
				const unsigned int go_left = left_int & ((both & (unsigned int)(near_l > near_r)) ^ 1);
				const uint32_t go_mask = 0u - go_left;
				const uint32_t next = (node.left & go_mask) | (node.right & ~go_mask);
				const uint32_t other = (node.right & go_mask) | (node.left & ~go_mask);
				// Lane 0 (left) or lane 2 (right) of the intervals.
				const __m128 lane = _mm_castsi128_ps(_mm_set1_epi32((int)go_mask));
				const __m128 pick_near =
				    _mm_or_ps(_mm_and_ps(lane, near), _mm_andnot_ps(lane, _mm_movehl_ps(near, near)));
				const __m128 pick_far = _mm_or_ps(_mm_and_ps(lane, far), _mm_andnot_ps(lane, _mm_movehl_ps(far, far)));
				stack[top + 1] = other; // at most 63 entries live, so top + 1 stays inside the 64-entry stack
				top += (int)both;
				interval_start = _mm_cvtss_f32(pick_near);
				interval_end = _mm_cvtss_f32(pick_far);
				cur = next;
			}
		}
		return best < max_t ? best : -1.0f;
	}
};

} // namespace qz
