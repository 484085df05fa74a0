/*
 * Turns B and C into the coefficients of two cubic pieces once, then evaluates them by distance
 * from zero.
 */
#pragma once

#include <cmath>

// The Mitchell-Netravali cubic with parameters B and C, support radius 2.
template <class T>
class MitchellNetravali
{
public:
	MitchellNetravali(T B, T C)
	    : a3((12 - 9 * B - 6 * C) / 6)
	    , a2((-18 + 12 * B + 6 * C) / 6)
	    , a0((6 - 2 * B) / 6)
	    , b3((-B - 6 * C) / 6)
	    , b2((6 * B + 30 * C) / 6)
	    , b1((-12 * B - 48 * C) / 6)
	    , b0((8 * B + 24 * C) / 6)
	{
	}

	T eval(T x) const
	{
		x = std::fabs(x);
		// The pieces meet at x = 1: with B = C = 1/3 both give 1/18.
		if(x < 1)
			return (a3 * x + a2) * x * x + a0;
		if(x < 2)
			return ((b3 * x + b2) * x + b1) * x + b0;
		return 0;
	}
	T operator()(T x) const { return eval(x); }

private:
	T a3, a2, a0;
	T b3, b2, b1, b0;
};
