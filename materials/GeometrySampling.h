#pragma once

#include "utils/Matrix4f.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <cmath>

namespace GeometrySampling
{
// A unit direction in the hemisphere around the basis's third column, density cos(theta) / pi: the
// concentric square-to-disc map of (u, v) in [0, 1)^2 lifted to the hemisphere.
inline Vec4f sampleHemisphereCosineWeighted(const Matrix4f& basis, const Vec2<float>& uv)
{
	const float a = 2 * uv.x - 1, b = 2 * uv.y - 1;
	const float q = 0.785398185f;
	float r, phi;
	if(a > -b)
	{
		if(a > b)
		{
			r = a;
			phi = q * (b / a);
		}
		else
		{
			r = b;
			phi = q * (2 - a / b);
		}
	}
	else
	{
		if(a < b)
		{
			r = -a;
			phi = q * (4 + b / a);
		}
		else
		{
			r = -b;
			phi = b != 0 ? q * (6 - a / b) : 0.0f;
		}
	}
	const float x = r * std::cos(phi), y = r * std::sin(phi);
	const float z2 = 1 - x * x - y * y;
	const float z = z2 > 0 ? std::sqrt(z2) : 0.0f;
	return basis.getColumn(0) * x + basis.getColumn(1) * y + basis.getColumn(2) * z;
}

// The basis around a unit normal n by the shared tangent rule: tangent, n x tangent, n, (0, 0, 0, 1).
inline Matrix4f basisForNormal(const Vec4f& n)
{
	Vec4f t;
	if(std::fabs(n.x) > std::fabs(n.y))
	{
		const float s = 1.0f / std::sqrt(n.x * n.x + n.z * n.z);
		t = Vec4f(-n.z * s, 0, n.x * s, 0);
	}
	else
	{
		const float s = 1.0f / std::sqrt(n.y * n.y + n.z * n.z);
		t = Vec4f(0, n.z * s, -n.y * s, 0);
	}
	return Matrix4f(t, cross(n, t), n, Vec4f(0, 0, 0, 1));
}
} // namespace GeometrySampling
