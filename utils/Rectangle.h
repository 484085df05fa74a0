#pragma once

namespace dlf
{

// An integer rectangle: four values kept in the order given.
class Rectangle
{
public:
	Rectangle(int x0_, int y0_, int x1_, int y1_)
	    : x0(x0_)
	    , y0(y0_)
	    , x1(x1_)
	    , y1(y1_)
	{
	}

	int x0, y0, x1, y1;
};

} // namespace dlf
