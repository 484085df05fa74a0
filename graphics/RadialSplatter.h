#pragma once

#include "graphics/Splatter.h"

// A radial tent footprint (1 - r / 1.5)+, renormalised.
class RadialSplatter : public Splatter
{
public:
	RadialSplatter() {}
	void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const override;
	std::string description() const override;
};
