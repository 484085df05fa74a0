#pragma once

#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <cstring>

namespace Lang
{

// The language's vector and matrix value types, and their layout in native code: the floats of a value
// one after another, row by row, in 16-byte aligned storage of 4 (vec2, vec3, mat2x2) or 16 (mat3x3)
// floats, of which only the value's own are read or written.
using Vec2f = Vec2<float>;
using Vec3f = Vec3<float>;
using Mat2f = Matrix2<float>;
using Mat3f = Matrix3<float>;

inline Vec2f loadVec2(const float* p)
{
	return Vec2f(p[0], p[1]);
}
inline Vec3f loadVec3(const float* p)
{
	return Vec3f(p[0], p[1], p[2]);
}
inline Mat2f loadMat2(const float* p)
{
	Mat2f m;
	std::memcpy(m.e, p, sizeof(float) * 4);
	return m;
}
inline Mat3f loadMat3(const float* p)
{
	Mat3f m;
	std::memcpy(m.e, p, sizeof(float) * 9);
	return m;
}
inline void store(const Vec2f& v, float* out)
{
	out[0] = v.x;
	out[1] = v.y;
}
inline void store(const Vec3f& v, float* out)
{
	out[0] = v.x;
	out[1] = v.y;
	out[2] = v.z;
}
inline void store(const Mat2f& m, float* out)
{
	std::memcpy(out, m.e, sizeof(float) * 4);
}
inline void store(const Mat3f& m, float* out)
{
	std::memcpy(out, m.e, sizeof(float) * 9);
}

} // namespace Lang
