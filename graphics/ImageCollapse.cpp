/*
 * Shrinks an image by weighting a window of input pixels for each output pixel. The window is
 * clipped before the inner loops, which therefore need no bounds tests. Each iteration writes only
 * its own output row, so the parallel rows need no locking.
 */
#include "graphics/Image.h"

#include <algorithm>
#include <cassert>

void Image::collapseImageNew(int factor, int margin, int span, const float* kernel, float max_value, const Image& in,
                             Image& out)
{
	assert(factor >= 1 && margin >= 0 && span >= 1);
	const int in_w = (int)in.getWidth();
	const int in_h = (int)in.getHeight();
	const int out_w = std::max(0, (in_w - 2 * margin) / factor);
	const int out_h = std::max(0, (in_h - 2 * margin) / factor);
	out.resize((unsigned int)out_w, (unsigned int)out_h);
	const int o = (span - factor) / 2;
	const ColourType* src = in.getData();
	ColourType* dst = out.getData();

#pragma omp parallel for schedule(dynamic, 4)
	for(int y = 0; y < out_h; ++y)
	{
		const int sy = margin + y * factor - o;
		const int j0 = std::max(0, -sy);
		const int j1 = std::min(span, in_h - sy);
		for(int x = 0; x < out_w; ++x)
		{
			const int sx = margin + x * factor - o;
			// With factor 2, span 4, margin 0 and input width 8, o is 1: column 0 has sx = -1 and
			// starts at i = 1, while column 3 has sx = 5 and stops before i = 3. The weights left
			// are not rescaled.
			const int i0 = std::max(0, -sx);
			const int i1 = std::min(span, in_w - sx);
			float r = 0, g = 0, b = 0;
			for(int j = j0; j < j1; ++j)
			{
				const float* krow = kernel + (size_t)j * span;
				const ColourType* row = src + (size_t)(sy + j) * in_w;
				for(int i = i0; i < i1; ++i)
				{
					const float k = krow[i];
					r += k * row[sx + i].r;
					g += k * row[sx + i].g;
					b += k * row[sx + i].b;
				}
			}
			ColourType& c = dst[(size_t)y * out_w + x];
			c.r = std::min(std::max(r, 0.f), max_value);
			c.g = std::min(std::max(g, 0.f), max_value);
			c.b = std::min(std::max(b, 0.f), max_value);
		}
	}
}
