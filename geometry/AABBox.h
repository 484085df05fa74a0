#pragma once

#include "utils/Vec4f.h"

#include <limits>
#include <smmintrin.h>

namespace qz
{

// Axis-aligned box of two SSE corners, min then max. Boxes computed from positions carry w = 1.
// Invariant: min <= max on x, y and z (w is not compared).
class alignas(16) AABBox
{
public:
	AABBox() {}
	AABBox(const Vec4f& min_, const Vec4f& max_)
	    : min(min_)
	    , max(max_)
	{
	}

	// True when max >= min on x, y and z; false when any comparison fails or involves NaN.
	bool invariant() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }

	Vec4f min;
	Vec4f max;
};

// Infinity constants for slab tests. Namespace-scope constants have internal linkage: every
// source file that includes this header has its own copy, set before main.
const float flt_plus_inf = std::numeric_limits<float>::infinity();
const __m128 ps_cst_plus_inf = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
const __m128 ps_cst_minus_inf = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

// Entry and exit distances of a line through the box: over x, y and z, the largest of the smaller and the
// smallest of the larger slab distances (box - start) * recip_dir. A NaN distance (0 * inf: the start on a
// face plane of an axis the direction does not move along) leaves its axis unlimited.
inline void slabInterval(const AABBox& box, const Vec4f& start, const Vec4f& recip_dir, float& near_out, float& far_out)
{
	const __m128 t1 = _mm_mul_ps(_mm_sub_ps(box.min.v, start.v), recip_dir.v);
	const __m128 t2 = _mm_mul_ps(_mm_sub_ps(box.max.v, start.v), recip_dir.v);
	const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
	const __m128 ok1 = _mm_and_ps(_mm_cmpord_ps(t1, t1), xyz);
	const __m128 ok2 = _mm_and_ps(_mm_cmpord_ps(t2, t2), xyz);
	const __m128 near = _mm_min_ps(_mm_blendv_ps(ps_cst_minus_inf, t1, ok1), _mm_blendv_ps(ps_cst_minus_inf, t2, ok2));
	const __m128 far = _mm_max_ps(_mm_blendv_ps(ps_cst_plus_inf, t1, ok1), _mm_blendv_ps(ps_cst_plus_inf, t2, ok2));
	__m128 n = _mm_max_ps(near, _mm_shuffle_ps(near, near, _MM_SHUFFLE(1, 0, 3, 2)));
	n = _mm_max_ps(n, _mm_shuffle_ps(n, n, _MM_SHUFFLE(2, 3, 0, 1)));
	__m128 f = _mm_min_ps(far, _mm_shuffle_ps(far, far, _MM_SHUFFLE(1, 0, 3, 2)));
	f = _mm_min_ps(f, _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1)));
	near_out = _mm_cvtss_f32(n);
	far_out = _mm_cvtss_f32(f);
}

} // namespace qz
