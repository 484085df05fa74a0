/*
 * Supplies a truncated Gaussian weight, as a function of the offset from the sample, to the shared
 * SplatKernel::splat.
 */
#include "graphics/GaussianSplatter.h"

#include "graphics/SplatKernel.h"

#include <cmath>

void GaussianSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	// sigma = 0.5: exp(-r^2 / (2 sigma^2)) = exp(-2 r^2), zero from 1.5 pixels on.
	SplatKernel::splat<4>(samples, num_samples, layers, 1.5f,
	                      [](float dx, float dy)
	                      {
		                      // Comparing squares avoids a root: 2.25 is 1.5 squared, where the
		                      // weight has dropped to about 0.011.
		                      const float r2 = dx * dx + dy * dy;
		                      return r2 < 2.25f ? std::exp(-2.f * r2) : 0.f;
	                      });
}

std::string GaussianSplatter::description() const
{
	return "gaussian";
}
