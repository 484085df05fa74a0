#include "utils/Distribution1.h"

Distribution1::Distribution1()
    : num_entries(0)
{
}

Distribution1::Distribution1(const std::vector<float>& weights)
    : num_entries((uint32_t)weights.size() + 1)
    , cdf(num_entries, 1)
    , lookup(num_entries, 1)
{
	const uint32_t n = num_entries - 1;

	double sum = 0.0;
	for(uint32_t i = 0; i < n; ++i)
	{
		sum += weights[i];
		cdf.elem(i, 0) = (float)sum;
	}
	cdf.elem(n, 0) = 1.0f;

	if(n == 0)
	{
		lookup.elem(0, 0) = 0;
		return;
	}
	// Every k below the previous answer has cdf[k] < the previous u <= u, so the search resumes there.
	uint32_t k = 0;
	for(uint32_t j = 0; j <= n; ++j)
	{
		const double u = (double)j / (double)n;
		while(k < n && !(u <= (double)cdf.elem(k, 0)))
			++k;
		lookup.elem(j, 0) = k;
	}
}

Distribution1::~Distribution1() {}
