#pragma once

#include "spectral/CoreSampleGenerator.h"

#include <cstdint>

// A six-dimensional Halton sequence (bases 2, 3, 5, 7, 11, 13) with each digit shifted by its
// position, so that index 0 is not the origin.
class HaltonSampler final : public CoreSampleGenerator
{
public:
	HaltonSampler();

	void initSamples(SampleServer& server, bool interleaved, unsigned long long step) override;

	static double haltonValue(unsigned int base, uint32_t n);

private:
	uint32_t index;
};
