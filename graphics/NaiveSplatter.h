#pragma once

#include "graphics/Splatter.h"

// Adds each sample to the pixel that contains its film position.
class NaiveSplatter : public Splatter
{
public:
	NaiveSplatter() {}
	void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const override;
	std::string description() const override;
};
