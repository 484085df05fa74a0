#pragma once

#include "utils/Vec4f.h"

#include <limits>
#include <xmmintrin.h>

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

} // namespace qz
