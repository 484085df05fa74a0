#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace chi_square
{

struct Result
{
	double chi2;
	int dof;
	// Observations in bins of zero expectation (a sampler reaching where its density is 0).
	double impossible;
};

// Pearson's statistic of observed against expected counts; bins expected below 5 are pooled.
inline Result compare(const std::vector<double>& observed, const std::vector<double>& expected)
{
	Result r{0.0, -1, 0.0};
	double pool_obs = 0, pool_exp = 0;
	for(size_t i = 0; i < observed.size(); ++i)
	{
		if(expected[i] <= 0)
		{
			r.impossible += observed[i];
			continue;
		}
		if(expected[i] < 5)
		{
			pool_obs += observed[i];
			pool_exp += expected[i];
			continue;
		}
		r.chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
		++r.dof;
	}
	if(pool_exp > 0)
	{
		r.chi2 += (pool_obs - pool_exp) * (pool_obs - pool_exp) / pool_exp;
		++r.dof;
	}
	return r;
}

// A bound the statistic stays below unless the histogram really departs from the density (about 5 sigma).
inline double bound(int dof)
{
	return dof + 5.0 * std::sqrt(2.0 * std::max(dof, 1)) + 5.0;
}

} // namespace chi_square

#define EXPECT_CHI_SQUARE_OK(res)                                                                                      \
	do                                                                                                                 \
	{                                                                                                                  \
		const chi_square::Result r_ = (res);                                                                           \
		EXPECT_EQ(r_.impossible, 0.0);                                                                                 \
		EXPECT_GT(r_.dof, 0);                                                                                          \
		EXPECT_LT(r_.chi2, chi_square::bound(r_.dof)) << "dof " << r_.dof;                                             \
	} while(0)
