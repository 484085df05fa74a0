#pragma once

#include "utils/Vec3.h"

#include <cmath>

// An orthonormal frame whose third column is a given unit vector; a 3x3 matrix stored row by row.
template <class Real>
class Basis
{
public:
	// First column perpendicular to v, second v x first, third v. v must have unit length.
	void constructFromVector(const Vec3<Real>& v)
	{
		Vec3<Real> c;
		if(std::fabs(v.x) > std::fabs(v.y))
		{
			const Real inv = Real(1) / std::sqrt(v.x * v.x + v.z * v.z);
			c = Vec3<Real>(-v.z * inv, 0, v.x * inv);
		}
		else
		{
			const Real inv = Real(1) / std::sqrt(v.y * v.y + v.z * v.z);
			c = Vec3<Real>(0, v.z * inv, -v.y * inv);
		}
		const Vec3<Real> b(v.y * c.z - v.z * c.y, v.z * c.x - v.x * c.z, v.x * c.y - v.y * c.x);
		setColumn(0, c);
		setColumn(1, b);
		setColumn(2, v);
	}

	Vec3<Real> column(int i) const { return Vec3<Real>(e[i], e[3 + i], e[6 + i]); }

	Real e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

private:
	void setColumn(int i, const Vec3<Real>& c)
	{
		e[i] = c.x;
		e[3 + i] = c.y;
		e[6 + i] = c.z;
	}
};
