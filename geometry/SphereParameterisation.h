#pragma once

// The (phi, theta) parameterisation that spheres share: u = phi / 2 pi, v = theta / pi, with
// phi = atan2(y, x) and theta the angle from +z, on a sphere of radius r about the origin.
#include "utils/Vec4f.h"

#include <cmath>

namespace SphereParameterisation
{

// dp/du and dp/dv at (phi, theta); the spheres report dn/du and dn/dv as zero.
inline void partialDerivs(float phi, float theta, float r, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv)
{
	const float sin_phi = sinf(phi), cos_phi = cosf(phi), sin_theta = sinf(theta), cos_theta = cosf(theta);
	dp_du = Vec4f(-sin_phi * sin_theta, cos_phi * sin_theta, 0, 0) * (6.2831855f * r);
	dp_dv = Vec4f(-cos_phi * cos_theta, -sin_phi * cos_theta, sin_theta, 0) * (3.1415927f * r);
	dn_du = Vec4f(0, 0, 0, 0);
	dn_dv = Vec4f(0, 0, 0, 0);
}

// Texture coordinates are (u, v) themselves.
inline void uvPartialDerivs(float& ds_du, float& ds_dv, float& dt_du, float& dt_dv)
{
	ds_du = 1;
	ds_dv = 0;
	dt_du = 0;
	dt_dv = 1;
}

} // namespace SphereParameterisation
