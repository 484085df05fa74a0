/*
 * Passes SplatKernel a callback that adds each sample to one pixel with weight 1.
 */
#include "graphics/NaiveSplatter.h"

#include "graphics/SplatKernel.h"

#include <cmath>

void NaiveSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	// floor sends -0.3 to pixel -1, where a bare cast would give 0.
	SplatKernel::forEachSample(samples, num_samples, layers, 0.f,
	                           [](Image& img, float px, float py, const Sample& smp)
	                           { SplatKernel::addWeighted(img, (int)std::floor(px), (int)std::floor(py), smp, 1.f); });
}

std::string NaiveSplatter::description() const
{
	return "box: nearest pixel";
}
