/*
 * Maps two numbers in [0, 1] to a uniformly distributed unit direction, using uniform z and a
 * uniform angle.
 */
#include "materials/UniformPhaseFunction.h"

#include <algorithm>
#include <cmath>

Vec4f UniformPhaseFunction::sampleDir(const Vec2<float>& u, const Vec4f&, const Vec4f&, float) const
{
	const float z = 2.f * u.x - 1.f;
	const float phi = 6.2831855f * u.y;
	const float r = std::sqrt(std::max(0.f, 1.f - z * z));
	return Vec4f(r * (float)std::cos((double)phi), r * (float)std::sin((double)phi), z, 0.f);
}
