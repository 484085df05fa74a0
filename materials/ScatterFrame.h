#pragma once

#include "utils/Vec4f.h"

#include <algorithm>
#include <cmath>

// The direction at polar cosine c and azimuth phi around the unit direction dir (w = 0), in the frame
// t1 (perpendicular to dir, from its two largest-magnitude axes), t2 = dir x t1.
inline Vec4f directionAroundAxis(const Vec4f& dir, double c, double phi)
{
	const float dx = dir[0], dy = dir[1], dz = dir[2];
	Vec4f t1;
	if(std::fabs(dx) > std::fabs(dy))
		t1 = Vec4f(-dz, 0, dx, 0) / std::sqrt(dx * dx + dz * dz);
	else
		t1 = Vec4f(0, dz, -dy, 0) / std::sqrt(dy * dy + dz * dz);
	Vec4f t2 = cross(dir, t1);
	t2[3] = 0;
	const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
	const double a = s * std::cos(phi), b = s * std::sin(phi);
	return Vec4f((float)(a * t1[0] + b * t2[0] + c * dx), (float)(a * t1[1] + b * t2[1] + c * dy),
	             (float)(a * t1[2] + b * t2[2] + c * dz), 0.f);
}
