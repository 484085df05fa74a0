#pragma once

#include "utils/Vec2.h"

// Two-dimensional axis-aligned box of doubles.
class AABBox2
{
public:
	AABBox2(const Vec2<double>& min_, const Vec2<double>& max_)
	    : min(min_)
	    , max(max_)
	{
	}

	// Per axis: a value above the maximum raises it, else a value below the minimum lowers it.
	void enlargeToHoldPoint(const Vec2<double>& p)
	{
		if(p.x > max.x)
			max.x = p.x;
		else if(p.x < min.x)
			min.x = p.x;
		if(p.y > max.y)
			max.y = p.y;
		else if(p.y < min.y)
			min.y = p.y;
	}

	Vec2<double> min;
	Vec2<double> max;
};
