/*
 * Spreads each sample over 4 x 4 pixels, the weight falling linearly to zero at distance 1.5.
 */
#include "graphics/RadialSplatter.h"

#include "graphics/SplatKernel.h"

#include <algorithm>
#include <cmath>

void RadialSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	// Corner offsets such as (1.5, 1.5) would go negative without the max.
	SplatKernel::splat<4>(samples, num_samples, layers, 1.5f,
	                      [](float dx, float dy)
	                      { return std::max(0.f, 1.f - std::sqrt(dx * dx + dy * dy) * (1.f / 1.5f)); });
}

std::string RadialSplatter::description() const
{
	return "radial";
}
