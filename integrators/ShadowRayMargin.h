#pragma once

// How far short of a sampled light point a shadow ray stops, so that the light's own surface does not count
// as an occluder. Positions are floats: a point sampled on a surface lies off it by the rounding of its
// coordinates, which grows with their magnitude (about 1 mm at 10 km), so the margin is the caller's fixed
// floor plus 2e-6 (some 16 roundings) of the larger coordinate of the two ends: 4 cm at 20 km.
#include "utils/Vec4f.h"

#include <algorithm>
#include <cmath>

inline float shadowRayMargin(const Vec4f& from, const Vec4f& to, float floor)
{
	float scale = 0;
	for(int k = 0; k < 3; ++k)
		scale = std::max(scale, std::max(std::fabs(from[k]), std::fabs(to[k])));
	return floor + 2e-6f * scale;
}
