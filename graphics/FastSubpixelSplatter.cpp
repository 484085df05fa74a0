#include "graphics/FastSubpixelSplatter.h"

#include "graphics/SplatKernel.h"

#include <cmath>

void FastSubpixelSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	SplatKernel::forEachSample(samples, num_samples, layers, 0.5f,
	                           [](Image& img, float px, float py, const Sample& smp)
	                           {
		                           // Relative to the pixel centres.
		                           const float fx = px - 0.5f;
		                           const float fy = py - 0.5f;
		                           const float flx = std::floor(fx);
		                           const float fly = std::floor(fy);
		                           const int x0 = (int)flx;
		                           const int y0 = (int)fly;
		                           const float ax = fx - flx;
		                           const float ay = fy - fly;
		                           SplatKernel::addWeighted(img, x0, y0, smp, (1.f - ax) * (1.f - ay));
		                           SplatKernel::addWeighted(img, x0 + 1, y0, smp, ax * (1.f - ay));
		                           SplatKernel::addWeighted(img, x0, y0 + 1, smp, (1.f - ax) * ay);
		                           SplatKernel::addWeighted(img, x0 + 1, y0 + 1, smp, ax * ay);
	                           });
}

std::string FastSubpixelSplatter::description() const
{
	return "fastbox: bilinear sub-pixel box";
}
