/*
 * Samples the derived class's 1-D filter at super-sample centres and builds from it a normalised
 * 2-D kernel, kept for the last ssf asked for.
 */
#include "graphics/FilterFunction.h"

#include <cassert>
#include <cmath>

int FilterFunction::getFilterSpan(int ssf) const
{
	assert(ssf >= 1);
	return ssf * (int)std::ceil(2.0 * supportRadius());
}

const float* FilterFunction::getFilterData(int ssf)
{
	assert(ssf >= 1);
	if(ssf == kernel_ssf && !kernel.empty())
		return kernel.data();

	const int span = getFilterSpan(ssf);
	const int o = (span - ssf) / 2;
	std::vector<double> axis(span);
	// With ssf = 2 and radius 1.5, span is 6 and o is 2, so the positions run symmetrically from
	// -1.25 to 1.25.
	for(int i = 0; i < span; ++i)
		axis[i] = eval(((double)(i - o) + 0.5 - ssf * 0.5) / ssf);

	std::vector<double> k((size_t)span * span);
	double sum = 0;
	for(int y = 0; y < span; ++y)
		for(int x = 0; x < span; ++x)
		{
			k[(size_t)y * span + x] = axis[x] * axis[y];
			sum += axis[x] * axis[y];
		}
	assert(sum > 0);
	kernel.resize(k.size());
	for(size_t i = 0; i < k.size(); ++i)
		kernel[i] = (float)(k[i] / sum);
	kernel_ssf = ssf;
	return kernel.data();
}
