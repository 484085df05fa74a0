/*
 * Finds the obstacle-map texel that covers a point of the unit square.
 */
#include "graphics/Aperture.h"

#include <algorithm>

float Aperture::obstacleAt(const Array2d<float>& map, const Vec2<double>& p)
{
	// Negating the range test also catches NaN coordinates, which would otherwise reach the
	// integer casts.
	if(map.getWidth() == 0 || map.getHeight() == 0 || !(p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1))
		return 1.f;
	const size_t x = std::min((size_t)(p.x * (double)map.getWidth()), map.getWidth() - 1);
	const size_t y = std::min((size_t)(p.y * (double)map.getHeight()), map.getHeight() - 1);
	return map.elem(x, y);
}
