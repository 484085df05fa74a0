/*
 * Converts directions to points of the unit square and back. Both forward functions divide by
 * diskScale to reach the unit disk, then share diskToSquare; squareToDirection undoes the two
 * steps. The halves must be chosen alike in both directions, upper hemisphere below y = 0.5.
 */
#include "materials/ExitantDirectionSquare.h"

#include <algorithm>
#include <cmath>

namespace ExitantDirectionSquare
{

namespace
{

// Steps from the disk point on: angle and radius to the square, then to the half of the square.
void diskToSquare(float dx, float dy, bool upper, float& x, float& y)
{
	float w = std::atan2(dy, dx);
	const float r = std::sqrt(dx * dx + dy * dy);
	// Wrapping moves the angle to [-pi/4, 7pi/4), so the four quarter tests can run in ascending
	// order.
	if((double)w < -0.78539816339744828)
		w += 6.2831855f;
	float u, v;
	if((double)w < 0.78539816339744828)
	{
		u = r;
		v = r * w * 1.2732395f;
	}
	else if((double)w < 2.3561944901923448)
	{
		u = -r * (w - 1.5707964f) * 1.2732395f;
		v = r;
	}
	else if((double)w < 3.9269908169872414)
	{
		u = -r;
		v = -r * (w - 3.1415927f) * 1.2732395f;
	}
	else
	{
		u = r * (w - 4.712389f) * 1.2732395f;
		v = -r;
	}
	x = (u + 1.f) * 0.5f;
	y = upper ? (v + 1.f) * 0.5f * 0.5f : 0.5f + (v + 1.f) * 0.5f * 0.5f;
}

float diskScale(float c)
{
	// The result equals sqrt(1 + |c|), at least 1, so dividing by it is defined. It turns the sine
	// into radius sqrt(1 - |c|): c = 0.75 gives 0.5.
	const float q = c > 0.f ? std::max(0.f, 1.f - c) : std::max(0.f, 1.f + c);
	const float g = std::sqrt(q);
	return std::sqrt(2.f - g * g);
}

} // namespace

void directionToSquare(float c, float dphi, float& x, float& y)
{
	const float s = std::sqrt(std::max(0.f, 1.f - c * c));
	const float a = std::sin(dphi), b = std::cos(dphi);
	const float m = diskScale(c);
	diskToSquare(s * b / m, s * a / m, c > 0.f, x, y);
}

void localDirectionToSquare(float dx, float dy, float dz, float& x, float& y)
{
	const float m = diskScale(dz);
	diskToSquare(dx / m, dy / m, dz > 0.f, x, y);
}

void squareToDirection(float x, float y, float& theta, float& dphi, float& z)
{
	const bool upper = y < 0.5f;
	const float u = 2.f * x - 1.f;
	const float v = upper ? (y + y) * 2.f - 1.f : (y - 0.5f) * 2.f * 2.f - 1.f;
	const float quarter = 0.7853982f;
	float R, A;
	if(u > -v)
	{
		if(u > v)
		{
			R = u;
			A = (v / u) * quarter;
		}
		else
		{
			R = v;
			A = (2.f - u / v) * quarter;
		}
	}
	else if(u < v)
	{
		R = -u;
		A = (4.f + v / u) * quarter;
	}
	else
	{
		R = -v;
		// At the centre of a half u and v are both 0; the test avoids 0/0 and yields the pole.
		A = v != 0.f ? (6.f - u / v) * quarter : 0.f;
	}
	const float dx = R * std::cos(A), dy = R * std::sin(A);
	const float t = dx * dx + dy * dy;
	const float m = std::sqrt(std::max(0.f, 2.f - t));
	// For (0.75, 0.25), u = 0.5 and v = 0, so t = 0.25 and z = 0.75.
	z = upper ? 1.f - t : t - 1.f;
	theta = std::acos(std::clamp(z, -1.f, 1.f));
	dphi = std::atan2(dy * m, dx * m);
}

} // namespace ExitantDirectionSquare
