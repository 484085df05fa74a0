#pragma once

#include "utils/Vec2.h"

// Axis-aligned rectangle over float or double: the min corner then the max corner.
// Containment is half-open: min.x <= p.x < max.x and min.y <= p.y < max.y.
template <class T>
class Rect2
{
public:
	Rect2() = default;
	Rect2(const Vec2<T>& min_, const Vec2<T>& max_)
	    : min(min_)
	    , max(max_)
	{
	}

	T area() const { return (max.x - min.x) * (max.y - min.y); }
	bool inside(const Vec2<T>& p) const { return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y; }

	Vec2<T> min;
	Vec2<T> max;
};
