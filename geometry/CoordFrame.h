#pragma once

#include "utils/Matrix3.h"
#include "utils/Vec3.h"

// A coordinate frame: a point p of the frame maps to origin + basis * p in the parent frame.
template <class T>
class CoordFrame
{
public:
	CoordFrame() {}
	CoordFrame(const Vec3<T>& origin_, const Matrix3<T>& basis_)
	    : origin(origin_)
	    , basis(basis_)
	{
	}

	Vec3<T> transformPointToParent(const Vec3<T>& p) const
	{
		const T* e = basis.e;
		return Vec3<T>(origin.x + e[0] * p.x + e[1] * p.y + e[2] * p.z, origin.y + e[3] * p.x + e[4] * p.y + e[5] * p.z,
		               origin.z + e[6] * p.x + e[7] * p.y + e[8] * p.z);
	}

	Vec3<T> origin;
	Matrix3<T> basis; // row-major
};
