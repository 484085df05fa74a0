#pragma once

#include "graphics/Image.h"
#include "graphics/Sample.h"

#include <cmath>
#include <cstddef>
#include <vector>

// The loops shared by the splatters. A sample at film position (x, y) lands around
// (px, py) = (x * W, y * H) in pixels of its layer; pixel i has its centre at i + 0.5.
namespace SplatKernel
{

// Calls footprint(img, px, py, sample) for every sample that has a layer and a finite position
// within reach pixels of the image (farther samples cannot touch it).
template <class Footprint>
inline void forEachSample(const Sample* samples, size_t num_samples, std::vector<Image>& layers, float reach,
                          const Footprint& footprint)
{
	for(size_t s = 0; s < num_samples; ++s)
	{
		const Sample& smp = samples[s];
		if(smp.layer >= layers.size())
			continue;
		Image& img = layers[smp.layer];
		const float w = (float)img.getWidth();
		const float h = (float)img.getHeight();
		const float px = smp.x * w;
		const float py = smp.y * h;
		// Also rejects NaN.
		if(!(px >= -reach && px < w + reach && py >= -reach && py < h + reach))
			continue;
		footprint(img, px, py, smp);
	}
}

// Adds f times the sample's X, Y, Z to pixel (x, y) when it lies on the image.
inline void addWeighted(Image& img, int x, int y, const Sample& smp, float f)
{
	if(x < 0 || y < 0 || x >= (int)img.getWidth() || y >= (int)img.getHeight())
		return;
	Image::ColourType& c = img.getData()[(size_t)y * img.getWidth() + (size_t)x];
	c.r += smp.X * f;
	c.g += smp.Y * f;
	c.b += smp.Z * f;
}

// A footprint over the SPAN x SPAN pixels from the first one whose centre is within radius of the
// sample (SPAN = floor(2 radius) + 1 covers every such pixel). weight(dx, dy) is the raw weight of a
// pixel centre at offset (dx, dy), used only where |dx|, |dy| <= radius; the weights of a sample
// are normalised over its whole footprint before the part off the image is dropped.
template <int SPAN, class WeightFunc>
inline void splat(const Sample* samples, size_t num_samples, std::vector<Image>& layers, float radius,
                  const WeightFunc& weight)
{
	forEachSample(samples, num_samples, layers, radius + 1.f,
	              [&](Image& img, float px, float py, const Sample& smp)
	              {
		              const int x0 = (int)std::ceil(px - 0.5f - radius);
		              const int y0 = (int)std::ceil(py - 0.5f - radius);
		              float wts[SPAN][SPAN];
		              float sum = 0;
		              for(int j = 0; j < SPAN; ++j)
		              {
			              const float dy = (float)(y0 + j) + 0.5f - py;
			              for(int i = 0; i < SPAN; ++i)
			              {
				              const float dx = (float)(x0 + i) + 0.5f - px;
				              const float wt =
				                  (std::fabs(dx) <= radius && std::fabs(dy) <= radius) ? weight(dx, dy) : 0.f;
				              wts[j][i] = wt;
				              sum += wt;
			              }
		              }
		              if(!(sum > 0))
			              return;
		              const float norm = 1.f / sum;
		              for(int j = 0; j < SPAN; ++j)
			              for(int i = 0; i < SPAN; ++i)
				              if(wts[j][i] != 0.f)
					              addWeighted(img, x0 + i, y0 + j, smp, wts[j][i] * norm);
	              });
}

} // namespace SplatKernel
