#pragma once

#include "utils/Matrix3.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

// 4x4 float matrix, column-major: element (r, c) is e[4c + r]; each column is one SSE value, so the matrix is
// 16-byte aligned. An affine transform keeps its translation in column 3 and has the bottom row (0, 0, 0, 1).
// Default construction leaves the elements uninitialised.
class alignas(16) Matrix4f
{
public:
	Matrix4f() = default;
	// 16 floats in storage (column-major) order.
	explicit Matrix4f(const float* p);
	// Linear part m and translation t; bottom row (0, 0, 0, 1).
	Matrix4f(const Matrix3<float>& m, const Vec3<float>& t);
	// From four columns.
	Matrix4f(const Vec4f& c0, const Vec4f& c1, const Vec4f& c2, const Vec4f& c3)
	    : col{c0.v, c1.v, c2.v, c3.v}
	{
	}

	// Sets the identity and returns this matrix.
	Matrix4f& identity();

	float& elem(unsigned row, unsigned c) { return e[4 * c + row]; }
	float elem(unsigned row, unsigned c) const { return e[4 * c + row]; }
	Vec4f getColumn(unsigned c) const { return Vec4f(col[c]); }

	// column 0 * v.x + column 1 * v.y + column 2 * v.z + column 3 * v.w: the translation applies when w = 1.
	inline Vec4f operator*(const Vec4f& v) const;

	// out(r, c) = upper-left 3x3 element (r, c).
	void getUpperLeftMatrix(Matrix3<float>& out) const;

	// True when a * b and b * a both equal the identity within 1e-5 per element; NaN fails.
	static bool isInverse(const Matrix4f& a, const Matrix4f& b);

	union
	{
		__m128 col[4];
		float e[16];
	};
};

static_assert(sizeof(Matrix4f) == 64 && alignof(Matrix4f) == 16);

// out = a * b; `out` must be neither `a` nor `b`.
void mul(const Matrix4f& a, const Matrix4f& b, Matrix4f& out);

Vec4f Matrix4f::operator*(const Vec4f& v) const
{
	const __m128 x = _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(0, 0, 0, 0));
	const __m128 y = _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1));
	const __m128 z = _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(2, 2, 2, 2));
	const __m128 w = _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 3, 3, 3));
	return Vec4f(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(col[0], x), _mm_mul_ps(col[1], y)), _mm_mul_ps(col[2], z)),
	                        _mm_mul_ps(col[3], w)));
}
