#pragma once

#include "graphics/Splatter.h"

// A Gaussian footprint of sigma 0.5 pixel, truncated at 1.5 pixels from the sample and renormalised.
class GaussianSplatter : public Splatter
{
public:
	GaussianSplatter() {}
	void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const override;
	std::string description() const override;
};
