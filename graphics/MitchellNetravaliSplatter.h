#pragma once

#include "graphics/Splatter.h"

// A separable Mitchell-Netravali footprint with B = blur and C = ring, support 2 pixels, renormalised.
class MitchellNetravaliSplatter : public Splatter
{
public:
	MitchellNetravaliSplatter(float blur, float ring);
	void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const override;
	std::string description() const override;

private:
	float blur;
	float ring;
};
