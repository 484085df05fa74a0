#pragma once

#include "geometry/BVH.h"
#include "geometry/ObjectInterface.h"
#include "geometry/TreeUtils.h"
#include "geometry/TriTreePerThreadData.h"

#include <limits>
#include <smmintrin.h>
#include <vector>

namespace qz
{

// Factor on the far end of every box interval of the traversal: 1 + 2^-20.
constexpr float BOX_FAR_SLACK = 1.0f + 1.0f / 1048576.0f;

// Tests the groups of a leaf four triangles at a time and calls group(idx, accept, u, v, t) for every group with
// a lane hit below best_t as it was when the group was tested: idx the group's four triangle indices, accept
// the all-ones lanes of those hits. A true result of group ends the leaf test with true. The triangles go two
// at a time through the kd-tree's paired double-precision test (MollerTrumboreTri::intersectPair), whose
// distances are compared with min_t and best_t in double precision and then narrowed to float: at grazing
// angles a single-precision test misplaces hits along the ray and past the triangle's edges.
template <class GroupFunc>
__attribute__((always_inline)) inline bool forEachGroupHit(const BVH& bvh, unsigned int leaf_start,
                                                           unsigned int num_groups, const Ray& ray, float min_t,
                                                           const float& best_t, GroupFunc group)
{
	const uint32_t* idx = bvh.leafgeom.data() + leaf_start;
	const MollerTrumboreTri* tris = bvh.intersect_tris.data();
	alignas(16) double o[4], d[4];
	_mm_store_pd(o, _mm_cvtps_pd(ray.start_pos.v));
	_mm_store_pd(o + 2, _mm_cvtps_pd(_mm_movehl_ps(ray.start_pos.v, ray.start_pos.v)));
	_mm_store_pd(d, _mm_cvtps_pd(ray.unit_dir.v));
	_mm_store_pd(d + 2, _mm_cvtps_pd(_mm_movehl_ps(ray.unit_dir.v, ray.unit_dir.v)));
	const __m128d min_t2 = _mm_set1_pd((double)min_t);
	for(unsigned int g = 0; g < num_groups; ++g, idx += 4)
	{
		// intersectPair leaves its outputs unwritten when neither lane can hit.
		__m128d t01 = _mm_setzero_pd(), u01 = t01, v01 = t01, t23 = t01, u23 = t01, v23 = t01;
		const int lanes01 = MollerTrumboreTri::intersectPair(tris[idx[0]], tris[idx[1]], o, d, t01, u01, v01);
		const int lanes23 = MollerTrumboreTri::intersectPair(tris[idx[2]], tris[idx[3]], o, d, t23, u23, v23);
		if((lanes01 | lanes23) == 0)
			continue;
		// min_t <= t < best_t in double precision, for the lanes within their triangles.
		const __m128d best2 = _mm_set1_pd((double)best_t);
		const int in01 = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(t01, min_t2), _mm_cmplt_pd(t01, best2)));
		const int in23 = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(t23, min_t2), _mm_cmplt_pd(t23, best2)));
		const int mask = (lanes01 & in01) | ((lanes23 & in23) << 2);
		if(mask == 0)
			continue;
		const __m128i bits = _mm_and_si128(_mm_set1_epi32(mask), _mm_setr_epi32(1, 2, 4, 8));
		const __m128 accept = _mm_castsi128_ps(_mm_cmpgt_epi32(bits, _mm_setzero_si128()));
		UnionVec4 u, v, t;
		u.v = _mm_movelh_ps(_mm_cvtpd_ps(u01), _mm_cvtpd_ps(u23));
		v.v = _mm_movelh_ps(_mm_cvtpd_ps(v01), _mm_cvtpd_ps(v23));
		t.v = _mm_movelh_ps(_mm_cvtpd_ps(t01), _mm_cvtpd_ps(t23));
		if(group(idx, accept, u, v, t))
			return true;
	}
	return false;
}

// As forEachGroupHit, calling lane(tri, t, u, v) for every accepted lane in lane order.
template <class LaneFunc>
__attribute__((always_inline)) inline bool forEachLaneHit(const BVH& bvh, unsigned int leaf_start,
                                                          unsigned int num_groups, const Ray& ray, float min_t,
                                                          const float& best_t, LaneFunc lane)
{
	return forEachGroupHit(
	    bvh, leaf_start, num_groups, ray, min_t, best_t,
	    [&](const uint32_t* idx, __m128 accept, const UnionVec4& u, const UnionVec4& v, const UnionVec4& t)
	    {
		    const int mask = _mm_movemask_ps(accept);
		    for(int k = 0; k < 4; ++k)
			    if(((mask >> k) & 1) && lane(idx[k], t.f[k], u.f[k], v.f[k]))
				    return true;
		    return false;
	    });
}

// Leaf test policies of the BVH traversal. testAgainstTriangles returns true to end the traversal.
class TraceRayFunctions
{
public:
	static constexpr bool ORDER_FREE = false; // the lowering best prunes, and ties go to the earlier lane
	__attribute__((always_inline)) static inline bool
	testAgainstTriangles(const BVH& bvh, unsigned int leaf_start, unsigned int num_groups, const Ray& ray, float min_t,
	                     HitInfo& result, float& best_t, ThreadContext& context, const ObjectInterface* object,
	                     unsigned int /*ignore_tri*/)
	{
		if(!object)
		{
			// Lane by lane, a hit replaces the best only when strictly closer: the group's smallest accepted
			// distance wins, and of equal ones the first lane. Found without a branch per lane.
			forEachGroupHit(
			    bvh, leaf_start, num_groups, ray, min_t, best_t,
			    [&](const uint32_t* idx, __m128 accept, const UnionVec4& u, const UnionVec4& v, const UnionVec4& t)
			    {
				    const __m128 cand = _mm_blendv_ps(_mm_set1_ps(std::numeric_limits<float>::infinity()), t.v, accept);
				    __m128 m = _mm_min_ps(cand, _mm_shuffle_ps(cand, cand, _MM_SHUFFLE(2, 3, 0, 1)));
				    m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
				    const int k = __builtin_ctz((unsigned int)_mm_movemask_ps(_mm_cmpeq_ps(cand, m)));
				    best_t = t.f[k];
				    result.sub_elem_index = idx[k];
				    result.sub_elem_coords = Vec2<float>(u.f[k], v.f[k]);
				    return false;
			    });
			return false;
		}
		forEachLaneHit(bvh, leaf_start, num_groups, ray, min_t, best_t,
		               [&](uint32_t tri, float t, float u, float v)
		               {
			               // Strictly closer than lanes accepted earlier in the same group.
			               if(t < best_t && object->isNonNullAtHit(context, ray, t, tri, u, v))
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
	static constexpr bool ORDER_FREE = true; // any accepted hit ends the query; best never changes
	__attribute__((always_inline)) static inline bool
	testAgainstTriangles(const BVH& bvh, unsigned int leaf_start, unsigned int num_groups, const Ray& ray, float min_t,
	                     HitInfo& /*result*/, float& best_t, ThreadContext& context, const ObjectInterface* object,
	                     unsigned int ignore_tri)
	{
		if(!object)
			return forEachGroupHit(
			    bvh, leaf_start, num_groups, ray, min_t, best_t,
			    [&](const uint32_t* idx, __m128 accept, const UnionVec4&, const UnionVec4&, const UnionVec4&)
			    {
				    const __m128i ignored =
				        _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i*)idx), _mm_set1_epi32((int)ignore_tri));
				    return _mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(ignored), accept)) != 0;
			    });
		return forEachLaneHit(bvh, leaf_start, num_groups, ray, min_t, best_t,
		                      [&](uint32_t tri, float t, float u, float v)
		                      { return object->isNonNullAtHit(context, ray, t, tri, u, v) && tri != ignore_tri; });
	}
};

class GetAllHitsFunctions
{
public:
	static constexpr bool ORDER_FREE = false; // hits are listed in visiting order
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
	// Prefetches the triangles of the group whose four indices idx points to: the first cache line of each, or
	// with whole both lines a triangle may span.
	__attribute__((always_inline)) static inline void prefetchGroup(const BVH& bvh, const uint32_t* idx, bool whole)
	{
		const MollerTrumboreTri* tris = bvh.intersect_tris.data();
		auto prefetchTri = [&](uint32_t tri) __attribute__((always_inline))
		{
			_mm_prefetch((const char*)tris[tri].data, _MM_HINT_T0);
			if(whole)
				_mm_prefetch((const char*)tris[tri].data + sizeof(MollerTrumboreTri) - 1, _MM_HINT_T0);
		};
		prefetchTri(idx[0]);
		prefetchTri(idx[1]);
		prefetchTri(idx[2]);
		prefetchTri(idx[3]);
	}

	// Bit (entered | left nearer or tied << 2 (and again << 3) | leaf flags << 4) is set when the traversal
	// continues into the right child: the right child is interior and entered, and the left one is not, or is
	// farther.
	static constexpr uint64_t GO_RIGHT = []
	{
		uint64_t table = 0;
		for(uint64_t code = 0; code < 64; ++code)
		{
			const bool left_inner = (code & 1) && !(code & 16);
			const bool right_inner = (code & 2) && !(code & 32);
			if(right_inner && !(left_inner && (code & 4)))
				table |= (uint64_t)1 << code;
		}
		return table;
	}();

	// The traversal shared by the three queries. Returns best when it fell below max_t, 1 when a policy
	// ended the traversal, else -1.
	//
	// The box test of both children is one SIMD pass in the lane order (left near, right near, left far,
	// right far): each bound row is permuted by the sign of the ray's reciprocal so that the near plane of a
	// child comes first, and the far lanes are negated (by a negated reciprocal) so that one running maximum
	// gives both the near ends and the negated far ends of the two intervals. The values are those of the
	// per-slab min/max form, bit for bit.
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
		// Reciprocals of the far lanes negated; -(b - o) * r == (b - o) * -r exactly.
		const __m128 far_neg = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0));
		const __m128 ox = _mm_shuffle_ps(o, o, _MM_SHUFFLE(0, 0, 0, 0));
		const __m128 oy = _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1));
		const __m128 oz = _mm_shuffle_ps(o, o, _MM_SHUFFLE(2, 2, 2, 2));
		const __m128 rx = _mm_xor_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0)), far_neg);
		const __m128 ry = _mm_xor_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)), far_neg);
		const __m128 rz = _mm_xor_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2)), far_neg);
		// Row (left min, left max, right min, right max) to (left near, right near, left far, right far).
		const __m128i order_pos = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
		const __m128i order_neg = _mm_setr_epi8(4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9, 10, 11);
		// Per axis, the order of a negative reciprocal, selected without branches.
		const __m128i r_neg = _mm_srai_epi32(_mm_castps_si128(r), 31);
		const __m128i px = _mm_blendv_epi8(order_pos, order_neg, _mm_shuffle_epi32(r_neg, _MM_SHUFFLE(0, 0, 0, 0)));
		const __m128i py = _mm_blendv_epi8(order_pos, order_neg, _mm_shuffle_epi32(r_neg, _MM_SHUFFLE(1, 1, 1, 1)));
		const __m128i pz = _mm_blendv_epi8(order_pos, order_neg, _mm_shuffle_epi32(r_neg, _MM_SHUFFLE(2, 2, 2, 2)));
		// Interval lanes of the child descended into: (near, near, -far, -far) of lane 0/2 or 1/3.
		const __m128i pick_left = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11);
		const __m128i pick_right = _mm_setr_epi8(4, 5, 6, 7, 4, 5, 6, 7, 12, 13, 14, 15, 12, 13, 14, 15);
		// The far ends are widened by a few ulps: a ray through a box edge or corner (where the surface of a
		// closed mesh often lies) must not see the box as empty through rounding.
		const __m128 slack = _mm_setr_ps(1.0f, 1.0f, BOX_FAR_SLACK, BOX_FAR_SLACK);
		const __m128 slack_neg_far = _mm_setr_ps(1.0f, 1.0f, -BOX_FAR_SLACK, -BOX_FAR_SLACK);
		const float neg_inf = -std::numeric_limits<float>::infinity();
		// A popped node is tested over [min_t, best].
		const __m128 popped_interval = _mm_setr_ps(min_t, min_t, neg_inf, neg_inf);
		// Every interval is capped by the best distance so far, which only the closest-hit policy lowers.
		__m128 best_cap = _mm_setr_ps(neg_inf, neg_inf, -best, -best);

		// Leaf tests. Where the order of the tests cannot change the result (Functions::ORDER_FREE, and no object
		// whose confirmations could be observed), a leaf entered is tested one node visit later (or when the next
		// leaf is entered, or at the end), its first group's triangles prefetched in the meantime.
		auto test = [&](uint32_t start, uint32_t groups) __attribute__((always_inline))
		{
			return Functions::testAgainstTriangles(bvh, start, groups, ray, min_t, result, best, context, object,
			                                       ignore_tri);
		};
		const bool defer = Functions::ORDER_FREE && !object;
		uint32_t pending_start = 0;
		uint32_t pending_groups = 0; // none pending
		auto enterLeaf = [&](uint32_t start, uint32_t groups) __attribute__((always_inline))
		{
			if(!defer)
				return test(start, groups);
			prefetchGroup(bvh, leaf_tris + start, true);
			const bool ended = pending_groups != 0 && test(pending_start, pending_groups);
			pending_start = start;
			pending_groups = groups;
			return ended;
		};

		// Running maximum of the slab distances of both children of node, from interval capped by the best
		// distance: lanes (left near, right near, left far, right far) with the far lanes negated. A ray in a
		// face plane has a NaN slab distance (TreeUtils::slabReciprocal); maxps returns its second operand when
		// one is NaN, so it drops out: the ray is inside the closed box.
		auto boxEnds = [&](const BVHNode& node, __m128 interval) __attribute__((always_inline))
		{
			const __m128 tx =
			    _mm_mul_ps(_mm_sub_ps(_mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(node.x), px)), ox), rx);
			const __m128 ty =
			    _mm_mul_ps(_mm_sub_ps(_mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(node.y), py)), oy), ry);
			const __m128 tz =
			    _mm_mul_ps(_mm_sub_ps(_mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(node.z), pz)), oz), rz);
			return _mm_max_ps(tz, _mm_max_ps(ty, _mm_max_ps(tx, _mm_max_ps(interval, best_cap))));
		};

		// The node descended into is kept as a byte offset into the node array.
		const char* const node_bytes = (const char*)nodes;
		int top = -1;
		size_t cur_offset = 0;
		__m128 interval = popped_interval;
		// The entry record's right child is never entered: when its left child, the hierarchy, is interior,
		// the traversal starts there with the interval the entry record's test gives it.
		if(!(nodes[0].flags & 1))
		{
			const __m128 ends = _mm_mul_ps(boxEnds(nodes[0], popped_interval), slack);
			if(_mm_comigt_ss(ends, _mm_xor_ps(_mm_movehl_ps(ends, ends), _mm_set_ss(-0.0f))))
				return -1.0f; // the root box is missed
			cur_offset = (size_t)nodes[0].left * sizeof(BVHNode);
			interval = _mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(ends), pick_left));
		}
		while(true)
		{
			while(true)
			{
				const BVHNode& node = *(const BVHNode*)(node_bytes + cur_offset);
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
					// Where leaves are tested as soon as they are entered, the triangles of the first group of each
					// leaf child (of leaf 0 for an interior child).
					if(!Functions::ORDER_FREE)
					{
						prefetchGroup(bvh, leaf_tris + (node.left & (uint32_t)left_mask), false);
						prefetchGroup(bvh, leaf_tris + (node.right & (uint32_t)right_mask), false);
					}
				}

				const __m128 m = boxEnds(node, interval);
				const __m128 ends = _mm_mul_ps(m, slack);
				// The same with the far ends not negated: (left near, right near, left far, right far).
				const __m128 near_far = _mm_mul_ps(m, slack_neg_far);
				// Bits 0 and 1: left and right near <= far (entered); bits 2 and 3: left near <= right near. No
				// lane is NaN: the running maximum starts from the finite interval.
				const __m128 lhs = _mm_shuffle_ps(near_far, near_far, _MM_SHUFFLE(0, 0, 1, 0));
				const __m128 rhs = _mm_shuffle_ps(near_far, near_far, _MM_SHUFFLE(1, 1, 3, 2));
				const unsigned int cmp = (unsigned int)_mm_movemask_ps(_mm_cmple_ps(lhs, rhs));
				const unsigned int entered = cmp & 3;
				const unsigned int leaves = entered & node.flags;

				if(defer && pending_groups != 0)
				{
					if(test(pending_start, pending_groups))
						return 1.0f;
					pending_groups = 0;
				}
				// Leaves entered are tested at once, left before right.
				if(leaves)
				{
					if((leaves & 1) && enterLeaf(node.left, node.left_num_groups))
						return 1.0f;
					if((leaves & 2) && enterLeaf(node.right, node.right_num_groups))
						return 1.0f;
					best_cap = _mm_setr_ps(neg_inf, neg_inf, -best, -best);
				}

				// Interior children entered: none pops the stack; one is descended into; with two, the nearer
				// (ties to the left) is descended into and the other pushed.
				const unsigned int inner = entered & ~node.flags;
				if(inner == 0)
					break;
				const unsigned int both = inner >> 1 & inner;
				const bool go_right = (GO_RIGHT >> (cmp | (uint64_t)node.flags << 4)) & 1;
				// Selected with masks: the choice is as good as random for incoherent rays.
				const uint32_t go_mask = 0u - (uint32_t)go_right;
				const size_t left_offset = (size_t)node.left * sizeof(BVHNode);
				const size_t right_offset = (size_t)node.right * sizeof(BVHNode);
				const size_t next_offset = left_offset ^ ((left_offset ^ right_offset) & (0 - (size_t)go_right));
				const uint32_t other = (node.left & go_mask) | (node.right & ~go_mask);
				const __m128i pick =
				    _mm_blendv_epi8(pick_left, pick_right, _mm_shuffle_epi32(_mm_cvtsi32_si128((int)go_mask), 0));
				stack[top + 1] = other; // at most 63 entries live, so top + 1 stays inside the 64-entry stack
				top += (int)both;
				interval = _mm_castsi128_ps(_mm_shuffle_epi8(_mm_castps_si128(ends), pick));
				cur_offset = next_offset;
			}
			if(top < 0)
				break;
			cur_offset = (size_t)stack[top--] * sizeof(BVHNode);
			interval = popped_interval;
		}
		if(defer && pending_groups != 0 && test(pending_start, pending_groups))
			return 1.0f;
		return best < max_t ? best : -1.0f;
	}
};

} // namespace qz
