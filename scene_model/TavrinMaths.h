#pragma once

#include "utils/RefCounted.h"

namespace Tavrin
{

// Small counted maths values of the scene object model, in double precision as written in scene files.
class Vec2 final : public RefCounted
{
public:
	Vec2(double x_ = 0, double y_ = 0)
	    : x(x_)
	    , y(y_)
	{
	}
	double x, y;
};

class Vec3 final : public RefCounted
{
public:
	Vec3(double x_ = 0, double y_ = 0, double z_ = 0)
	    : x(x_)
	    , y(y_)
	    , z(z_)
	{
	}
	double x, y, z;
};

// Row-major 2x2 matrix: e[0], e[1] are the first row.
class Matrix2 final : public RefCounted
{
public:
	Matrix2(double a = 1, double b = 0, double c = 0, double d = 1)
	    : e{a, b, c, d}
	{
	}
	double e[4];
};

} // namespace Tavrin
