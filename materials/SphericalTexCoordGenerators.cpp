/*
 * Maps a rotated position to texture coordinates, either as longitude and colatitude or as an
 * angular environment map.
 */
#include "materials/SphericalEnvTexCoordGenerator.h"
#include "materials/SphericalTexCoordGenerator.h"

#include <cmath>

Vec2<float> SphericalTexCoordGenerator::genTexCoords(const Vec3<double>& pos, const Vec2<float>&) const
{
	const Vec3<float> p = rotation * Vec3<float>((float)pos.x, (float)pos.y, (float)pos.z);
	const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
	// The origin has no direction, and the division by r below would fail.
	if(r == 0.0f)
		return Vec2<float>(0, 0);
	// For p = (0, 1, 0), s is -0.25 and t is -0.5.
	const float s = (float)(-std::atan2((double)p.y, (double)p.x) * 0.15915494309189535);
	const float t = (float)((double)std::acos(p.z / r) * -0.3183098861837907);
	return Vec2<float>(s, t);
}

Vec2<float> SphericalEnvTexCoordGenerator::genTexCoords(const Vec3<double>& pos, const Vec2<float>&) const
{
	const Vec3<float> q = rotation * Vec3<float>((float)pos.x, (float)pos.y, (float)pos.z);
	const float a = q.x, c = q.y, b = -q.z;
	const float n = 1.0f / std::sqrt(a * a + b * b + c * c);
	const float an = a * n, bn = b * n, cn = c * n;
	const float l = std::sqrt(an * an + bn * bn);
	float m = 0;
	// Skips the division by zero on the axis and cosines that rounding has put outside acos's
	// domain.
	if(l != 0.0f && cn >= -1.0f && cn <= 1.0f)
		m = (float)(std::acos((double)cn) * 0.31830987334251404 / (double)l);
	// The distance from the centre is angle / (2 pi): 90 degrees from +y lands 0.25 away.
	return Vec2<float>(0.5f * an * m + 0.5f, 0.5f * bn * m + 0.5f);
}
