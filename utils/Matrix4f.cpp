/*
 * Builds column-major 4x4 transforms, multiplies them with SSE and tests whether two are inverses
 * by multiplying them in both orders. The scalar elements and the SSE columns share storage, so a
 * value written through one is read through the other.
 */
#include "utils/Matrix4f.h"

#include <cassert>
#include <cmath>

Matrix4f::Matrix4f(const float* p)
{
	for(unsigned i = 0; i < 16; ++i)
		e[i] = p[i];
}

Matrix4f::Matrix4f(const Matrix3<float>& m, const Vec3<float>& t)
{
	for(unsigned c = 0; c < 3; ++c)
	{
		// The storage order changes here: m's element (0, 1), at index 1 by rows, goes to index 4
		// by columns.
		for(unsigned r = 0; r < 3; ++r)
			e[4 * c + r] = m.e[3 * r + c];
		e[4 * c + 3] = 0.0f;
	}
	e[12] = t.x;
	e[13] = t.y;
	e[14] = t.z;
	e[15] = 1.0f;
}

Matrix4f& Matrix4f::identity()
{
	// _mm_set_ps takes the highest element first, so the last argument is row 0.
	col[0] = _mm_set_ps(0, 0, 0, 1);
	col[1] = _mm_set_ps(0, 0, 1, 0);
	col[2] = _mm_set_ps(0, 1, 0, 0);
	col[3] = _mm_set_ps(1, 0, 0, 0);
	return *this;
}

void Matrix4f::getUpperLeftMatrix(Matrix3<float>& out) const
{
	for(unsigned r = 0; r < 3; ++r)
		for(unsigned c = 0; c < 3; ++c)
			out.e[3 * r + c] = e[4 * c + r];
}

// Column c of the product is a's columns weighted by b's column c, summed in order 0..3 for each element:
// the same arithmetic as the element-wise definition.
void mul(const Matrix4f& a, const Matrix4f& b, Matrix4f& out)
{
	// Each column of out is stored while later columns still need a and b; with an alias, column 1
	// would be computed from overwritten input.
	assert(&out != &a && &out != &b);
	for(unsigned c = 0; c < 4; ++c)
	{
		const __m128 bc = b.col[c];
		// The shuffle repeats one element of bc in all four lanes, to scale a whole column of a.
		__m128 sum = _mm_mul_ps(a.col[0], _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(0, 0, 0, 0)));
		sum = _mm_add_ps(sum, _mm_mul_ps(a.col[1], _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(1, 1, 1, 1))));
		sum = _mm_add_ps(sum, _mm_mul_ps(a.col[2], _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(2, 2, 2, 2))));
		sum = _mm_add_ps(sum, _mm_mul_ps(a.col[3], _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(3, 3, 3, 3))));
		out.col[c] = sum;
	}
}

static bool isIdentityWithinTolerance(const Matrix4f& m)
{
	const float tol = 1e-5f;
	for(unsigned c = 0; c < 4; ++c)
		for(unsigned r = 0; r < 4; ++r)
		{
			const float d = m.elem(r, c) - (r == c ? 1.0f : 0.0f);
			// Written as a negated <= because a comparison with NaN is false, so NaN is rejected.
			if(!(std::fabs(d) <= tol))
				return false;
		}
	return true;
}

bool Matrix4f::isInverse(const Matrix4f& a, const Matrix4f& b)
{
	Matrix4f p;
	mul(a, b, p);
	if(!isIdentityWithinTolerance(p))
		return false;
	// With a tolerance, one order can pass while the other fails, so both are tested.
	Matrix4f q;
	mul(b, a, q);
	return isIdentityWithinTolerance(q);
}
