#pragma once

#include "utils/Vec3.h"

#include <string>

// 3x3 matrix over float or double, row-major: element (r, c) is e[3r + c]. Applied to column vectors.
// Default construction leaves the elements uninitialised.
template <class T>
class Matrix3
{
public:
	Matrix3() = default;
	Matrix3(T a, T b, T c, T d, T e_, T f, T g, T h, T i)
	    : e{a, b, c, d, e_, f, g, h, i}
	{
	}
	// Nine values in row-major order.
	explicit Matrix3(const T* p)
	    : e{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]}
	{
	}

	static Matrix3 identity() { return Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1); }

	// Rotation by `angle` radians about the unit `axis` (not normalised here); counter-clockwise for a positive
	// angle applied to column vectors. Defined for float only.
	static Matrix3 rotationMatrix(const Vec3<T>& axis, T angle);

	T& elem(unsigned row, unsigned col) { return e[3 * row + col]; }
	const T& elem(unsigned row, unsigned col) const { return e[3 * row + col]; }

	Vec3<T> operator*(const Vec3<T>& v) const
	{
		return Vec3<T>(e[0] * v.x + e[1] * v.y + e[2] * v.z, e[3] * v.x + e[4] * v.y + e[5] * v.z,
		               e[6] * v.x + e[7] * v.y + e[8] * v.z);
	}

	Matrix3 operator*(const Matrix3& b) const
	{
		Matrix3 r;
		for(unsigned i = 0; i < 3; ++i)
			for(unsigned j = 0; j < 3; ++j)
				r.e[3 * i + j] = e[3 * i] * b.e[j] + e[3 * i + 1] * b.e[3 + j] + e[3 * i + 2] * b.e[6 + j];
		return r;
	}

	bool operator==(const Matrix3& b) const
	{
		for(unsigned i = 0; i < 9; ++i)
			if(e[i] != b.e[i])
				return false;
		return true;
	}
	bool operator!=(const Matrix3& b) const { return !(*this == b); }

	Matrix3 transpose() const { return Matrix3(e[0], e[3], e[6], e[1], e[4], e[7], e[2], e[5], e[8]); }

	T determinant() const
	{
		return e[0] * e[4] * e[8] + e[1] * e[5] * e[6] + e[2] * e[3] * e[7] - e[2] * e[4] * e[6] - e[1] * e[3] * e[8] -
		       e[0] * e[5] * e[7];
	}

	// Writes the inverse to `out` and returns true; when the determinant is exactly zero returns false and leaves
	// `out` untouched.
	bool inverse(Matrix3& out) const
	{
		const T det = determinant();
		if(det == 0)
			return false;
		const T r = T(1) / det;
		// inverse(r, c) = cofactor(c, r) / det.
		const Matrix3 inv(
		    (e[4] * e[8] - e[5] * e[7]) * r, -(e[1] * e[8] - e[2] * e[7]) * r, (e[1] * e[5] - e[2] * e[4]) * r,
		    -(e[3] * e[8] - e[5] * e[6]) * r, (e[0] * e[8] - e[2] * e[6]) * r, -(e[0] * e[5] - e[2] * e[3]) * r,
		    (e[3] * e[7] - e[4] * e[6]) * r, -(e[0] * e[7] - e[1] * e[6]) * r, (e[0] * e[4] - e[1] * e[3]) * r);
		out = inv;
		return true;
	}

	// Three rows "|a,b,c|" joined by "\n", 4 decimals.
	std::string toString() const;

	T e[9];
};

template <>
Matrix3<float> Matrix3<float>::rotationMatrix(const Vec3<float>& axis, float angle);
template <>
std::string Matrix3<float>::toString() const;
template <>
std::string Matrix3<double>::toString() const;
