#pragma once

#include "graphics/Image.h"
#include "graphics/Sample.h"

#include <cmath>
#include <cstddef>
#include <vector>

// The splatting loop shared by the footprint splatters. The footprint of a sample at
// (px, py) = (x * W, y * H) covers the pixels whose centres lie within `radius` of it on each
// axis; weight(dx, dy) gives the raw weight of a pixel centre at offset (dx, dy). The weights
// of a sample are normalised over its whole footprint before the part outside the image is dropped.
namespace SplatKernel
{

constexpr int MAX_SPAN = 6;

template <class WeightFunc>
inline void splat(const Sample* samples, size_t num_samples, std::vector<Image>& layers, float radius,
                  const WeightFunc& weight)
{
	for(size_t s = 0; s < num_samples; ++s)
	{
		const Sample& smp = samples[s];
		if(smp.layer >= layers.size())
			continue;
		Image& img = layers[smp.layer];
		const int w = (int)img.getWidth();
		const int h = (int)img.getHeight();
		const float px = smp.x * (float)w;
		const float py = smp.y * (float)h;
		// Also rejects NaN and positions whose footprint cannot touch the image.
		if(!(px > -radius - 1.f && px < (float)w + radius + 1.f && py > -radius - 1.f && py < (float)h + radius + 1.f))
			continue;

		// Pixels i with |i + 0.5 - px| <= radius.
		const int x0 = (int)std::ceil(px - 0.5f - radius);
		const int y0 = (int)std::ceil(py - 0.5f - radius);
		float wts[MAX_SPAN][MAX_SPAN];
		float sum = 0;
		for(int j = 0; j < MAX_SPAN; ++j)
			for(int i = 0; i < MAX_SPAN; ++i)
			{
				const float dx = (float)(x0 + i) + 0.5f - px;
				const float dy = (float)(y0 + j) + 0.5f - py;
				const float wt = (std::fabs(dx) <= radius && std::fabs(dy) <= radius) ? weight(dx, dy) : 0.f;
				wts[j][i] = wt;
				sum += wt;
			}
		if(!(sum > 0))
			continue;
		const float norm = 1.f / sum;
		Image::ColourType* data = img.getData();
		for(int j = 0; j < MAX_SPAN; ++j)
		{
			const int y = y0 + j;
			if(y < 0 || y >= h)
				continue;
			for(int i = 0; i < MAX_SPAN; ++i)
			{
				const int x = x0 + i;
				if(x < 0 || x >= w || wts[j][i] == 0.f)
					continue;
				const float f = wts[j][i] * norm;
				Image::ColourType& c = data[(size_t)y * (size_t)w + (size_t)x];
				c.r += smp.X * f;
				c.g += smp.Y * f;
				c.b += smp.Z * f;
			}
		}
	}
}

} // namespace SplatKernel
