#pragma once

#include <cstdint>

// What a SampleServer needs of the Metropolis sampler that owns it: the current step, the step
// of the last large step, and the small-step mutation of one primary sample.
class MutationOwner
{
public:
	virtual ~MutationOwner() {}

	virtual uint64_t getCurrentStep() const = 0;
	virtual uint64_t getLastLargeStep() const = 0;
	// The mutated value of a sample, given a fresh uniform random number.
	virtual float mutate(float value, float random) const = 0;
};
