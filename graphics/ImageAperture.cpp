/*
 * Turns a PNG into a square grid of transmission values and hands it to init() with the obstacle
 * map. Decoder errors are rethrown as ApertureExcep, so callers handle one type. The size check
 * must come first, because the resampling relies on whole-number ratios.
 */
#include "graphics/ImageAperture.h"

#include "graphics/ApertureExcep.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/PNGDecoder.h"

ImageAperture::ImageAperture(const std::string& path, const Array2d<float>& obstacle_map)
{
	Bitmap bitmap;
	try
	{
		PNGDecoder::decode(path, bitmap);
	}
	catch(const ImFormatExcep& e)
	{
		throw ApertureExcep("Failed to read aperture image '" + path + "': " + e.what());
	}
	const unsigned int w = bitmap.getWidth();
	const unsigned int h = bitmap.getHeight();
	if(w != h || w == 0 || (w & (w - 1)) != 0)
		throw ApertureExcep("Aperture image width and height must be a power of 2 and equal.");

	const unsigned int n = RESOLUTION;
	const unsigned int bpp = bitmap.getBytesPP();
	Array2d<float> grid(n, n);
	// Source texels per grid texel along an axis (>= 1), or grid texels per source texel.
	const unsigned int block = w >= n ? w / n : 1;
	// One of block and repeat is always 1. A picture of twice the grid size averages 2 x 2 texels;
	// one of a quarter the size repeats each texel over 4 x 4 grid cells. Fully white gives about
	// 1 either way.
	const unsigned int repeat = w >= n ? 1 : n / w;
	const float norm = 1.f / (255.f * (float)bpp * (float)block * (float)block);
	for(unsigned int y = 0; y < n; ++y)
		for(unsigned int x = 0; x < n; ++x)
		{
			const unsigned int sx = x / repeat * block;
			const unsigned int sy = y / repeat * block;
			unsigned int sum = 0;
			for(unsigned int j = 0; j < block; ++j)
				for(unsigned int i = 0; i < block; ++i)
				{
					const unsigned char* p = bitmap.getPixel(sx + i, sy + j);
					for(unsigned int c = 0; c < bpp; ++c)
						sum += p[c];
				}
			grid.elem(x, y) = (float)sum * norm;
		}
	init(std::move(grid), obstacle_map);
}
