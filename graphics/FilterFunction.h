#pragma once

#include "utils/RefCounted.h"

#include <string>
#include <vector>

// The downsize filter of the film. For a super-sample factor ssf it gives a span x span kernel,
// span = ssf * ceil(2 * support radius), normalised to sum 1. Kernel entry i of an axis sits at
// (i - o + 0.5 - ssf / 2) / ssf output pixels from the centre of the super-sampled block, with
// o = (span - ssf) / 2 in integers; the 2-D kernel is the product of the axis values.
// The kernel is cached and rebuilt only when ssf changes: call from one thread at a time.
// Reference counted.
class FilterFunction : public RefCounted
{
public:
	~FilterFunction() override {}

	// Row-major span x span, owned by the filter, valid until the next call with another ssf. ssf >= 1.
	const float* getFilterData(int ssf);
	int getFilterSpan(int ssf) const;
	// The offset o of the kernel window against the block.
	int getFilterOffset(int ssf) const { return (getFilterSpan(ssf) - ssf) / 2; }

	virtual double supportRadius() const = 0;
	// The 1-D filter at distance x in output pixels.
	virtual double eval(double x) const = 0;
	virtual std::string description() const = 0;

private:
	std::vector<float> kernel;
	int kernel_ssf = 0;
};
