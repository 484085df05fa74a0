#pragma once

#include "utils/RefCounted.h"

#include <cstddef>
#include <string>
#include <vector>

struct Sample;
class Image;

// Spreads film samples over the pixels of the layer images. Each sample lands around
// (x * W, y * H) in buffer pixels with weights that sum to 1, so its X, Y, Z are added in full;
// the part of a footprint outside the buffer is dropped, as are samples with a non-finite
// position and samples whose layer index has no layer. Reference counted.
class Splatter : public RefCounted
{
public:
	~Splatter() override {}

	virtual void splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const = 0;

	// One line, printed after "\tSplat filter: ".
	virtual std::string description() const = 0;

	// Creates a random generator seeded 1 and drops it; measures and prints nothing.
	static void speedTest();
};
