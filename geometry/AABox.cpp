/*
 * Keeps an axis-aligned box as six limits, a flag telling whether it holds anything yet, and a
 * cache of its eight corners. The enlargeToHold overloads all end in the single-point one.
 * Whatever changes the limits must clear corners_valid, since getCorners recomputes the corners
 * only when that flag is false.
 */
#include "geometry/AABox.h"

#include <algorithm>
#include <cmath>

AABox::AABox()
{
	reset();
}

void AABox::reset()
{
	x_min = x_max = y_min = y_max = z_min = z_max = 0.0;
	non_empty = false;
	corners.resize(8);
	corners_valid = false;
}

void AABox::enlargeToHold(const Vec3<double>& p)
{
	if(!non_empty)
	{
		// The first point replaces the zeros left by reset; merging with them would pull the
		// origin into the box. A first point of (5, 5, 5) gives 5 to 5 on each axis, not 0 to 5.
		x_min = x_max = p.x;
		y_min = y_max = p.y;
		z_min = z_max = p.z;
		non_empty = true;
	}
	else
	{
		x_min = std::min(x_min, p.x);
		x_max = std::max(x_max, p.x);
		y_min = std::min(y_min, p.y);
		y_max = std::max(y_max, p.y);
		z_min = std::min(z_min, p.z);
		z_max = std::max(z_max, p.z);
	}
	corners_valid = false;
}

void AABox::enlargeToHold(const std::vector<Vec3<double>>& points)
{
	for(const Vec3<double>& p : points)
		enlargeToHold(p);
	corners_valid = false;
}

void AABox::enlargeToHold(const AABox& other)
{
	// An empty box still has zero limits, so its corners would wrongly add the origin.
	if(!other.non_empty)
		return;
	const std::vector<Vec3<double>> other_corners = other.getCorners();
	enlargeToHold(other_corners);
}

// z varies fastest, so corner index is 4x + 2y + z: corner 5 is (x_max, y_min, z_max). Though
// const, this writes the cached members.
void AABox::calcCorners() const
{
	corners.resize(8);
	const double xs[2] = {x_min, x_max};
	const double ys[2] = {y_min, y_max};
	const double zs[2] = {z_min, z_max};
	int i = 0;
	for(int x = 0; x < 2; ++x)
		for(int y = 0; y < 2; ++y)
			for(int z = 0; z < 2; ++z)
				corners[i++] = Vec3<double>(xs[x], ys[y], zs[z]);
	corners_valid = true;
}

const std::vector<Vec3<double>>& AABox::getCorners() const
{
	if(!corners_valid)
		calcCorners();
	return corners;
}

// Scales about the origin, not the box centre: 1 to 2 times 3 becomes 3 to 6. s must not be
// negative, or each minimum would end up above its maximum.
void AABox::scale(float s)
{
	const double sd = s;
	x_min *= sd;
	x_max *= sd;
	y_min *= sd;
	y_max *= sd;
	z_min *= sd;
	z_max *= sd;
	corners_valid = false;
}

void AABox::setToLargeBox()
{
	x_min = y_min = z_min = -1e9;
	x_max = y_max = z_max = 1e9;
	non_empty = true;
	corners_valid = false;
}

bool AABox::pointInBox(const Vec3<double>& p) const
{
	return x_min <= p.x && p.x <= x_max && y_min <= p.y && p.y <= y_max && z_min <= p.z && p.z <= z_max;
}

float AABox::getVolume() const
{
	if(!non_empty)
		return 0.0f;
	return (float)((x_max - x_min) * (y_max - y_min) * (z_max - z_min));
}

// The comparisons are strict, so boxes that merely touch count as overlapping, such as 0 to 1 and
// 1 to 2.
bool AABox::doesOverlap(const AABox& other) const
{
	if(x_min > other.x_max || other.x_min > x_max)
		return false;
	if(y_min > other.y_max || other.y_min > y_max)
		return false;
	if(z_min > other.z_max || other.z_min > z_max)
		return false;
	return true;
}

// Intersects the ray's distance intervals for the three slabs and gives up once they have no
// common part. The final test compares a length with entry, so dir must have unit length. For a
// box starting 1 unit ahead, a segment of length 0.5 misses and one of length 3 hits.
bool AABox::hitByRay(const Vec3<double>& start, const Vec3<double>& end, const Vec3<double>& dir) const
{
	const double mins[3] = {x_min, y_min, z_min};
	const double maxs[3] = {x_max, y_max, z_max};
	const double s[3] = {start.x, start.y, start.z};
	const double d[3] = {dir.x, dir.y, dir.z};
	float entry = 0.0f;
	float exit = 0.0f;
	for(int a = 0; a < 3; ++a)
	{
		float t1 = (float)((mins[a] - s[a]) / d[a]);
		float t2 = (float)((maxs[a] - s[a]) / d[a]);
		// Entry first. Ordering by value rather than by the sign of d keeps a zero component (the ray
		// parallel to the slab) as the interval (-inf, +inf) when the start lies inside the slab.
		if(t1 > t2)
			std::swap(t1, t2);
		// The first axis sets the interval outright, because the starting zeros are not real
		// bounds.
		if(a == 0)
		{
			entry = t1;
			exit = t2;
		}
		else
		{
			entry = std::max(entry, t1);
			exit = std::min(exit, t2);
		}
		if(entry > exit)
			return false;
	}
	const Vec3<double> diff(end.x - start.x, end.y - start.y, end.z - start.z);
	const double len = std::sqrt(diff.x * diff.x + diff.y * diff.y + diff.z * diff.z);
	return len >= entry;
}

double AABox::getDistToPoint(const Vec3<double>& p) const
{
	if(pointInBox(p))
		return 0.0;
	// Clamping gives the nearest point of the box. For a box from 0 to 1 on each axis, (4, 5, 1)
	// clamps to (1, 1, 1), and the distance is sqrt(9 + 16) = 5.
	const double cx = std::clamp(p.x, x_min, x_max);
	const double cy = std::clamp(p.y, y_min, y_max);
	const double cz = std::clamp(p.z, z_min, z_max);
	const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
	return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void AABox::transformToParentFrame(const CoordFrame<double>& frame)
{
	if(!non_empty)
		return;
	const std::vector<Vec3<double>> old_corners = getCorners();
	// Makes the first transformed corner restart the limits; otherwise the old box would stay
	// inside the new one. The result encloses the moved corners, so a rotation can enlarge it: a
	// unit square turned by 45 degrees becomes about 1.414 wide.
	non_empty = false;
	for(const Vec3<double>& c : old_corners)
		enlargeToHold(frame.transformPointToParent(c));
	corners_valid = false;
}
