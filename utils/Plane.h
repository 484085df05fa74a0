#pragma once

#include "utils/Vec3.h"

// The plane of points p with dot(normal, p) = d, over float or double.
template <class T>
class Plane
{
public:
	Plane() = default;
	Plane(const Vec3<T>& normal_, T d_)
	    : normal(normal_)
	    , d(d_)
	{
	}

	// dot(normal, p) - d: negative on the side the normal points away from.
	T signedDistToPoint(const Vec3<T>& p) const { return dot(normal, p) - d; }

	Vec3<T> normal;
	T d;
};
