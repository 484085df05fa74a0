#pragma once

#include "graphics/Splatter.h"

// Spreads each sample bilinearly over the 2 x 2 pixels whose centres surround it.
class FastSubpixelSplatter : public Splatter
{
public:
	FastSubpixelSplatter() {}
	void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const override;
	std::string description() const override;
};
