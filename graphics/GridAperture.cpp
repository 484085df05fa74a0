/*
 * Turns a transmission grid into a samplable aperture over the unit square. init must succeed
 * before sampling, since it fills the list of open texels and the constant pdf. sampleAperture
 * draws from that list, while visibility looks the point up in the grid.
 */
#include "graphics/GridAperture.h"

#include "graphics/ApertureExcep.h"

#include <algorithm>
#include <cassert>

void GridAperture::init(Array2d<float>&& grid_, const Array2d<float>& obstacle_map)
{
	grid = std::move(grid_);
	const unsigned int n = RESOLUTION;
	assert(grid.getWidth() == n && grid.getHeight() == n);
	open_texels.clear();
	for(unsigned int y = 0; y < n; ++y)
		for(unsigned int x = 0; x < n; ++x)
		{
			float& t = grid.elem(x, y);
			t *= obstacleAt(obstacle_map, Vec2<double>((x + 0.5) / n, (y + 0.5) / n));
			if(t > 0)
				open_texels.push_back(x + n * y);
		}
	if(open_texels.empty())
		throw ApertureExcep("Aperture image is fully closed.");
	// Density over the unit square: with a quarter of the texels open it is 4.
	pdf_value = (double)n * n / (double)open_texels.size();
}

void GridAperture::getVisibilityMap(Array2d<double>& map) const
{
	const unsigned int n = RESOLUTION;
	map.resize(n, n);
	for(unsigned int y = 0; y < n; ++y)
		for(unsigned int x = 0; x < n; ++x)
			map.elem(x, y) = grid.elem(x, y);
}

Vec2<double> GridAperture::sampleAperture(const Vec2<float>& samples) const
{
	const unsigned int n = RESOLUTION;
	// The integer part of u * count picks the texel, its fraction the x offset inside it.
	const double t = std::clamp((double)samples.x, 0.0, 1.0) * (double)open_texels.size();
	// With 10 open texels, u = 0.37 gives t = 3.7, so entry 3 and offset 0.7. At u = 1, t equals
	// the count and min brings it back to the last entry.
	const size_t i = std::min((size_t)t, open_texels.size() - 1);
	const double jx = std::clamp(t - (double)i, 0.0, 1.0 - 1e-9);
	const double jy = std::clamp((double)samples.y, 0.0, 1.0 - 1e-9);
	const uint32_t texel = open_texels[i];
	return Vec2<double>(((texel % n) + jx) / n, ((texel / n) + jy) / n);
}

double GridAperture::visibility(const Vec2<double>& p) const
{
	// Written as a negation so that NaN coordinates also return 0.
	if(!(p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1))
		return 0.0;
	const unsigned int n = RESOLUTION;
	// The min covers a product that rounds up to n.
	const unsigned int x = std::min((unsigned int)(p.x * n), n - 1);
	const unsigned int y = std::min((unsigned int)(p.y * n), n - 1);
	return grid.elem(x, y);
}
