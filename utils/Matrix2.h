#pragma once

#include "utils/Vec2.h"

#include <string>

// 2x2 matrix over float or double, row-major: e[0], e[1] are the first row. Applied to column vectors.
// Default construction leaves the elements uninitialised.
template <class T>
class Matrix2
{
public:
	Matrix2() = default;
	Matrix2(T a, T b, T c, T d)
	    : e{a, b, c, d}
	{
	}

	static Matrix2 identity() { return Matrix2(1, 0, 0, 1); }

	T& elem(unsigned row, unsigned col) { return e[2 * row + col]; }
	const T& elem(unsigned row, unsigned col) const { return e[2 * row + col]; }

	Vec2<T> operator*(const Vec2<T>& v) const { return Vec2<T>(e[0] * v.x + e[1] * v.y, e[2] * v.x + e[3] * v.y); }
	Matrix2 operator*(const Matrix2& b) const
	{
		return Matrix2(e[0] * b.e[0] + e[1] * b.e[2], e[0] * b.e[1] + e[1] * b.e[3], e[2] * b.e[0] + e[3] * b.e[2],
		               e[2] * b.e[1] + e[3] * b.e[3]);
	}

	Matrix2 transpose() const { return Matrix2(e[0], e[2], e[1], e[3]); }
	T determinant() const { return e[0] * e[3] - e[1] * e[2]; }

	// "|a,b|\n|c,d|", 4 decimals.
	std::string toString() const;

	T e[4];
};

template <>
std::string Matrix2<float>::toString() const;
template <>
std::string Matrix2<double>::toString() const;
