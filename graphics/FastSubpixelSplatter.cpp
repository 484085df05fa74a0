#include "graphics/FastSubpixelSplatter.h"

#include "graphics/Image.h"
#include "graphics/Sample.h"

#include <cmath>

void FastSubpixelSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	for(size_t s = 0; s < num_samples; ++s)
	{
		const Sample& smp = samples[s];
		if(smp.layer >= layers.size())
			continue;
		Image& img = layers[smp.layer];
		const int w = (int)img.getWidth();
		const int h = (int)img.getHeight();
		// Relative to the pixel centres.
		const float fx = smp.x * (float)w - 0.5f;
		const float fy = smp.y * (float)h - 0.5f;
		if(!(fx > -1.f && fx < (float)w && fy > -1.f && fy < (float)h))
			continue;
		const float flx = std::floor(fx);
		const float fly = std::floor(fy);
		const int x0 = (int)flx;
		const int y0 = (int)fly;
		const float ax = fx - flx;
		const float ay = fy - fly;
		const float wx[2] = {1.f - ax, ax};
		const float wy[2] = {1.f - ay, ay};
		Image::ColourType* data = img.getData();
		for(int j = 0; j < 2; ++j)
		{
			const int y = y0 + j;
			if(y < 0 || y >= h)
				continue;
			for(int i = 0; i < 2; ++i)
			{
				const int x = x0 + i;
				if(x < 0 || x >= w)
					continue;
				const float f = wx[i] * wy[j];
				Image::ColourType& c = data[(size_t)y * (size_t)w + (size_t)x];
				c.r += smp.X * f;
				c.g += smp.Y * f;
				c.b += smp.Z * f;
			}
		}
	}
}

std::string FastSubpixelSplatter::description() const
{
	return "fastbox: bilinear sub-pixel box";
}
