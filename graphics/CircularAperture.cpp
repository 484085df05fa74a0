/*
 * Tests points of the unit square against a disc and the obstacle map. The visibility map
 * evaluates that test at cell centres, while sampling looks at the disc alone.
 */
#include "graphics/CircularAperture.h"

#include <algorithm>
#include <cmath>

CircularAperture::CircularAperture(const Array2d<float>& obstacle_map_)
    : obstacle_map(obstacle_map_)
{
}

void CircularAperture::getVisibilityMap(Array2d<double>& map) const
{
	const unsigned int n = RESOLUTION;
	map.resize(n, n);
	for(unsigned int y = 0; y < n; ++y)
		for(unsigned int x = 0; x < n; ++x)
			map.elem(x, y) = visibility(Vec2<double>((x + 0.5) / n, (y + 0.5) / n));
}

Vec2<double> CircularAperture::sampleAperture(const Vec2<float>& samples) const
{
	// Keeps r strictly below 0.5 so that every sample is inside the open disc.
	const double u = std::min((double)samples.x, 1.0 - 1e-7);
	// The square root makes the density uniform by area: u = 0.25 gives r = 0.25, the half-radius
	// disc that holds a quarter of the area.
	const double r = 0.5 * std::sqrt(std::max(u, 0.0));
	const double phi = 2.0 * M_PI * (double)samples.y;
	return Vec2<double>(0.5 + r * std::cos(phi), 0.5 + r * std::sin(phi));
}

double CircularAperture::pdf() const
{
	return 4.0 / M_PI;
}

double CircularAperture::visibility(const Vec2<double>& p) const
{
	const double dx = p.x - 0.5;
	const double dy = p.y - 0.5;
	// Written negated so that a NaN coordinate also counts as blocked.
	if(!(dx * dx + dy * dy < 0.25))
		return 0.0;
	return obstacleAt(obstacle_map, p);
}
